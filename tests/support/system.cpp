// Children write to a file in memory, so that none can block on a full pipe.

#include "tests/support/system.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

// Reads and writes whole files, and runs child programs while collecting what they print. A
// process starts in its constructor with both output streams going to one memory file; wait()
// polls it and stores its status, on which the destructor relies to know whether it must still be
// killed. output() opens that file anew through /proc, so reading does not move the position at
// which the child writes. run_command() joins these steps.
blob read_file(const std::filesystem::path& path)
{
    blob contents(std::filesystem::file_size(path));
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(contents.data()), std::ssize(contents)))
        throw std::runtime_error("cannot read " + path.string());
    return contents;
}

void write_file(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    // The flush belongs to the check, because text that fits the stream's buffer can fail only
    // when it is passed on.
    if (!file.write(text.data(), std::ssize(text)).flush())
        throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::filesystem::path& path, std::span<const uint8_t> contents)
{
    write_file(path, {reinterpret_cast<const char*>(contents.data()), contents.size()});
}

blob little_endian(uint64_t value, size_t size)
{
    blob field;
    // The lowest byte goes first, so 0x1234 in 4 bytes becomes 34 12 00 00; bytes of the value
    // beyond the size are dropped.
    for (; field.size() < size; value >>= 8)
        field.push_back(static_cast<uint8_t>(value));
    return field;
}

std::string hexadecimal(uint64_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

scratch_folder::scratch_folder()
{
    std::string name = std::filesystem::temp_directory_path() / "korva-test.XXXXXX";
    if (!mkdtemp(name.data()))
        throw std::runtime_error("cannot create " + name);
    path = name;
}

scratch_folder::~scratch_folder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

process::process(const command_line& command, const std::filesystem::path& folder)
    : output_file_(memfd_create("output", MFD_CLOEXEC))
{
    std::vector<char*> arguments;
    for (const std::string& word : command)
        arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);

    id_ = fork();
    if (id_ < 0)
        throw std::runtime_error("cannot start " + command[0]);
    if (id_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        fcntl(output_file_, F_SETFL, O_APPEND);
        dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
        dup2(output_file_, STDOUT_FILENO);
        dup2(output_file_, STDERR_FILENO);
        if (chdir(folder.c_str()) == 0)
            execvp(arguments[0], arguments.data());
        // Reached only if chdir or execvp failed. Standard error is already redirected, so the
        // message lands in output(). _exit leaves alone the stream buffers and exit handlers
        // copied from the parent.
        perror(arguments[0]);
        _exit(127);
    }
}

process::~process()
{
    // A negative status means the child has not been reaped. Once it has, its id may belong to
    // another process and must not be signalled.
    if (exit_status_ < 0) {
        kill(id_, SIGKILL);
        waitpid(id_, nullptr, 0);
    }
    close(output_file_);
}

bool process::wait(int milliseconds)
{
    for (; exit_status_ < 0 && milliseconds > 0; milliseconds -= 2) {
        // Death by a signal becomes 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
        if (int status = 0; waitpid(id_, &status, WNOHANG) == id_)
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else
            usleep(2000);
    }
    return exit_status_ >= 0;
}

std::string process::output() const
{
    const blob text = read_file("/proc/self/fd/" + std::to_string(output_file_));
    return {text.begin(), text.end()};
}

command_result run_command(const command_line& command, const std::filesystem::path& folder)
{
    process child(command, folder);
    // After 300 seconds this throws, and the destructor of child kills it. A nonzero exit status
    // is left to the caller.
    if (!child.wait(300'000))
        throw std::runtime_error(command[0] + " did not end:\n" + child.output());
    return {child.exit_status(), child.output()};
}

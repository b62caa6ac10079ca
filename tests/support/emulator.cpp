// QEMU is asked for its registers ten times a second, which is how a halt is seen.

#include "tests/support/emulator.h"

#include "tests/support/images.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

constexpr std::chrono::seconds patience(120);

// QEMU's machine protocol, one JSON text a line.
class monitor {
public:
    monitor()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends_) != 0)
            throw std::runtime_error("cannot create a socket pair");
        const timeval limit = {patience.count(), 0};
        setsockopt(ends_[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    monitor(const monitor&) = delete;
    ~monitor() { close(ends_[0]); }

    [[nodiscard]] command_line options() const
    {
        return {"-chardev", "socket,id=monitor,fd=" + std::to_string(ends_[1]), "-mon",
                "monitor,mode=control"};
    }

    // Once QEMU has been started with the options.
    void connect()
    {
        close(ends_[1]);
        ask(R"({"execute": "qmp_capabilities"})");
    }

    // Empty if QEMU has ended.
    std::string registers()
    {
        std::string text = ask(R"({"execute": "human-monitor-command",)"
                               R"("arguments": {"command-line": "info registers"}})");
        for (size_t at = 0; (at = text.find(R"(\r\n)")) != std::string::npos;)
            text.replace(at, 4, "\n");
        const size_t first = std::min(text.find("R00="), text.size());
        return text.substr(first, text.find("s00=") - first);
    }

private:
    std::string ask(const std::string& request)
    {
        send(ends_[0], request.data(), request.size(), MSG_NOSIGNAL);
        std::string line;
        for (char byte = 0; read(ends_[0], &byte, 1) == 1;) {
            if (byte != '\n')
                line += byte;
            else if (line.starts_with(R"({"return")"))
                return line;
            else
                line.clear();
        }
        return "";
    }

    int ends_[2] = {};
};

} // namespace

emulator emulator::bare(const std::string& processor)
{
    return {"none", processor, 0};
}

emulator emulator::virt(const std::string& properties)
{
    return {"virt,highmem=off" + (properties.empty() ? "" : "," + properties), "cortex-a15",
            virt_ram_base};
}

emulator::emulator(const std::string& machine, const std::string& processor, uint32_t ram_base)
    : ram_base_(ram_base), ram_file_(memfd_create("ram", 0))
{
    if (ftruncate(ram_file_, ram_size) != 0)
        throw std::runtime_error("cannot create the machine's RAM");
    ram_ = static_cast<uint8_t*>(
        mmap(nullptr, ram_size, PROT_READ | PROT_WRITE, MAP_SHARED, ram_file_, 0));

    const std::string size = std::to_string(ram_size >> 20) + "M";
    command_ = {"qemu-system-arm", "-nodefaults", "-display", "none", "-no-reboot", "-semihosting"};
    add_options({"-M", machine + ",memory-backend=ram", "-cpu", processor, "-m", size});
    add_options({"-object", "memory-backend-file,id=ram,share=on,size=" + size +
                                ",mem-path=/proc/self/fd/" + std::to_string(ram_file_)});
    add_options({"-serial", "stdio"});
}

emulator::~emulator()
{
    munmap(ram_, ram_size);
    close(ram_file_);
}

void emulator::start_at(uint32_t address)
{
    if (address != 0) // where it starts anyway, and which the option cannot express
        add_options({"-device", "loader,cpu-num=0,addr=" + hexadecimal(address)});
}

std::span<uint8_t> emulator::memory(uint64_t address, uint64_t size) const
{
    if (address < ram_base_ || address - ram_base_ + size > ram_size)
        throw std::out_of_range(hexadecimal(address) + " is not in RAM\n" + console_);
    return {ram_ + (address - ram_base_), size};
}

void emulator::place(uint32_t address, std::span<const uint8_t> contents)
{
    std::ranges::copy(contents, memory(address, contents.size()).begin());
}

uint32_t emulator::register_value(const std::string& name) const
{
    const size_t at = registers_.find(name + "=");
    if (at == std::string::npos)
        return UINT32_MAX;
    return static_cast<uint32_t>(
        std::stoul(registers_.substr(at + name.size() + 1, 8), nullptr, 16));
}

void emulator::run_until(ending expected)
{
    monitor control;
    process qemu(command_ + control.options());
    control.connect();

    ending end = ending::hung;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (end == ending::hung && std::chrono::steady_clock::now() < deadline) {
        if (qemu.wait(100)) {
            end = ending::exited;
            break;
        }
        registers_ = control.registers();
        const uint32_t pc = register_value("R15");
        if (pc - ram_base_ < ram_size - 4 && read(pc) == branch_to_itself)
            end = ending::halted;
    }

    exit_status_ = qemu.exit_status();
    console_ = qemu.output();
    std::erase(console_, '\r');
    if (end != expected) {
        const char* what = end == ending::exited   ? "ended"
                           : end == ending::halted ? "halted"
                                                   : "hung";
        throw std::runtime_error(std::string("the machine ") + what + "\n" + console_ + "\n" +
                                 registers_);
    }
}

int emulator::run()
{
    run_until(ending::exited);
    return exit_status_;
}

uint32_t emulator::run_until_halt()
{
    run_until(ending::halted);
    return register_value("R00");
}

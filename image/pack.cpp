// korva-pack: turns a flat binary into a Korva image. It carries Korva's code and linker script
// in itself, and leaves the layout to the linker.

#include "image/layout.h"

#include <fcntl.h>
#include <lzma.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// From parts.S.
struct embedded_file {
    const char* name;
    const char* start;
    const char* end;
};
extern "C" const embedded_file embedded_files[3];

namespace {

namespace fs = std::filesystem;

constexpr char usage[] = "usage: korva-pack [--bss-size BYTES] -o IMAGE PAYLOAD";
constexpr char help[] = R"(
Packs PAYLOAD, a flat A32 binary that is entered at its first byte, into IMAGE, which a
boot loader or UEFI firmware can start.

  -o IMAGE          the file to write
  --bss-size BYTES  the size of the zero-initialised area that the payload needs directly
                    behind itself, decimal or 0x hexadecimal; 0 by default
  --help            show this text
)";

// Removed at the end, whether that is success or failure.
std::vector<fs::path>& temporaries()
{
    static std::vector<fs::path> paths;
    return paths;
}

void remove_temporaries()
{
    std::error_code ignored;
    for (const fs::path& path : temporaries())
        fs::remove_all(path, ignored);
}

[[noreturn]] void fail(std::string message)
{
    for (char& character : message)
        character = character == '\n' ? '?' : character; // a file name may hold one
    std::fprintf(stderr, "korva-pack: %s\n", message.c_str());
    remove_temporaries();
    std::exit(1);
}

[[noreturn]] void fail_to(const std::string& action, const fs::path& path, int error = errno)
{
    fail("cannot " + action + " " + path.string() + ": " + std::strerror(error));
}

struct request {
    fs::path payload;
    fs::path image;
    uint32_t bss_size = 0;
};

uint32_t parse_size(const std::string& text)
{
    const bool hexadecimal = text.starts_with("0x") || text.starts_with("0X");
    const char* end = text.data() + text.size();
    uint32_t size = 0;
    const auto result =
        std::from_chars(text.data() + (hexadecimal ? 2 : 0), end, size, hexadecimal ? 16 : 10);
    if (result.ec != std::errc() || result.ptr != end)
        fail("--bss-size takes a 32-bit number, decimal or 0x hexadecimal, not '" + text + "'");
    return size;
}

request parse_arguments(const std::vector<std::string>& arguments)
{
    request parsed;
    bool options_ended = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool has_value = i + 1 < arguments.size();
        if (options_ended || !argument.starts_with('-')) {
            if (!parsed.payload.empty())
                fail(usage);
            parsed.payload = argument;
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "-o" && has_value) {
            parsed.image = arguments[++i];
        } else if (argument == "--bss-size" && has_value) {
            parsed.bss_size = parse_size(arguments[++i]);
        } else if (argument == "--help") {
            std::printf("%s\n%s", usage, help);
            std::exit(0);
        } else {
            fail(usage);
        }
    }
    if (parsed.payload.empty() || parsed.image.empty())
        fail(usage);
    return parsed;
}

uintmax_t size_of(const fs::path& path)
{
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error)
        fail_to("read", path, error.value());
    return size;
}

std::string read_file(const fs::path& path)
{
    std::string bytes(size_of(path), '\0');
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        fail_to("read", path);
    std::fclose(file);
    return bytes;
}

// False, with errno set, if that fails.
bool write_new_file(const fs::path& path, std::string_view bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file)
        return false;
    temporaries().push_back(path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// Written beside its place and then renamed, so that an earlier file is never half replaced.
void replace_file(const fs::path& path, std::string_view bytes)
{
    std::error_code error;
    const fs::path target = fs::weakly_canonical(path, error);
    if (error)
        fail_to("write", path, error.value());
    if (fs::exists(target, error)) {
        if (!fs::is_regular_file(target, error))
            fail("cannot write " + path.string() + ": not a regular file");
        if (access(target.c_str(), W_OK) != 0)
            fail_to("write", path);
    }

    const fs::path partial = target.parent_path() / (".korva-pack." + std::to_string(getpid()));
    if (!write_new_file(partial, bytes) || std::rename(partial.c_str(), target.c_str()) != 0)
        fail_to("write", path);
}

std::string read_payload(const request& wanted)
{
    const uintmax_t size = size_of(wanted.payload);
    if (size == 0)
        fail(wanted.payload.string() + " is empty");
    if (size + wanted.bss_size > PAYLOAD_ROOM)
        fail("the payload and its zero-initialised area take " +
             std::to_string(size + wanted.bss_size) + " bytes; the limit is " +
             std::to_string(PAYLOAD_ROOM));
    return read_file(wanted.payload);
}

std::string compress(const std::string& payload)
{
    // The payload is its own dictionary when it is unpacked, so a large one costs nothing there.
    lzma_options_lzma options;
    lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT);
    options.dict_size = KERNEL_REGION_SIZE;
    lzma_filter filters[] = {
        {LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    std::string stream(lzma_stream_buffer_bound(payload.size()), '\0');
    size_t size = 0;
    const lzma_ret result = lzma_stream_buffer_encode(
        filters, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const uint8_t*>(payload.data()),
        payload.size(), reinterpret_cast<uint8_t*>(stream.data()), &size, stream.size());
    if (result != LZMA_OK)
        fail("the XZ encoder failed with code " + std::to_string(result));
    stream.resize(size);
    return stream;
}

fs::path make_work_folder()
{
    std::error_code error;
    std::string folder = fs::temp_directory_path(error) / "korva-pack.XXXXXX";
    if (error || !mkdtemp(folder.data()))
        fail_to("create", folder, error ? error.value() : errno);
    return temporaries().emplace_back(folder);
}

// No shell, and none of the user's file names: the tools see only the work folder.
void run_tool(const fs::path& folder, std::vector<std::string> command)
{
    std::vector<char*> arguments;
    arguments.reserve(command.size() + 1);
    for (std::string& word : command)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "errors", O_WRONLY | O_CREAT, 0600);
    pid_t tool = 0;
    if (int error = posix_spawnp(&tool, arguments[0], &actions, nullptr, arguments.data(), environ))
        fail_to("run", command[0], error);
    posix_spawn_file_actions_destroy(&actions);

    if (int status = 0; waitpid(tool, &status, 0) != tool || status != 0) {
        const std::string errors = read_file(folder / "errors");
        fail(command[0] + " failed: " + errors.substr(0, errors.find('\n')));
    }
}

std::string link_image(const std::string& stream, size_t payload_size, uint32_t bss_size)
{
    const fs::path folder = make_work_folder();
    bool written = write_new_file(folder / "payload.xz", stream);
    for (const embedded_file& file : embedded_files)
        written = written && write_new_file(folder / file.name, {file.start, file.end});
    if (!written)
        fail_to("write to", folder);

    run_tool(folder, {"arm-none-eabi-ld", "@link.options", "korva.o", "-o", "image.elf",
                      "--defsym=payload_size=" + std::to_string(payload_size),
                      "--defsym=payload_bss_size=" + std::to_string(bss_size)});
    run_tool(folder, {"arm-none-eabi-objcopy", "-O", "binary", "image.elf", "image"});
    return read_file(folder / "image");
}

} // namespace

int main(int argc, char** argv)
{
    const request wanted = parse_arguments({argv + 1, argv + argc});
    const std::string payload = read_payload(wanted);
    const std::string stream = compress(payload);
    const std::string image = link_image(stream, payload.size(), wanted.bss_size);
    replace_file(wanted.image, image);
    remove_temporaries();

    std::printf("%s: %zu bytes; payload %zu bytes, packed to %zu; zero-initialised area %u bytes\n",
                wanted.image.c_str(), image.size(), payload.size(), stream.size(), wanted.bss_size);
}

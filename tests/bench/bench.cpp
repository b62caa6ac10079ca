// Counts the instructions that a boot takes, against those that liblzma takes for the same stream.
//
// usage: korva-bench [A32 FILE...]

#include "tests/programs/yardstick.h"
#include "tests/support/emulator.h"
#include "tests/support/images.h"

#include <cstdio>

namespace {

// A payload of this size at output_address still ends below input_address, which lies 67,076,096
// bytes higher.
constexpr size_t largest_payload = 21'578'468;
// With shift=0 an instruction takes 1 ns of the machine's time, so 16 of them make one tick of a
// 62.5 MHz timer.
constexpr uint64_t instructions_per_tick = 16;
constexpr double required_ratio = 0.75;

// Each is clear of the others, so the image does not have to move.
constexpr uint32_t output_address = 0x48008000;
constexpr uint32_t input_address = 0x4c000000;
constexpr uint32_t heap_address = 0x50000000;

// The timer then counts instructions, from 0 at the first.
void run_and_compare(emulator& machine, uint32_t entry, const blob& payload)
{
    machine.add_options({"-icount", "shift=0,sleep=off"});
    machine.start_at(entry);
    // A failed run and a wrong payload both throw, so the callers read a tick count after a
    // correct run alone.
    if (machine.run() != 0 ||
        !std::ranges::equal(machine.memory(output_address, payload.size()), payload))
        throw std::runtime_error("the payload did not come out right\n" + machine.console());
}

uint64_t count_korva(const blob& image, const blob& payload)
{
    emulator machine = emulator::virt();
    machine.place(input_address, image);
    run_and_compare(machine, input_address, payload);
    // The count lies just below the payload, outside the range that run_and_compare checks.
    return machine.read(output_address - 4) * instructions_per_tick;
}

uint64_t count_liblzma(std::span<const uint8_t> stream, const blob& payload)
{
    // The yardstick program learns its addresses and sizes from this structure in memory, and its
    // ticks are read back from the same place after the run.
    const yardstick_job job = {input_address,  static_cast<uint32_t>(stream.size()),
                               output_address, static_cast<uint32_t>(payload.size()),
                               heap_address,   0};
    emulator machine = emulator::virt();
    machine.place(yardstick_address, test_program("yardstick"));
    machine.place(yardstick_job_address, bytes_of(job));
    machine.place(input_address, stream);
    run_and_compare(machine, yardstick_address, payload);
    return machine.read<yardstick_job>(yardstick_job_address).ticks * instructions_per_tick;
}

bool measure(const std::filesystem::path& file)
{
    const blob stopwatch = test_program("stopwatch");
    blob payload = read_file(file);
    // The size must hold the whole stopwatch program and stay within the room for output: a file
    // of 30,000,000 bytes is cut to 21,578,468, and one shorter than the stopwatch is lengthened
    // to its size.
    payload.resize(std::clamp(payload.size(), stopwatch.size(), largest_payload));
    // The payload now starts with the stopwatch program in place of the file's own first bytes.
    // This comes before packing, so both counts are for the same contents.
    std::ranges::copy(stopwatch, payload.begin());

    const blob image = pack(payload);
    const uint64_t korva = count_korva(image, payload);
    // The stream is taken out of the packed image, so liblzma decodes exactly what Korva does.
    const uint64_t liblzma = count_liblzma(stream_of(image), payload);
    const double ratio = static_cast<double>(korva) / static_cast<double>(liblzma);

    std::printf("%s: %zu bytes, packed to %zu\n", file.filename().c_str(), payload.size(),
                stream_of(image).size());
    std::printf("  Korva    %13lu instructions, from the image's first byte to the payload's\n",
                korva);
    std::printf("  liblzma  %13lu instructions\n", liblzma);
    std::printf("  ratio    %13.3f (at most %.2f is required)\n", ratio, required_ratio);
    // The limit itself passes: 750 instructions against 1000 are accepted, 751 are not.
    return ratio <= required_ratio;
}

} // namespace

int main(int argc, char** argv)
try {
    command_line files(argv + 1, argv + argc);
    if (files.empty())
        files = {build_folder / "armel/cpp-12/usr/lib/gcc/arm-linux-gnueabi/12/cc1"};

    // The value of this symbol serves as the number of bytes that precede the stream.
    std::printf("%u bytes of headers, code and read-only data before the stream\n",
                symbol("payload"));
    bool fast_enough = true;
    for (const std::string& file : files)
        fast_enough = measure(file) && fast_enough;
    return fast_enough ? 0 : 1;
} catch (const std::exception& error) {
    // An error shares exit status 1 with a ratio that is too high; the message on stderr tells
    // them apart.
    std::fprintf(stderr, "korva-bench: %s\n", error.what());
    return 1;
}

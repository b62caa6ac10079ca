// Everything here is made from what the build left in build/.

#include "tests/support/images.h"

#include "demo/seal.h"
#include "runtime/bytes.h"

#include <map>
#include <random>
#include <sstream>

// Makes payloads for the tests, packs them, and finds fields in the resulting images. Generated
// bytes come from a seeded std::mt19937, so the same size and seed give the same data again.
// pack() exchanges its input and output with the packer through files in a scratch folder. The
// readers at the end combine words of the image, fetched by word_at() with a bounds check, with
// offsets that symbol() takes from the ELF file.
blob test_program(const std::string& name)
{
    return read_file(build_folder / "arm/tests/programs" / (name + ".bin"));
}

blob random_bytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    blob data(size);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>(random());
    return data;
}

blob code_like_bytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    blob data;
    size_t distances[4] = {4, 8, 12, 16};
    while (data.size() < size) {
        // Only literals are made until 16 bytes exist, because the starting distances reach back
        // as far as 16.
        const size_t kind = data.size() < 16 ? 0 : random() % 8;
        if (kind < 2) {
            data.push_back(static_cast<uint8_t>(random()));
        } else if (kind == 2) {
            data.resize(align_up<size_t>(data.size(), 4));
            data = std::move(data) + little_endian(0xeb000000 | random() % 0x1000, 4);
        } else {
            size_t& distance = distances[random() % 4];
            // Kinds 3 to 5 draw a new distance, while 6 and 7 reuse an old one. The limit never
            // exceeds the bytes made so far: with 100 of them and a shift of 3 it is 16, so the
            // distance is 1 to 16.
            if (kind < 6)
                distance = 1 + random() % std::min(data.size(), size_t{2} << random() % 24);
            // Going byte by byte lets a copy overlap its own output, so distance 1 repeats the
            // last byte.
            for (size_t left = 1 + random() % (random() % 8 == 0 ? 300 : 12); left != 0; --left)
                data.push_back(data[data.size() - distance]);
        }
    }
    data.resize(size);
    return data;
}

blob demo_payload(size_t size)
{
    blob demo = read_file(build_folder / "demo.bin");
    // Repeating the filler keeps a large payload quick to pack.
    const blob filler = code_like_bytes(std::min<size_t>(size, 1'000'003));
    if (demo.size() < size) {
        while (demo.size() < size)
            demo = std::move(demo) + filler;
        demo.resize(size);
    }
    seal(demo);
    return demo;
}

blob pack(const blob& payload, uint32_t bss_size)
{
    const scratch_folder folder;
    write_file(folder / "payload", payload);
    const command_result result = run_command({build_folder / "korva-pack", "--bss-size",
                                               std::to_string(bss_size), "-o", "image", "payload"},
                                              folder.path);
    if (result.exit_status != 0)
        throw std::runtime_error(result.output);
    return read_file(folder / "image");
}

blob demo_image()
{
    return read_file(build_folder / "demo.img");
}

uint32_t symbol(const std::string& name)
{
    // nm runs on the first call, and later calls share its map.
    static const auto symbols = [] {
        std::map<std::string, uint32_t> found;
        std::istringstream lines(
            run_command({"arm-none-eabi-nm", build_folder / "arm/korva.elf"}).output);
        for (std::string address, kind, text; lines >> address >> kind >> text;)
            found[text] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
        return found;
    }();
    if (!symbols.contains(name))
        throw std::runtime_error("the image has no symbol " + name);
    return symbols.at(name);
}

uint32_t word_at(std::span<const uint8_t> memory, size_t offset)
{
    if (offset + 4 > memory.size())
        throw std::out_of_range("no word at " + hexadecimal(offset));
    return load_le32(&memory[offset]);
}

uint32_t size_word_of(const blob& image)
{
    // The word at 0x38 locates a table whose third word is the answer: if it holds 0x200, the
    // answer is read at 0x208.
    return word_at(image, word_at(image, 0x38) + 8);
}

std::span<const uint8_t> stream_of(const blob& image)
{
    // The stream starts at the payload symbol and stops just before the size word.
    return std::span(image).first(size_word_of(image)).subspan(symbol("payload"));
}

uint32_t bss_end_of(const blob& image)
{
    return word_at(image, symbol("startup_link_record") + 8);
}

uint32_t heap_end_of(const blob& image)
{
    return bss_end_of(image) + 0x1000 + 0x10000;
}

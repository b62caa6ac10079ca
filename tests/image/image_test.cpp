// The packed file against its layout rules, and the build's refusal of code that would not run.

#include "runtime/bytes.h"
#include "tests/support/images.h"

#include <gmock/gmock.h>

namespace {

using testing::HasSubstr;

blob words(const std::vector<uint32_t>& values)
{
    blob all;
    for (const uint32_t value : values)
        all = all + little_endian(value, 4);
    return all;
}

blob slice(const blob& image, size_t from, size_t to)
{
    return {image.data() + from, image.data() + to};
}

blob section(const std::string& name, uint32_t start, uint32_t in_memory, uint32_t in_file,
             uint32_t characteristics)
{
    blob header(name.begin(), name.end());
    header.resize(8);
    return header + words({in_memory, start, in_file, start, 0, 0, 0, characteristics});
}

class image : public testing::TestWithParam<size_t> {};

TEST_P(image, is_laid_out_by_the_rules_and_read_by_other_tools)
{
    constexpr uint32_t bss_size = 233'296;
    const blob payload = demo_payload(GetParam());
    const blob file = pack(payload, bss_size);

    const uint32_t extensions = symbol("image_extension_table");
    const uint32_t stream_start = symbol("payload");
    const auto size_word = static_cast<uint32_t>(stream_start + stream_of(file).size());
    const uint32_t data = align_up(size_word + 4, 0x1000);
    const uint32_t end = data + 0x200;
    const uint32_t bss_end = end + 0x410;
    const uint32_t top = align_up(bss_end + 0x1000 + 0x10000, 0x1000);
    const uint32_t code_size = data - 0x1000;

    blob headers =
        words({0xe2255a4d, 0xe2255a4d}) + words(std::vector(6, 0xe1a00000)) +
        words({0xea0003f6, 0x016f2818, 0, end, 0x04030201, 0x45454545, extensions, 0x40}) +
        words({0x4550, 0x000201c2, 0, 0, 0, 0x03060090}) +
        words({0x1402010b, code_size, top - data, 0, symbol("uefi_boot_entry"), 0x1000, data}) +
        words({0, 0x1000, 0x200, 0, 1, 0, 0, top, 0x1000, 0, 10, 0, 0, 0, 0, 0, 6}) + blob(48) +
        section(".text", 0x1000, code_size, code_size, 0x60000020) +
        section(".data", data, top - data, 0x200, 0xc0000040) + words({0xe320f000, 0xe320f000});
    headers.resize(0x1000);

    ASSERT_EQ(file.size(), end);
    EXPECT_EQ(slice(file, 0, 0x1000), headers);
    EXPECT_EQ(slice(file, extensions, extensions + 28),
              words({6, 0x5a534c4b, size_word, bss_size, 0x8000, 0x10000, 0}));
    EXPECT_EQ(slice(file, size_word, data),
              little_endian(payload.size(), 4) + blob(data - size_word - 4));
    EXPECT_EQ(slice(file, data, data + 12),
              words({stream_start, size_word + 4, symbol("error_halt")}));
    const uint32_t record = symbol("startup_link_record");
    EXPECT_EQ(slice(file, record, record + 20), words({record, end, bss_end, data, data + 32}));

    const scratch_folder folder;
    write_file(folder / "image", file);
    const command_result pe = run_command({"llvm-readobj", "--all", folder / "image"});
    EXPECT_EQ(pe.exit_status, 0);
    EXPECT_THAT(pe.output, testing::AllOf(HasSubstr("IMAGE_FILE_MACHINE_THUMB"),
                                          HasSubstr("IMAGE_SUBSYSTEM_EFI_APPLICATION"),
                                          HasSubstr("SizeOfImage: " + std::to_string(top)),
                                          testing::Not(HasSubstr("warning"))));

    write_file(folder / "payload.xz", stream_of(file));
    EXPECT_THAT(run_command({"xz", "-lvv", folder / "payload.xz"}).output,
                testing::AllOf(HasSubstr("CRC32"), HasSubstr("--arm --lzma2=")));
    ASSERT_EQ(run_command({"xz", "-d", folder / "payload.xz"}).exit_status, 0);
    EXPECT_TRUE(read_file(folder / "payload") == payload);
}

INSTANTIATE_TEST_SUITE_P(with_payload_size, image, testing::Values(0, 21'578'468));

TEST(image_check, refuses_what_would_not_run)
{
    // An unused section is dropped, so each case hangs on one that the image always keeps.
    const std::string kept =
        R"(asm(".pushsection .extension_table; .reloc ., R_ARM_NONE, bad; .popsection");)";
    const struct {
        std::string source;
        command_line options;
        std::string refusal;
    } cases[] = {
        {"extern \"C\" int bad() { return 1; }", {}, ""},
        {"const char* bad = \"text\";", {}, "an absolute address"},
        {"extern \"C\" auto bad() { return \"text\"; }", {"-fno-pie"}, "an absolute address"},
        {"extern int image_header; extern \"C\" int bad() { return image_header; }",
         {},
         "GOT slot"},
        {"extern \"C\" int bad() { return 1; }", {"-mthumb"}, "Thumb code"},
        {"extern \"C\" float bad(float x) { return x * x; }",
         {"-mfloat-abi=softfp", "-mfpu=vfp"},
         "floating-point"},
        {"extern \"C\" void bad() { asm(\"mcrne p15, 0, r0, c8, c7, 0\"); }",
         {},
         "a conditional coprocessor instruction"},
        {"extern \"C\" int read_cpsr(); int bad = read_cpsr();", {}, "static constructor"},
        {"int bad;", {}, "give any other variable an initialiser"},
        {"[[gnu::section(\".other\")]] extern const int bad = 1;", {}, "does not place"},
        {"int bad = 1; asm(\".section .boot.caches_enable, \\\"axR\\\"; .space 1000\");",
         {},
         "could overwrite the cache routines"},
    };
    for (const auto& [source, options, refusal] : cases) {
        const scratch_folder folder;
        write_file(folder / "bad.cpp", kept + source);
        const command_line compile = {"arm-none-eabi-g++", "-march=armv5te",  "-Os", "-fpie",
                                      "-fno-short-enums",  "-fno-exceptions", "-c",  "bad.cpp"};
        ASSERT_EQ(run_command(compile + options, folder.path).output, "");

        const command_result result =
            run_command({source_folder / "image/check", "out.elf", build_folder / "arm/image.ld",
                         build_folder / "arm/korva.o", "bad.o"},
                        folder.path);
        EXPECT_EQ(result.exit_status == 0, refusal.empty()) << source << '\n' << result.output;
        EXPECT_EQ(exists(folder / "out.elf"), refusal.empty());
        EXPECT_THAT(result.output, HasSubstr(refusal)) << source;
    }
}

} // namespace

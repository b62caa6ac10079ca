// korva-pack as a command.

#include "tests/support/images.h"

#include <gmock/gmock.h>

namespace {

using testing::HasSubstr;

class packer : public testing::Test {
protected:
    packer()
    {
        write_file(folder / "payload", blob(0x1000, 1));
        create_directory(folder / "tmp");
    }

    [[nodiscard]] command_result run(const command_line& arguments,
                                     const command_line& wrapper = {}) const
    {
        const command_line command = {"env", "TMPDIR=" + (folder / "tmp").string()};
        return run_command(
            command + wrapper + command_line{build_folder / "korva-pack"} + arguments, folder.path);
    }

    [[nodiscard]] std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path))
            names.push_back(entry.path().filename());
        std::ranges::sort(names);
        return names;
    }

    scratch_folder folder;
};

TEST_F(packer, gives_the_same_bytes_under_any_name)
{
    const std::string odd = "-a b'c\"$(touch d)$HOME\\\n";
    copy_file(folder / "payload", folder / odd);
    write_file(folder / "plain", "an earlier image");

    const command_result result = run({"--bss-size", "4660", "-o", "plain", "payload"});
    ASSERT_EQ(run({"-o", odd + ".img", "--bss-size", "0x1234", "--", odd}).exit_status, 0);

    const blob image = read_file(folder / "plain");
    EXPECT_EQ(read_file(folder / (odd + ".img")), image);
    EXPECT_THAT(files(), testing::ElementsAre(odd, odd + ".img", "payload", "plain", "tmp"));
    EXPECT_EQ(result.output,
              "plain: " + std::to_string(image.size()) + " bytes; payload 4096 bytes, packed to " +
                  std::to_string(stream_of(image).size()) + "; zero-initialised area 4660 bytes\n");
}

TEST_F(packer, accepts_an_exact_fit_and_a_single_byte_and_explains_itself)
{
    write_file(folder / "byte", "x");
    EXPECT_EQ(run({"--bss-size", "0x1ffa000", "-o", "image", "payload"}).exit_status, 0);
    EXPECT_EQ(run({"-o", "image", "byte"}).exit_status, 0);

    const command_result help = run({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_THAT(help.output, HasSubstr("--bss-size BYTES"));
}

TEST_F(packer, fails_in_one_line_and_leaves_everything_as_it_was)
{
    write_file(folder / "image", "an earlier image");
    write_file(folder / "empty", "");
    const std::vector<std::string> before = files();

    const auto with_size = [](const std::string& size) {
        return command_line{"--bss-size", size, "-o", "image", "payload"};
    };
    const struct {
        command_line arguments;
        std::string message;
        command_line wrapper = {};
    } cases[] = {
        {{}, "usage"},
        {{"payload"}, "usage"},
        {{"payload", "-o"}, "usage"},
        {{"-o", "image", "payload", "payload"}, "usage"},
        {{"-o", "image", "--fast", "payload"}, "usage"},
        {{"-o", "image", "no\nsuch"}, "No such file"},
        {{"-o", "image", "tmp"}, "cannot read tmp"},
        {{"-o", "image", "empty"}, "empty is empty"},
        {{"-o", "nowhere/image", "payload"}, "cannot write nowhere/image"},
        {{"-o", "tmp", "payload"}, "cannot write tmp"},
        {with_size(""), "--bss-size"},
        {with_size("-1"), "--bss-size"},
        {with_size("12k"), "--bss-size"},
        {with_size("0x"), "--bss-size"},
        {with_size("0x100000000"), "--bss-size"},
        {with_size("0x1ffa001"), "33533953 bytes; the limit is 33533952"},
        {with_size("0xffffffff"), "4294971391 bytes"},
        {with_size("0"), "cannot run arm-none-eabi-ld", {"PATH=/nowhere"}},
    };
    for (const auto& [arguments, message, wrapper] : cases) {
        const command_result result = run(arguments, wrapper);
        EXPECT_EQ(result.exit_status, 1) << message;
        EXPECT_THAT(result.output, HasSubstr(message));
        EXPECT_EQ(std::ranges::count(result.output, '\n'), 1) << result.output;
        EXPECT_EQ(files(), before) << message;
        EXPECT_EQ(file_size(folder / "image"), 16) << message;
    }
}

} // namespace

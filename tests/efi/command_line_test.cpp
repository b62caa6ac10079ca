// Load options to command line, and command line to settings.

#include "efi/command_line.h"
#include "efi/console.h"
#include "efi/graphics/option.h"
#include "tests/efi/checked_firmware.h"

namespace {

using namespace std::string_literals;

// Follows the load options from the firmware's UTF-16 to a UTF-8 command line, and from there to
// the global settings and the graphics request. Conversion hands back a buffer from the firmware's
// pool, with a size that counts the terminator. Parsing takes a plain string and writes globals,
// so each case has a firmware of its own and expects nothing left over from the case before.
TEST(command_line, is_converted_and_cut_only_between_parameters)
{
    const auto wide = [](size_t count) { return std::u16string(count, u'a'); };
    const auto narrow = [](size_t count) { return std::string(count, 'a'); };
    // U+FFFD in UTF-8, which takes the place of half a surrogate pair.
    const std::string replaced = "\xef\xbf\xbd";
    // The limit is 1023 bytes and a terminator: "b " with 1021 letters just fits, and one more
    // letter cuts back to "b". The cut falls on the last space or tab outside quotes; U+00A0 and
    // U+3000 do not separate. If there is none, nothing is left. A line ends at a null or a
    // newline, and half a pair right before the newline is counted as three bytes but not written.
    const struct {
        std::u16string options;
        std::string line;
        bool cut = false;
        size_t counted_but_not_written = 0;
    } cases[] = {
        {u"", ""},
        {u"a=é€😀", "a=é€😀"},
        {u"a\0b"s, "a"},
        {u"a\r\nb", "a\r"},
        {u"\xdc00\xd800 ", replaced + replaced + " "},
        {u"a\xd800", "a"},
        {u"a\xd800\n", "a", false, 3},
        {u"b " + wide(1021), "b " + narrow(1021)},
        {u"b " + wide(1022), "b", true},
        {wide(1023) + u" b", narrow(1023), true},
        {u"b\t" + wide(1019) + u"😀", "b", true},
        {u"b \"c d\"\xa0\x3000" + wide(1020), "b", true},
        {wide(70'000), "", true},
    };
    for (const auto& [options, line, cut, unwritten] : cases) {
        checked_firmware firmware;
        firmware.set_load_options(options);
        ++firmware.image.load_options_size; // an odd byte, which is not there to be read

        uint32_t size = 0;
        char* converted = convert_load_options(firmware.image, &size);
        EXPECT_EQ(converted, line);
        EXPECT_EQ(size, line.size() + unwritten + 1);
        // The pool allocation has to be exactly as large as the size reported.
        EXPECT_EQ(firmware.pools.at(converted).first, size);
        EXPECT_EQ(firmware.complaints(), cut ? "ERROR: Command line is too long: truncated to " +
                                                   std::to_string(line.size()) + " bytes"
                                             : "");
    }
}

TEST(command_line, may_be_null_whatever_its_size)
{
    checked_firmware firmware;
    firmware.image.load_options_size = 100;
    EXPECT_EQ(firmware.boot(), status::success);
    // Without a command line the boot has no file to look for.
    EXPECT_EQ(firmware.count("OpenVolume"), 0);
    EXPECT_EQ(parse_boot_options(nullptr), status::success);
}

TEST(command_line, sets_the_options)
{
    // The level is 7 unless "quiet" makes it 4 or "efi=debug" makes it 10, and the later one wins.
    // Each "efi=" with a value sets novamap anew, so a second one without it turns it off, while
    // the PCI setting stays. A bare "--" ends the parsing. In the last case "quiet" ends at byte
    // 1018 + 5 = 1023, and what follows is not read.
    const std::pair<std::string, std::string> cases[] = {
        {"nokaslr efi=nochunk efi video quietly Quiet", "7"},
        {" quiet \"noinitrd\"", "4 noinitrd"},
        {"noinitrd=0", "7 noinitrd"},
        {"quiet efi=debug", "10"},
        {"efi=debug quiet", "4"},
        {"efi=,nochunk,novamap,", "7 novamap"},
        {"efi=novamap,disable_early_pci_dma efi=debug", "10 pci"},
        {"efi=novamap efi=", "7"},
        {"efi=novamap efi", "7 novamap"},
        {"efi=no_disable_early_pci_dma,disable_early_pci_dma", "7"},
        {"efi=debugs,xdebug", "7"},
        {"efi=\"debug, novamap\"", "10"},
        {"-- quiet", "7"},
        {"--=a quiet", "4"},
        {std::string(1018, ' ') + "quiet noinitrd", "4"},
    };
    for (const auto& [line, settings] : cases) {
        checked_firmware firmware;
        ASSERT_EQ(parse_boot_options(line.c_str()), status::success);
        EXPECT_EQ(std::to_string(log_level) + (opt_noinitrd ? " noinitrd" : "") +
                      (opt_novamap ? " novamap" : "") + (opt_disable_pci_dma ? " pci" : ""),
                  settings)
            << line;
        // Whatever memory the parser took must be given back.
        EXPECT_THAT(firmware.pools, IsEmpty());
    }
}

TEST(command_line, sets_the_graphics_request)
{
    // Kind, mode or width, height, pixel format, depth.
    using request = std::array<int64_t, 5>;
    // The last valid option wins and junk leaves the earlier one standing. Mode and width share a
    // field, so "mode=2" after "1024x768" replaces 1024 and leaves 768. Sizes are decimal even
    // with a leading zero, and a depth of 272 comes out as 272 - 256 = 16. Fields not listed are
    // 0, and a format of -1 means that none was asked for.
    const std::pair<std::string, request> cases[] = {
        {"mode=0x10", {1, 16}},
        {"mode=", {1, 0}},
        {"1024x768", {2, 1024, 768, -1, 0}},
        {"1024x768-rgb,junk", {2, 1024, 768, 0, 0}},
        {"010x768-bgr", {2, 10, 768, 1, 0}},
        {"800x600-272", {2, 800, 600, -1, 16}},
        {"1024x768,mode=2", {1, 2, 768, -1, 0}},
        {"auto,,list", {4}},
        {"auto video=efifb:junk", {3}},
        {"mode=3x,800x,x600,8X6,8x6-,8x6-rgbx,8x6-bgr-16,autox,Auto", {}},
        {" video=efifb video=vesafb:auto", {}},
    };
    for (const auto& [text, expected] : cases) {
        checked_firmware firmware;
        ASSERT_EQ(parse_boot_options(("video=efifb:" + text).c_str()), status::success);
        const auto& [kind, width, height, format, depth] = graphics_option_record;
        EXPECT_EQ((request{static_cast<int64_t>(kind), width, height, format, depth}), expected)
            << text;
    }
}

} // namespace

// What reaches the firmware's console, and in what pieces.

#include "efi/console.h"
#include "tests/efi/checked_firmware.h"

namespace {

// Looks at the text that arrives at the fake console: first the conversion to UTF-16 and its
// division into writes, then the log on top of it with its levels, prefix and length limit.
TEST(console, converts_utf8_and_never_splits_a_pair)
{
    const std::string a(125, 'a');
    const std::u16string wide_a(125, u'a');
    // Bytes that are not valid UTF-8 pass through as one unit each. A write ends once it holds 126
    // units, since the next character may need two: 125 letters and a pair make 127.
    const std::pair<std::string, std::vector<std::u16string>> cases[] = {
        {"", {}},
        {"é€😀\n", {u"é€😀\r\n"}},
        {"\xc3Z\xc0\x80\xe0\x9f\xbf\xf8\xff\xc3", {u"\xc3Z\xc0\x80\xe0\x9f\xbf\xf8\xff\xc3"}},
        {"\xed\xa0\x80\xf4\x90\x80\x80\xf0\x9f\x98", {u"\xed\xa0\x80\xf4\x90\x80\x80\xf0\x9f\x98"}},
        {a + "bc", {wide_a + u"b", u"c"}},
        {a + "\nc", {wide_a + u"\r\n", u"c"}},
        {a + "😀c", {wide_a + u"😀", u"c"}},
    };
    for (const auto& [text, writes] : cases) {
        checked_firmware firmware;
        console_write(text.c_str());
        EXPECT_EQ(firmware.console_writes, writes);
    }
}

TEST(console, logs_by_level_and_cuts_what_is_too_long)
{
    const std::string longest(255, 'a');
    // A message is shown if its level is below the threshold. The result counts the message
    // without the prefix, so "42" and its newline give 3. At most 255 characters fit; one more
    // gives -1.
    const struct {
        int32_t threshold;
        std::string format;
        std::string shown;
        int32_t result;
    } cases[] = {
        {7, LEVEL_INFO "%d\n", "EFI stub: 42\n", 3},
        {7, LEVEL_DEBUG "a", "", 0},
        {10, LEVEL_DEBUG "a", "EFI stub: a", 1},
        {4, LEVEL_WARNING "a", "", 0},
        {4, LEVEL_ERROR, "EFI stub: ", 0},
        {0, "a", "a", 1},
        {-1, "a", "", 0},
        {0, "\001ca", "a", 1},
        {7, "\0018a", "\0018a", 3},
        {7, longest, longest, 255},
        {7, longest + "\n", longest + "[Message truncated]\n", -1},
    };
    for (const auto& [threshold, format, shown, result] : cases) {
        checked_firmware firmware;
        log_level = threshold;
        EXPECT_EQ(stub_log(format.c_str(), 42), result);
        EXPECT_EQ(firmware.console(), shown);
    }
}

} // namespace

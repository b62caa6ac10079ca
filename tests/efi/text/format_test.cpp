// The formatter: against the host's where the two agree, and by example where they do not.

#include "efi/text/format.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Runs the stub's formatter through a small buffer and compares the text with the host's snprintf
// or with written examples. The result is built from the returned length and not from the
// terminator, so a zero byte written by %c stays visible, and the terminator is checked
// separately. Texts must stay below 100 characters.
template <typename... Arguments>
std::string format(const std::string& text, Arguments... arguments)
{
    char buffer[100];
    const int32_t length = stub_snprintf(buffer, sizeof buffer, text.c_str(), arguments...);
    EXPECT_EQ(buffer[length], '\0');
    return {buffer, buffer + length};
}

template <typename Argument>
void expect_as_on_the_host(const std::string& text, Argument argument)
{
    char expected[100];
    snprintf(expected, sizeof expected, text.c_str(), argument);
    EXPECT_EQ(format(text, argument), expected) << text;
}

TEST(format, writes_integers_as_the_c_library_does)
{
    for (const std::string flags : {"", "-", "0", "+", " ", "#", "-0", "+ 0", " +", "#0", "0#-"}) {
        for (const char* size : {"", "1", "12", ".", ".0", ".5", "12.5", "3.7"}) {
            for (const char* conversion :
                 {"d", "i", "u", "o", "x", "X", "hd", "hhd", "hu", "hhx"}) {
                // Some values change when cut to a shorter type: 0x18001 is -32767 as a short and
                // 1 as a char, and 0x1ff is -1 as a char.
                for (const int value : {0, 1, -7, 8, 0x1ff, 0x18001, INT32_MAX, INT32_MIN}) {
                    // There a hexadecimal 0 has no prefix.
                    if (value % 0x100 != 0 || flags.find('#') == std::string::npos)
                        expect_as_on_the_host("[%" + flags + size + conversion + "]", value);
                }
            }
        }
    }

    // The fixed seed gives the same numbers in each run, and the shift spreads them over all
    // lengths up to 64 bits.
    std::mt19937_64 random(1);
    for (int i = 0; i < 20'000; ++i)
        expect_as_on_the_host("%llu", random() >> i % 64);
    for (const char* text : {"%lld", "%llu", "%llo", "%#llX"}) {
        for (const int64_t value : {INT64_MIN, INT64_MAX, int64_t{-1}, int64_t{10'000'000'000}})
            expect_as_on_the_host(text, value);
    }
}

TEST(format, has_its_own_ways)
{
    const char* null = nullptr;
    const char unterminated[] = {'a', 'b'};
    EXPECT_EQ(format("%#x|%#.0x|%#05x|%#o|%#.0o", 0, 0, 0, 0, 0), "0x0||0x000|0|0");
    EXPECT_EQ(format("%p|%#p|%.4p|%+llp", 0x1234, 0x1234, 0x1234, 0xab),
              "00001234|0x00001234|1234|000000ab");
    // A long has 32 bits here, so -5 prints as 4294967291. The numbers after it show that each
    // argument was taken with its proper size.
    EXPECT_EQ(format("%ld|%lu|%d|%lld|%d", -5, -5, 1, 0x100000002, 3),
              "-5|4294967291|1|4294967298|3");
    // A negative width means left-justified, and a negative precision counts as none, so the zero
    // flag still applies in the last one.
    EXPECT_EQ(format("%*d|%.*d|%0*d|%03.*d", -3, 1, -3, 2, 3, 3, -3, 4), "1  |2|003|004");
    // The explicit length of 15 is needed because the expected text contains a zero byte.
    EXPECT_EQ(format("%c|%03c|%-2.0c|%c|100%%", 0x141, 'b', 'c', 0),
              std::string("A|  b|c |\0|100%", 15));
    // A null string prints as "(null)" only if the precision leaves room for all six characters,
    // and otherwise as nothing.
    EXPECT_EQ(format("%s|%.5s|%7.6s|%ls", null, null, null, null), "(null)|| (null)|(null)");
    // Width and precision count bytes, so "é" takes two and can be cut in half. The array without
    // a terminator must not be read past the precision.
    EXPECT_EQ(format("%4s|%-4s|%.2s|%.1s|%lls", "é", "ab", unterminated, "é", "c"),
              "  é|ab  |ab|\xc3|c");
    // An unknown or incomplete conversion ends the output, and even the plain text after it is
    // dropped.
    for (const char* rest : {"%", "%5%b", "%-", "%hhhd b", "%zd b", "%f b"})
        EXPECT_EQ(format(std::string("a") + rest, 1), "a") << rest;
}

TEST(format, converts_utf16_in_whole_characters)
{
    const std::string whole = "Aé€😀B";
    // Indexed by the room in bytes. The characters take 1, 2, 3, 4 and 1 bytes, so with room for 5
    // the text stops after 3 instead of splitting the third character.
    const size_t lengths[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 11};
    for (uint32_t room = 0; room < std::size(lengths); ++room) {
        EXPECT_EQ(format("%.*ls", room, u"Aé€😀B"), whole.substr(0, lengths[room]));

        std::vector<char> buffer(room + 1, '?');
        // The return value is the full length of 11 even if the buffer cuts the text.
        EXPECT_EQ(stub_snprintf(buffer.data(), room + 1, "%ls", u"Aé€😀B"), 11);
        EXPECT_EQ(buffer.data(), whole.substr(0, lengths[room]));
    }
    EXPECT_EQ(stub_snprintf(nullptr, 0, "abc%d", 45), 5);

    // These are the UTF-8 bytes of U+FFFD, which stands in for a surrogate without its partner.
    const std::string replaced = "\xef\xbf\xbd";
    EXPECT_EQ(format("%ls|%.4ls|%.4ls", u"A\xd800Z", u"A\xd800Z", u"A\xdc00Z"),
              "A" + replaced + "Z|A|A" + replaced);
    EXPECT_EQ(format("%lc|%.1lc|%2lc|%-4ls|", 0xd800, 0x120ac, 0, u"é"), replaced + "|€|  |é  |");
}

} // namespace

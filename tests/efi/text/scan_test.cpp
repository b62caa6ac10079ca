// The tokenizer and the number reader.

#include "efi/text/scan.h"

#include <gtest/gtest.h>

namespace {

TEST(scan, splits_tokens)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a  b=c\t\xa0z= ", "[a][b|c][z|]"},
        {R"("a b" c="d e" "f=g h")", "[a b][c|d e][f|g h]"},
        {R"(a"b c"d e=f"g h")", R"([a"b c"d][e|f"g h"])"},
        {R"(=a b== =c=d)", "[=a][b|=][=c|d]"},
        {R"(a" b)", R"([a" b])"},
        {R"("a b)", "[a b]"},
        {R"("" a=")", "[][a|]"},
        {R"(")", "[]"},
    };
    for (auto [line, expected] : cases) {
        std::string tokens;
        for (char* rest = line.data(); *rest != '\0';) {
            char* parameter = nullptr;
            char* value = nullptr;
            rest = next_cmdline_arg(rest, &parameter, &value);
            tokens += std::string("[") + parameter + (value ? std::string("|") + value : "") + "]";
        }
        EXPECT_EQ(tokens, expected);
    }
}

TEST(scan, reads_numbers)
{
    const struct {
        const char* text;
        uint32_t base;
        uint64_t value;
        const char* rest;
    } cases[] = {
        {"0x1fG", 0, 31, "G"},
        {"0XaB", 0, 171, ""},
        {"0xg", 0, 0, "xg"},
        {"012", 0, 10, ""},
        {"09", 0, 0, "9"},
        {"19a", 0, 19, "a"},
        {"0x10", 10, 0, "x10"},
        {"0xg", 16, 0, "g"},
        {" 1", 10, 0, " 1"},
        {"-1", 0, 0, "-1"},
        {"18446744073709551617", 10, 1, ""},
    };
    for (const auto& [text, base, value, rest] : cases) {
        const char* end = nullptr;
        EXPECT_EQ(parse_unsigned_number(text, &end, base), value) << text;
        EXPECT_STREQ(end, rest) << text;
    }
}

} // namespace

// Character classes, the tokenizer, comma-separated lists and numbers.

#include "efi/text/scan.h"

#include <string.h>

#include <array>
#include <string_view>

namespace {

enum class character_class : uint8_t { other, white_space, hexadecimal_digit };

constexpr auto character_classes = [] {
    std::array<character_class, 256> classes = {};
    for (const char byte : std::string_view("\t\n\v\f\r \xa0"))
        classes[static_cast<uint8_t>(byte)] = character_class::white_space;
    for (const char byte : std::string_view("0123456789ABCDEFabcdef"))
        classes[static_cast<uint8_t>(byte)] = character_class::hexadecimal_digit;
    return classes;
}();

bool is_hexadecimal_digit(char byte)
{
    return character_classes[static_cast<uint8_t>(byte)] == character_class::hexadecimal_digit;
}

char to_lower_case(char letter)
{
    return static_cast<char>(letter | 0x20);
}

uint32_t digit_value(char digit)
{
    return static_cast<uint32_t>(digit <= '9' ? digit - '0' : to_lower_case(digit) - 'a' + 10);
}

} // namespace

bool is_white_space(char byte)
{
    return character_classes[static_cast<uint8_t>(byte)] == character_class::white_space;
}

char* skip_white_space(char* text)
{
    while (is_white_space(*text))
        ++text;
    return text;
}

bool starts_with(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

char* next_cmdline_arg(char* text, char** parameter, char** value)
{
    bool in_quotes = *text == '"';
    bool drop_closing_quote = in_quotes;
    char* const token = in_quotes ? text + 1 : text;

    char* equals = nullptr;
    char* end = token;
    for (; *end != '\0' && (in_quotes || !is_white_space(*end)); ++end) {
        if (*end == '=' && !equals && end != token)
            equals = end;
        if (*end == '"')
            in_quotes = !in_quotes;
    }

    *parameter = token;
    *value = nullptr;
    if (equals) {
        *equals = '\0';
        *value = equals + 1;
        if (**value == '"') {
            ++*value;
            drop_closing_quote = true;
        }
    }
    if (drop_closing_quote && end != token && end[-1] == '"')
        end[-1] = '\0';

    if (*end != '\0')
        *end++ = '\0';
    return skip_white_space(end);
}

bool at_entry_end(const char* position)
{
    return *position == ',' || *position == '\0';
}

bool entry_is(const char* entry, const char* item)
{
    return starts_with(entry, item) && at_entry_end(entry + strlen(item));
}

const char* next_entry(const char* entry)
{
    while (!at_entry_end(entry))
        ++entry;
    return *entry == ',' ? entry + 1 : entry;
}

bool option_list_contains(const char* list, const char* item)
{
    for (; *list != '\0'; list = next_entry(list)) {
        if (entry_is(list, item))
            return true;
    }
    return false;
}

uint64_t parse_unsigned_number(const char* text, const char** end, uint32_t base)
{
    const bool has_hexadecimal_prefix = text[0] == '0' && to_lower_case(text[1]) == 'x';
    if (base == 0)
        base = has_hexadecimal_prefix && is_hexadecimal_digit(text[2]) ? 16 : *text == '0' ? 8 : 10;
    if (base == 16 && has_hexadecimal_prefix)
        text += 2;

    uint64_t number = 0;
    for (; is_hexadecimal_digit(*text) && digit_value(*text) < base; ++text)
        number = number * base + digit_value(*text);
    if (end)
        *end = text;
    return number;
}

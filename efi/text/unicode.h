// The few facts about UTF-8 and UTF-16 that the console, the formatter and the command line share.
#pragma once

#include <stdint.h>

constexpr char32_t first_high_surrogate = 0xd800;
constexpr char32_t first_low_surrogate = 0xdc00;
constexpr char32_t first_paired_character = 0x10000;
constexpr char32_t last_character = 0x10ffff;
constexpr char32_t replacement_character = 0xfffd;

constexpr bool is_high_surrogate(char32_t unit)
{
    return (unit & ~0x3ffU) == first_high_surrogate;
}

constexpr bool is_low_surrogate(char32_t unit)
{
    return (unit & ~0x3ffU) == first_low_surrogate;
}

constexpr bool is_surrogate(char32_t unit)
{
    return is_high_surrogate(unit) || is_low_surrogate(unit);
}

constexpr uint32_t utf8_length(char32_t character)
{
    return character < 0x80                     ? 1
           : character < 0x800                  ? 2
           : character < first_paired_character ? 3
                                                : 4;
}

// Takes one character off UTF-16 text; a lone surrogate becomes the replacement character.
// The unit behind a high surrogate must be readable.
constexpr char32_t take_utf16_character(const char16_t*& text)
{
    const char32_t unit = *text++;
    if (is_high_surrogate(unit) && is_low_surrogate(*text))
        return first_paired_character + ((unit - first_high_surrogate) << 10) +
               (*text++ - first_low_surrogate);
    return is_surrogate(unit) ? replacement_character : unit;
}

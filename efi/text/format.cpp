// Reads each % directive, then lets the routine for its kind of conversion emit the field.

#include "efi/text/format.h"

#include "efi/text/unicode.h"

#include <string.h>

#include <algorithm>

namespace {

constexpr int32_t no_precision = -1;

// The value is the integer's width in bits. l means 32 too, but has to differ from none.
enum class length_modifier { hh = 8, h = 16, none = 32, l, ll = 64 };

// A flag's bit is its place in this list.
constexpr char flag_characters[] = {'-', '0', '#', '+', ' '};
constexpr uint32_t left_justify = 1 << 0;
constexpr uint32_t pad_with_zeros = 1 << 1;
constexpr uint32_t alternate_form = 1 << 2;
constexpr uint32_t plus_sign = 1 << 3;
constexpr uint32_t blank_sign = 1 << 4;

struct directive {
    uint32_t flags;
    int32_t width;
    int32_t precision;
    length_modifier length;
    char conversion;
};

// Counts every byte, and stores those that fit.
struct output {
    char* buffer;
    uint32_t size;
    uint32_t position;
};

void emit(output& out, char byte)
{
    if (out.position < out.size)
        out.buffer[out.position] = byte;
    ++out.position;
}

void emit_repeated(output& out, char byte, int32_t count)
{
    for (; count > 0; --count)
        emit(out, byte);
}

void emit_bytes(output& out, const char* bytes, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        emit(out, bytes[i]);
}

void pad_before(output& out, const directive& field, int32_t length)
{
    if (!(field.flags & left_justify))
        emit_repeated(out, ' ', field.width - length);
}

void pad_after(output& out, const directive& field, int32_t length)
{
    if (field.flags & left_justify)
        emit_repeated(out, ' ', field.width - length);
}

uint32_t read_flags(const char*& format)
{
    uint32_t flags = 0;
    for (; const void* flag = memchr(flag_characters, *format, sizeof flag_characters); ++format)
        flags |= 1U << (static_cast<const char*>(flag) - flag_characters);
    return flags;
}

int32_t read_count(const char*& format, va_list& arguments)
{
    if (*format == '*') {
        ++format;
        return va_arg(arguments, int);
    }
    int32_t count = 0;
    while (*format >= '0' && *format <= '9')
        count = count * 10 + (*format++ - '0');
    return count;
}

length_modifier read_length(const char*& format)
{
    const char letter = *format;
    if (letter != 'h' && letter != 'l')
        return length_modifier::none;
    if (*++format != letter)
        return letter == 'h' ? length_modifier::h : length_modifier::l;
    ++format;
    return letter == 'h' ? length_modifier::hh : length_modifier::ll;
}

directive read_directive(const char*& format, va_list& arguments)
{
    directive field;
    field.flags = read_flags(format);
    field.width = read_count(format, arguments);
    if (field.width < 0) {
        field.flags |= left_justify;
        field.width = -field.width;
    }
    field.precision = no_precision;
    if (*format == '.')
        field.precision = std::max(read_count(++format, arguments), no_precision);
    if (field.flags & left_justify || field.precision != no_precision)
        field.flags &= ~pad_with_zeros;
    field.length = read_length(format);
    field.conversion = *format++;
    return field;
}

uint64_t take_integer(length_modifier length, bool is_signed, va_list& arguments)
{
    if (length == length_modifier::ll)
        return va_arg(arguments, unsigned long long);

    const int unused_bits = std::max(32 - static_cast<int>(length), 0);
    const uint32_t at_top = va_arg(arguments, unsigned) << unused_bits;
    if (is_signed)
        return static_cast<uint64_t>(static_cast<int32_t>(at_top) >> unused_bits);
    return at_top >> unused_bits;
}

// The digit routines write leftwards from end and return their first digit; 0 has no digits.
char* decimal_digits(char* end, uint64_t value)
{
    // 2^0, 2^16, 2^32 and 2^48 in base 10000, lowest group first. Summing the value's 16-bit
    // parts with these weights gives its own groups without a 64-bit division.
    static constexpr uint16_t weights[5][4] = {
        {1, 5536, 7296, 656}, {0, 6, 9496, 7671}, {0, 0, 42, 4749}, {0, 0, 0, 281}, {0, 0, 0, 0}};

    char* first = end;
    uint32_t carry = 0;
    for (const auto& group_weights : weights) {
        uint32_t group = carry;
        uint64_t parts = value;
        for (const uint32_t weight : group_weights) {
            group += weight * static_cast<uint16_t>(parts);
            parts >>= 16;
        }
        carry = static_cast<uint32_t>(group * uint64_t{0x346dc5d7} >> 43); // group / 10000
        group -= carry * 10000;
        for (int i = 0; i < 4; ++i) {
            const uint32_t tens = group * 0xccd >> 15; // group / 10
            *--first = static_cast<char>('0' + group - tens * 10);
            group = tens;
        }
    }
    while (first != end && *first == '0')
        ++first;
    return first;
}

char* octal_digits(char* end, uint64_t value)
{
    for (; value != 0; value >>= 3)
        *--end = static_cast<char>('0' + (value & 7));
    return end;
}

char* hexadecimal_digits(char* end, uint64_t value, bool upper_case)
{
    for (; value != 0; value >>= 4)
        *--end = static_cast<char>("0123456789ABCDEF"[value & 0xf] | (upper_case ? 0 : 0x20));
    return end;
}

void emit_integer(output& out, const directive& field, va_list& arguments)
{
    const bool is_signed = field.conversion == 'd' || field.conversion == 'i';
    const bool octal = field.conversion == 'o';
    const bool upper_case = field.conversion == 'X';
    const bool pointer = field.conversion == 'p';
    const bool hexadecimal = field.conversion == 'x' || upper_case || pointer;

    uint64_t magnitude =
        take_integer(pointer ? length_modifier::none : field.length, is_signed, arguments);
    char sign = '\0';
    if (is_signed && static_cast<int64_t>(magnitude) < 0) {
        sign = '-';
        magnitude = -magnitude;
    } else if (is_signed && field.flags & (plus_sign | blank_sign)) {
        sign = field.flags & plus_sign ? '+' : ' ';
    }

    char scratch[22]; // 64 bits in octal
    char* const end = scratch + sizeof scratch;
    const char* digits = hexadecimal ? hexadecimal_digits(end, magnitude, upper_case)
                         : octal     ? octal_digits(end, magnitude)
                                     : decimal_digits(end, magnitude);
    const auto count = static_cast<int32_t>(end - digits);

    const int32_t default_precision = pointer ? 8 : 1;
    int32_t places =
        std::max(count, field.precision == no_precision ? default_precision : field.precision);
    if (field.flags & alternate_form && octal && places == count)
        ++places;

    const int32_t sign_length = sign ? 1 : 0;
    const int32_t prefix_length = field.flags & alternate_form && hexadecimal && places > 0 ? 2 : 0;
    if (field.flags & pad_with_zeros)
        places = std::max(places, field.width - sign_length - prefix_length);

    const int32_t length = sign_length + prefix_length + places;
    pad_before(out, field, length);
    emit_bytes(out, &sign, sign_length);
    emit_bytes(out, upper_case ? "0X" : "0x", prefix_length);
    emit_repeated(out, '0', places - count);
    emit_bytes(out, digits, count);
    pad_after(out, field, length);
}

void emit_padded(output& out, const directive& field, const char* bytes, int32_t count)
{
    pad_before(out, field, count);
    emit_bytes(out, bytes, count);
    pad_after(out, field, count);
}

// A character that would be cut is not stored at all: the stored text ends before it.
void emit_utf8(output& out, char32_t character)
{
    const uint32_t length = utf8_length(character);
    if (length == 1)
        return emit(out, static_cast<char>(character));
    if (out.position + length >= out.size) {
        emit(out, '\0');
        out.position += length - 1;
        return;
    }

    uint32_t shift = 6 * (length - 1);
    emit(out, static_cast<char>(0xff00 >> length | character >> shift));
    while (shift != 0) {
        shift -= 6;
        emit(out, static_cast<char>(0x80 | (character >> shift & 0x3f)));
    }
}

// The text need not be terminated: no unit is read once the limit leaves no room for it.
void emit_utf16(output& out, const directive& field, const char16_t* text, uint32_t limit)
{
    uint32_t length = 0;
    const char16_t* end = text;
    while (length < limit && *end != 0) {
        const uint32_t room_needed = is_high_surrogate(*end) ? 4 : utf8_length(*end);
        if (room_needed > limit - length)
            break;
        length += utf8_length(take_utf16_character(end));
    }

    pad_before(out, field, static_cast<int32_t>(length));
    while (text != end)
        emit_utf8(out, take_utf16_character(text));
    pad_after(out, field, static_cast<int32_t>(length));
}

void emit_character(output& out, const directive& field, int value)
{
    if (field.length == length_modifier::l) {
        const char16_t text[] = {static_cast<char16_t>(value), 0};
        emit_utf16(out, field, text, UINT32_MAX);
    } else {
        const auto byte = static_cast<char>(value);
        emit_padded(out, field, &byte, 1);
    }
}

void emit_string(output& out, const directive& field, const void* text)
{
    const auto limit = static_cast<uint32_t>(field.precision); // the largest, if there is none
    if (!text) {
        emit_padded(out, field, "(null)", limit >= 6 ? 6 : 0);
    } else if (field.length == length_modifier::l) {
        emit_utf16(out, field, static_cast<const char16_t*>(text), limit);
    } else {
        const auto* bytes = static_cast<const char*>(text);
        emit_padded(out, field, bytes, static_cast<int32_t>(strnlen(bytes, limit)));
    }
}

// False for a conversion that does not exist.
bool emit_conversion(output& out, const directive& field, va_list& arguments)
{
    static constexpr char integer_conversions[] = {'d', 'i', 'u', 'o', 'x', 'X', 'p'};

    if (field.conversion == 's')
        emit_string(out, field, va_arg(arguments, const void*));
    else if (field.conversion == 'c')
        emit_character(out, field, va_arg(arguments, int));
    else if (memchr(integer_conversions, field.conversion, sizeof integer_conversions))
        emit_integer(out, field, arguments);
    else
        return false;
    return true;
}

} // namespace

int32_t stub_vsnprintf(char* buffer, uint32_t size, const char* format, va_list arguments)
{
    // A va_list parameter may have decayed to a pointer; only a copy can be passed by reference.
    va_list remaining;
    va_copy(remaining, arguments);

    output out = {buffer, size, 0};
    while (*format != '\0') {
        const char byte = *format++;
        if (byte != '%')
            emit(out, byte);
        else if (*format == '%')
            emit(out, *format++);
        else if (!emit_conversion(out, read_directive(format, remaining), remaining))
            break;
    }
    va_end(remaining);

    if (size != 0)
        buffer[std::min(out.position, size - 1)] = '\0';
    return static_cast<int32_t>(out.position);
}

int32_t stub_snprintf(char* buffer, uint32_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int32_t length = stub_vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

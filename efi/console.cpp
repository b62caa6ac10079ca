// UTF-8 to the console's UTF-16, and the levelled log on top of it.

#include "efi/console.h"

#include "efi/services.h"
#include "efi/text/format.h"
#include "efi/text/unicode.h"

#include <stddef.h>

// Decodes UTF-8 one character at a time and sends it to the firmware as short NUL-terminated runs
// of UTF-16. stub_log strips the level from the format, drops the message if log_level says so,
// and otherwise formats it and hands it to console_write. system_table has to be set before
// anything is printed.
int32_t log_level = log_level_default;

namespace {

constexpr char level_mark = '\001';
constexpr char continuation_level = 'c';
// Below each of the log_level settings, so a message without a level is shown even when quiet.
constexpr int32_t no_level = -1;

char32_t take_utf8_character(const char*& text)
{
    const auto lead = static_cast<uint8_t>(*text++);
    const uint32_t length = lead >= 0xf8   ? 1
                            : lead >= 0xf0 ? 4
                            : lead >= 0xe0 ? 3
                            : lead >= 0xc0 ? 2
                                           : 1;
    if (length == 1)
        return lead;

    // For E2 82 AC the length is 3 and the mask 0x0f, which leaves 2; the two further bytes make
    // it 0x82 and then 0x20ac.
    char32_t character = lead & 0x7fU >> length;
    for (uint32_t i = 0; i < length - 1; ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        // The closing NUL fails this test too, so a sequence cut off by the end of the text is not
        // read past it.
        if ((byte & 0xc0) != 0x80)
            return lead;
        character = character << 6 | (byte & 0x3fU);
    }
    // The length test refuses overlong forms: C1 81 decodes to 0x41, which needs one byte, not
    // two. Only the lead is then consumed.
    if (character > last_character || is_surrogate(character) || utf8_length(character) != length)
        return lead;
    text += length - 1;
    return character;
}

int32_t take_level(const char*& format)
{
    if (format[0] != level_mark)
        return no_level;
    const char level = format[1];
    const bool is_digit = level >= '0' && level <= '7';
    if (is_digit || level == continuation_level)
        format += 2;
    return is_digit ? level - '0' : no_level;
}

} // namespace

void console_write_utf16(const char16_t* text)
{
    system_table->console_out->output_string(system_table->console_out, text);
}

void console_write(const char* text)
{
    char16_t units[128];
    size_t pending = 0;
    while (*text != '\0') {
        const char32_t character = take_utf8_character(text);
        if (character == '\n')
            units[pending++] = '\r';
        if (character < first_paired_character) {
            units[pending++] = static_cast<char16_t>(character);
        } else {
            // U+1F600 gives the offset 0xf600, and so the pair d83d de00.
            const char32_t offset = character - first_paired_character;
            units[pending++] = static_cast<char16_t>(first_high_surrogate + (offset >> 10));
            units[pending++] = static_cast<char16_t>(first_low_surrogate + (offset & 0x3ff));
        }

        // The next character may need two units, and the NUL a third.
        if (pending + 3 > std::size(units) || *text == '\0') {
            units[pending] = 0;
            console_write_utf16(units);
            pending = 0;
        }
    }
}

int32_t stub_log(const char* format, ...)
{
    const int32_t level = take_level(format);
    if (level >= log_level)
        return 0;
    if (level != no_level)
        console_write("EFI stub: ");

    char message[256];
    va_list arguments;
    va_start(arguments, format);
    const int32_t length = stub_vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);

    console_write(message);
    // A length of 255 just fits; at 256 the NUL has already displaced the last character.
    if (length < int32_t{sizeof message})
        return length;
    console_write("[Message truncated]\n");
    return -1;
}

// An item changes the record only once all of it has been found valid.

#include "efi/graphics/option.h"

#include "efi/firmware/protocols.h"
#include "efi/text/scan.h"

#include <string.h>

graphics_option graphics_option_record = {};

namespace {

bool take_text(const char*& text, const char* expected)
{
    if (!starts_with(text, expected))
        return false;
    text += strlen(expected);
    return true;
}

template <typename Number>
bool take_decimal(const char*& text, Number& number)
{
    const char* start = text;
    number = static_cast<Number>(parse_unsigned_number(start, &text, 10));
    return text != start;
}

void try_mode_number(const char* item)
{
    if (!take_text(item, "mode="))
        return;
    const uint64_t mode = parse_unsigned_number(item, &item, 0);
    if (at_entry_end(item)) {
        graphics_option_record.kind = graphics_request::mode_number;
        graphics_option_record.mode_or_width = static_cast<uint32_t>(mode);
    }
}

void try_resolution(const char* item)
{
    graphics_option wanted = {graphics_request::resolution, 0, 0, any_pixel_format, any_depth};
    if (!take_decimal(item, wanted.mode_or_width) || !take_text(item, "x") ||
        !take_decimal(item, wanted.height))
        return;

    if (take_text(item, "-")) {
        if (take_text(item, "rgb"))
            wanted.pixel_format = static_cast<int32_t>(efi::pixel_format::rgb);
        else if (take_text(item, "bgr"))
            wanted.pixel_format = static_cast<int32_t>(efi::pixel_format::bgr);
        else if (!take_decimal(item, wanted.depth))
            return;
    }
    if (at_entry_end(item))
        graphics_option_record = wanted;
}

} // namespace

void parse_graphics_option(const char* text)
{
    for (const char* item = text; *item != '\0'; item = next_entry(item)) {
        try_mode_number(item);
        try_resolution(item);
        if (entry_is(item, "auto"))
            graphics_option_record.kind = graphics_request::automatic;
        if (entry_is(item, "list"))
            graphics_option_record.kind = graphics_request::list;
    }
}

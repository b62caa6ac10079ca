// What a pixel format means for the frame buffer.
#pragma once

#include "efi/firmware/protocols.h"
#include "efi/payload_tables.h"

#include <bit>

// The other formats have no frame buffer for a payload to draw in.
constexpr bool is_usable(efi::pixel_format format)
{
    return format < efi::pixel_format::blt_only;
}

// From the lowest bit that is set to the highest.
constexpr colour_field mask_position_and_size(uint32_t mask)
{
    if (mask == 0)
        return {0, 0};
    const auto position = static_cast<uint8_t>(std::countr_zero(mask));
    return {.size = static_cast<uint8_t>(std::bit_width(mask >> position)), .position = position};
}

constexpr uint8_t pixel_bits_from_format(efi::pixel_format format, const efi::pixel_masks& masks)
{
    if (format != efi::pixel_format::bit_mask)
        return 32;
    return mask_position_and_size(masks.red | masks.green | masks.blue | masks.reserved).size;
}

// The display mode that the user asks for with "video=efifb:".
#pragma once

#include <stdint.h>

enum class graphics_request : uint32_t { none, mode_number, resolution, automatic, list };

constexpr int32_t any_pixel_format = -1;
constexpr uint8_t any_depth = 0;

// Only the fields that go with the kind have a meaning.
struct graphics_option {
    graphics_request kind;
    uint32_t mode_or_width;
    uint32_t height;
    int32_t pixel_format;
    uint8_t depth;
};

extern graphics_option graphics_option_record;

// Takes a comma-separated list of mode=N, WIDTHxHEIGHT[-rgb|-bgr|-DEPTH], auto and list.
// The last valid item wins; the others are skipped without a word.
void parse_graphics_option(const char* text);

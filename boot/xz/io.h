// The buffers and results that all layers of the XZ decoder share.
#pragma once

#include <stdint.h>

// clang-format off
enum class [[nodiscard]] xz_result : uint32_t {
    in_progress = 0, // more input or more room is needed; from a check, "go on"
    end_of_stream = 1,
    out_of_memory = 3,
    wrong_format = 5,
    unsupported_options = 6,
    corrupt_data = 7,
    output_full = 8,
};
// clang-format on

// Nothing at or past either size is touched.
struct xz_io_buffers {
    const uint8_t* input;
    uint32_t input_position;
    uint32_t input_size;
    uint8_t* output;
    uint32_t output_position;
    uint32_t output_size;
};

inline uint32_t input_left(const xz_io_buffers& io)
{
    return io.input_size - io.input_position;
}

inline uint32_t output_left(const xz_io_buffers& io)
{
    return io.output_size - io.output_position;
}

// The caller has made sure that there is one.
inline uint8_t take_byte(xz_io_buffers& io)
{
    return io.input[io.input_position++];
}

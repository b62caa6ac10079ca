// The unpacking step of the start-up.
#pragma once

#include <stdint.h>

// Unpacks the image's own payload. Returns only if all of it came out right.
extern "C" void unpack_payload(uint8_t* output, uintptr_t heap_start, uintptr_t heap_end,
                               uint32_t machine_type);

// Decodes one XZ stream. Returns 0, or -1 if it had to call on_error and that returned.
[[nodiscard]] int32_t xz_unpack(const uint8_t* input, uint32_t input_size, uint8_t* output,
                                uint32_t output_size, void (*on_error)(const char* message));

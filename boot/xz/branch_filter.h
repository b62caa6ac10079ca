// The ARM branch filter. The encoder made the target of every BL absolute, which packs better;
// this makes them relative again.
#pragma once

#include "boot/xz/io.h"
#include "boot/xz/lzma2.h"

struct branch_filter_state {
    uint32_t type;
    xz_result result; // the LZMA2 decoder's last
    bool single_call_mode;
    uint32_t position; // in the block, of the next byte to examine
};

// Starts a block; unsupported_options for any filter but the ARM one.
xz_result branch_filter_reset(branch_filter_state& filter, uint8_t id);

// Decodes a block through LZMA2 and, once it is complete, converts it in place.
xz_result branch_filter_run(branch_filter_state& filter, lzma2_decoder& lzma2, xz_io_buffers& io);

// Converts the whole words of a buffer and returns how many bytes that was.
uint32_t arm_branch_filter(const branch_filter_state& filter, uint8_t* buffer, uint32_t size);

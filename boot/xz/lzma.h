// LZMA as LZMA2 uses it: sizes known beforehand, no end marker, the output as the dictionary.
#pragma once

#include "boot/xz/io.h"
#include "boot/xz/lzma2_decoder.h"

// Decodes whole symbols until the window's limit is reached or the input's is passed, reading at
// most lzma_input_reserve bytes from that limit on. False if a match has an impossible distance.
[[nodiscard]] bool lzma_decode_main(lzma2_decoder& decoder);

// Forgets the probabilities, the distances and the state; the window and the properties stay.
void lzma_state_reset(lzma2_decoder& decoder);

void range_decoder_reset(range_decoder& rc);

// Starts an empty dictionary at the current output position.
void window_reset(lzma2_decoder& decoder, const xz_io_buffers& io);

// LZMA2: the chunks of one block, each stored as it is or packed with LZMA.
#pragma once

#include "boot/xz/io.h"
#include "boot/xz/lzma2_decoder.h"

// Starts a block; unsupported_options for a dictionary above 3 GiB.
xz_result lzma2_decoder_reset(lzma2_decoder& decoder, uint8_t dictionary_byte);

// Decodes up to the end byte (end_of_stream), or as far as input and room allow (in_progress).
xz_result lzma2_decode_chunks(lzma2_decoder& decoder, xz_io_buffers& io);

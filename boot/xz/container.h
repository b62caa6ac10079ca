// The .xz container: one stream, checked by CRC32 or not at all, whose blocks hold LZMA2 with or
// without the ARM branch filter. The whole stream is decoded in one call.
#pragma once

#include "boot/xz/io.h"

struct xz_decoder;

// Takes about 29 KiB from the unpack heap; null if that is not to be had.
[[nodiscard]] xz_decoder* xz_decoder_create();

// On end_of_stream the positions stand behind the stream and its output. On any other result,
// never in_progress, they are as they were.
xz_result xz_decoder_run(xz_decoder& decoder, xz_io_buffers& io);

void xz_decoder_release(xz_decoder* decoder);

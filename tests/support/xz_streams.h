// XZ streams, from the real encoder or built by hand, and both decoders to try them on.
#pragma once

#include "boot/xz/io.h"
#include "tests/support/system.h"

#include <optional>

struct encoder_settings {
    uint32_t lc = 3;
    uint32_t lp = 0;
    uint32_t pb = 2;
    uint32_t dictionary_size = 1 << 16;
    bool branch_filter = false;
    bool crc32 = true;
    size_t block_size = 0; // if not 0, several blocks, with their sizes declared
    size_t chunk_size = 0; // if not 0, an LZMA2 chunk ends after every so many bytes
    blob history = {};     // what the encoder may take to lie before the data
};

blob encode_xz(const blob& data, const encoder_settings& settings = {});
// Chunks and the end byte, without a container.
blob encode_lzma2(const blob& data, const encoder_settings& settings = {});
// The packed data of one chunk, but ending in the end marker that LZMA2 does not have.
blob encode_lzma_with_end_marker(const blob& data);

blob crc32_field(std::span<const uint8_t> covered);
blob multibyte(uint64_t value);
blob stored_chunk(uint8_t control, const blob& data);
blob lzma_chunk(uint8_t control, size_t unpacked_size, const blob& properties, const blob& packed);

// A stream of one block. It is sound as long as only the first two members are set.
struct stream_parts {
    blob lzma2;
    blob data;
    blob flags = {0, 1};
    blob block_header = {0x00, 0x21, 1, 20}; // between the size byte and the padding
    uint8_t block_padding = 0;
    std::optional<blob> index = {}; // the count and the records
    uint8_t index_padding = 0;
    uint32_t backward_size_error = 0;
    std::optional<blob> footer_flags = {};

    [[nodiscard]] blob build() const;
};

struct unpacked {
    xz_result result;
    blob output; // the whole buffer
    xz_io_buffers io;
};

// Builds the CRC table and starts an empty unpack heap in the given memory.
void use_heap(std::span<uint8_t> memory);

// Both work on buffers of exactly the sizes given, for the sanitizer to guard.
unpacked run_korva(const blob& stream, size_t output_size);
std::optional<blob> run_liblzma(const blob& stream, size_t output_size);

// What liblzma makes of bare LZMA2 data, as far as it gets.
struct lzma2_output {
    bool complete;
    blob data;
};
lzma2_output run_liblzma_on_lzma2(const blob& lzma2, uint32_t dictionary_size, size_t output_size);

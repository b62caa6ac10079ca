// Walks a stream from header to footer, one function for each part of it. Such a function sets
// the next state and returns in_progress, or ends the run with any other result.

#include "boot/xz/container.h"

#include "boot/heap.h"
#include "boot/xz/branch_filter.h"
#include "boot/xz/crc32.h"
#include "boot/xz/lzma2.h"
#include "runtime/bytes.h"

#include <string.h>

#include <algorithm>

using enum xz_result;

namespace {

constexpr uint8_t header_magic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
constexpr uint8_t footer_magic[] = {'Y', 'Z'};
constexpr uint32_t header_and_footer_size = 12;
constexpr uint32_t largest_block_header = 1024;
constexpr uint32_t crc32_size = 4;
constexpr uint32_t check_crc32 = 1;
constexpr uint8_t index_indicator = 0;
constexpr uint8_t lzma2_filter_id = 0x21;
constexpr uint64_t size_not_declared = UINT64_MAX;

// Block header flags
constexpr uint8_t has_two_filters = 0x01;
constexpr uint8_t unsupported_flags = 0x3e;
constexpr uint8_t has_compressed_size = 0x40;
constexpr uint8_t has_uncompressed_size = 0x80;

} // namespace

enum class stream_state {
    stream_header,
    block_start,
    block_header,
    block_data,
    block_padding,
    block_check,
    index,
    index_padding,
    index_crc32,
    stream_footer,
};

enum class index_field { record_count, unpadded_size, uncompressed_size };

// Stands in for the list of all blocks' sizes, so that any number of them fits.
struct size_summary {
    uint64_t unpadded;
    uint64_t uncompressed;
    uint32_t hash;
};
constexpr size_t size_summary_bytes = offsetof(size_summary, hash) + sizeof(uint32_t); // no padding

struct xz_decoder {
    stream_state state;
    uint32_t field_position; // in bits, within an integer or a CRC32 field
    uint64_t integer;
    uint32_t start_of_input;
    uint32_t start_of_output;
    uint32_t running_crc32;
    uint32_t check_type;

    uint32_t header_size;
    uint64_t declared_compressed_size;
    uint64_t declared_uncompressed_size;
    uint64_t block_compressed;
    uint64_t block_uncompressed;
    uint64_t block_count;
    size_summary block_sizes;

    index_field index_part;
    uint64_t index_size;
    uint64_t records_left;
    size_summary index_sizes;

    uint32_t header_buffer_position;
    uint32_t header_buffer_size;
    uint8_t header_buffer[largest_block_header];

    lzma2_decoder* lzma2;
    branch_filter_state* branch_filter;
    bool branch_filter_active;
};

// The heap aligns to 4 bytes only, so each record has to leave the next one aligned.
static_assert((sizeof(xz_decoder) + sizeof(branch_filter_state)) % alignof(lzma2_decoder) == 0);

namespace {

// All input was there from the start, so a want of it means that the stream is cut short.
constexpr xz_result cut_short = corrupt_data;

// Everything before the header buffer starts at zero, the state and the index part included.
void reset(xz_decoder& xz)
{
    memset(&xz, 0, offsetof(xz_decoder, header_buffer));
    xz.header_buffer_size = header_and_footer_size;
}

xz_result go_to(xz_decoder& xz, stream_state next)
{
    xz.state = next;
    return in_progress;
}

bool crc32_matches(const uint8_t* bytes, uint32_t size, const uint8_t* stored_crc)
{
    return xz_crc32_update(0, {bytes, size}) == load_le32(stored_crc);
}

void update_record_hash(size_summary& sizes)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&sizes);
    sizes.hash = xz_crc32_update(sizes.hash, {bytes, size_summary_bytes});
}

// Reads into xz.integer; end_of_stream says that it is complete.
xz_result xz_decode_multibyte_integer(xz_decoder& xz, const uint8_t* bytes, uint32_t& position,
                                      uint32_t size)
{
    if (xz.field_position == 0)
        xz.integer = 0;

    while (position < size) {
        const uint8_t byte = bytes[position++];
        xz.integer |= uint64_t{byte & 0x7fU} << xz.field_position;
        if ((byte & 0x80) == 0) {
            const bool needlessly_long = byte == 0 && xz.field_position != 0;
            xz.field_position = 0;
            return needlessly_long ? corrupt_data : end_of_stream;
        }
        xz.field_position += 7;
        if (xz.field_position == 63)
            return corrupt_data;
    }
    return in_progress;
}

bool xz_fill_temp_buffer(xz_decoder& xz, xz_io_buffers& io)
{
    const uint32_t count =
        std::min(input_left(io), xz.header_buffer_size - xz.header_buffer_position);
    // Through a span, whose bounds the host tests check: no sanitizer sees inside a record.
    const std::span part = std::span(xz.header_buffer).subspan(xz.header_buffer_position, count);
    std::copy_n(io.input + io.input_position, count, part.data());
    io.input_position += count;
    xz.header_buffer_position += count;
    if (xz.header_buffer_position != xz.header_buffer_size)
        return false;
    xz.header_buffer_position = 0;
    return true;
}

void xz_index_update(xz_decoder& xz, const xz_io_buffers& io)
{
    const uint32_t used = io.input_position - xz.start_of_input;
    xz.index_size += used;
    xz.running_crc32 = xz_crc32_update(xz.running_crc32, {io.input + xz.start_of_input, used});
}

bool take_expected_byte(xz_io_buffers& io, uint8_t expected)
{
    return input_left(io) != 0 && take_byte(io) == expected;
}

bool take_crc32_field(xz_decoder& xz, xz_io_buffers& io)
{
    for (; xz.field_position < 32; xz.field_position += 8) {
        if (!take_expected_byte(io, static_cast<uint8_t>(xz.running_crc32 >> xz.field_position)))
            return false;
    }
    xz.running_crc32 = 0;
    xz.field_position = 0;
    return true;
}

xz_result read_stream_header(xz_decoder& xz, xz_io_buffers& io)
{
    if (!xz_fill_temp_buffer(xz, io))
        return cut_short;

    const uint8_t* flags = xz.header_buffer + sizeof header_magic;
    if (memcmp(xz.header_buffer, header_magic, sizeof header_magic) != 0)
        return wrong_format;
    if (!crc32_matches(flags, 2, flags + 2))
        return corrupt_data;
    if (flags[0] != 0 || flags[1] > check_crc32)
        return unsupported_options;
    xz.check_type = flags[1];
    return go_to(xz, stream_state::block_start);
}

xz_result read_block_start(xz_decoder& xz, xz_io_buffers& io)
{
    if (input_left(io) == 0)
        return cut_short;

    const uint8_t first = io.input[io.input_position];
    if (first == index_indicator) {
        xz.start_of_input = io.input_position++;
        return go_to(xz, stream_state::index);
    }
    xz.header_size = xz.header_buffer_size = (first + 1U) * 4;
    xz.header_buffer_position = 0;
    return go_to(xz, stream_state::block_header);
}

bool take_declared_size(xz_decoder& xz, xz_io_buffers& header, bool present, uint64_t& size)
{
    size = size_not_declared;
    if (!present)
        return true;
    const xz_result result =
        xz_decode_multibyte_integer(xz, header.input, header.input_position, header.input_size);
    size = xz.integer;
    return result == end_of_stream;
}

// Each filter is its ID, the size of its properties, and those properties.
xz_result take_filter_chain(xz_decoder& xz, xz_io_buffers& header)
{
    if (xz.branch_filter_active) {
        if (input_left(header) < 2 ||
            branch_filter_reset(*xz.branch_filter, take_byte(header)) != in_progress ||
            take_byte(header) != 0)
            return unsupported_options;
    }

    if (input_left(header) < 2)
        return corrupt_data;
    const uint8_t id = take_byte(header);
    if (id != lzma2_filter_id || take_byte(header) != 1)
        return unsupported_options;
    if (input_left(header) == 0)
        return corrupt_data;
    return lzma2_decoder_reset(*xz.lzma2, take_byte(header));
}

xz_result read_block_header(xz_decoder& xz, xz_io_buffers& io)
{
    if (!xz_fill_temp_buffer(xz, io))
        return cut_short;

    const uint32_t size = xz.header_size - crc32_size;
    if (!crc32_matches(xz.header_buffer, size, xz.header_buffer + size))
        return corrupt_data;

    xz_io_buffers header = {xz.header_buffer, 1, size, nullptr, 0, 0};
    const uint8_t flags = take_byte(header);
    if (flags & unsupported_flags)
        return unsupported_options;
    if (!take_declared_size(xz, header, flags & has_compressed_size, xz.declared_compressed_size) ||
        !take_declared_size(xz, header, flags & has_uncompressed_size,
                            xz.declared_uncompressed_size))
        return corrupt_data;

    xz.branch_filter_active = flags & has_two_filters;
    if (const xz_result result = take_filter_chain(xz, header); result != in_progress)
        return result;

    while (input_left(header) != 0) {
        if (take_byte(header) != 0)
            return unsupported_options;
    }
    xz.block_compressed = xz.block_uncompressed = 0;
    return go_to(xz, stream_state::block_data);
}

bool is_as_declared(uint64_t size, uint64_t declared)
{
    return declared == size_not_declared || size == declared;
}

xz_result read_block_data(xz_decoder& xz, xz_io_buffers& io)
{
    xz.start_of_input = io.input_position;
    xz.start_of_output = io.output_position;
    const xz_result result = xz.branch_filter_active
                                 ? branch_filter_run(*xz.branch_filter, *xz.lzma2, io)
                                 : lzma2_decode_chunks(*xz.lzma2, io);

    const uint32_t produced = io.output_position - xz.start_of_output;
    xz.block_compressed += io.input_position - xz.start_of_input;
    xz.block_uncompressed += produced;
    if (xz.block_compressed > xz.declared_compressed_size ||
        xz.block_uncompressed > xz.declared_uncompressed_size)
        return corrupt_data;
    if (result == in_progress)
        return input_left(io) == 0 ? cut_short : output_full;
    if (result != end_of_stream)
        return result;
    if (!is_as_declared(xz.block_compressed, xz.declared_compressed_size) ||
        !is_as_declared(xz.block_uncompressed, xz.declared_uncompressed_size))
        return corrupt_data;

    xz.block_sizes.unpadded += xz.header_size + xz.block_compressed;
    xz.block_sizes.uncompressed += xz.block_uncompressed;
    if (xz.check_type == check_crc32) {
        xz.running_crc32 =
            xz_crc32_update(xz.running_crc32, {io.output + xz.start_of_output, produced});
        xz.block_sizes.unpadded += crc32_size;
    }
    update_record_hash(xz.block_sizes);
    ++xz.block_count;
    return go_to(xz, stream_state::block_padding);
}

xz_result read_block_padding(xz_decoder& xz, xz_io_buffers& io)
{
    for (; xz.block_compressed % 4 != 0; ++xz.block_compressed) {
        if (!take_expected_byte(io, 0))
            return corrupt_data;
    }
    return go_to(xz, stream_state::block_check);
}

xz_result read_block_check(xz_decoder& xz, xz_io_buffers& io)
{
    if (xz.check_type == check_crc32 && !take_crc32_field(xz, io))
        return corrupt_data;
    return go_to(xz, stream_state::block_start);
}

xz_result read_index(xz_decoder& xz, xz_io_buffers& io)
{
    do {
        if (xz_decode_multibyte_integer(xz, io.input, io.input_position, io.input_size) !=
            end_of_stream)
            return corrupt_data;

        switch (xz.index_part) {
        case index_field::record_count:
            xz.records_left = xz.integer;
            if (xz.records_left != xz.block_count)
                return corrupt_data;
            xz.index_part = index_field::unpadded_size;
            break;
        case index_field::unpadded_size:
            xz.index_sizes.unpadded += xz.integer;
            xz.index_part = index_field::uncompressed_size;
            break;
        case index_field::uncompressed_size:
            xz.index_sizes.uncompressed += xz.integer;
            update_record_hash(xz.index_sizes);
            --xz.records_left;
            xz.index_part = index_field::unpadded_size;
            break;
        }
    } while (xz.records_left != 0);
    return go_to(xz, stream_state::index_padding);
}

xz_result read_index_padding(xz_decoder& xz, xz_io_buffers& io)
{
    while ((xz.index_size + io.input_position - xz.start_of_input) % 4 != 0) {
        if (!take_expected_byte(io, 0))
            return corrupt_data;
    }
    xz_index_update(xz, io);
    if (memcmp(&xz.index_sizes, &xz.block_sizes, size_summary_bytes) != 0)
        return corrupt_data;
    return go_to(xz, stream_state::index_crc32);
}

xz_result read_index_crc32(xz_decoder& xz, xz_io_buffers& io)
{
    if (!take_crc32_field(xz, io))
        return corrupt_data;
    xz.header_buffer_size = header_and_footer_size;
    return go_to(xz, stream_state::stream_footer);
}

xz_result read_stream_footer(xz_decoder& xz, xz_io_buffers& io)
{
    if (!xz_fill_temp_buffer(xz, io))
        return cut_short;

    const uint8_t* backward_size = xz.header_buffer + crc32_size;
    const uint8_t* flags = backward_size + 4;
    const uint8_t* magic = flags + 2;
    const bool sound = memcmp(magic, footer_magic, sizeof footer_magic) == 0 &&
                       crc32_matches(backward_size, 6, xz.header_buffer) &&
                       load_le32(backward_size) == xz.index_size / 4 && flags[0] == 0 &&
                       flags[1] == xz.check_type;
    return sound ? end_of_stream : corrupt_data;
}

xz_result read_next_part(xz_decoder& xz, xz_io_buffers& io)
{
    switch (xz.state) {
    case stream_state::stream_header:
        return read_stream_header(xz, io);
    case stream_state::block_start:
        return read_block_start(xz, io);
    case stream_state::block_header:
        return read_block_header(xz, io);
    case stream_state::block_data:
        return read_block_data(xz, io);
    case stream_state::block_padding:
        return read_block_padding(xz, io);
    case stream_state::block_check:
        return read_block_check(xz, io);
    case stream_state::index:
        return read_index(xz, io);
    case stream_state::index_padding:
        return read_index_padding(xz, io);
    case stream_state::index_crc32:
        return read_index_crc32(xz, io);
    case stream_state::stream_footer:
        return read_stream_footer(xz, io);
    }
    __builtin_unreachable();
}

template <typename T>
T* allocate()
{
    return static_cast<T*>(heap_alloc(sizeof(T)));
}

} // namespace

xz_decoder* xz_decoder_create()
{
    auto* xz = allocate<xz_decoder>();
    if (!xz)
        return nullptr;

    xz->branch_filter = allocate<branch_filter_state>();
    xz->lzma2 = xz->branch_filter ? allocate<lzma2_decoder>() : nullptr;
    if (!xz->lzma2) {
        if (xz->branch_filter)
            heap_free(xz->branch_filter);
        heap_free(xz);
        return nullptr;
    }

    xz->branch_filter->single_call_mode = true;
    xz->lzma2->mode = decoder_mode::single_call;
    reset(*xz);
    return xz;
}

xz_result xz_decoder_run(xz_decoder& decoder, xz_io_buffers& io)
{
    const uint32_t input_start = io.input_position;
    const uint32_t output_start = io.output_position;
    reset(decoder);
    decoder.start_of_input = input_start;

    xz_result result = in_progress;
    while (result == in_progress)
        result = read_next_part(decoder, io);

    if (result != end_of_stream) {
        io.input_position = input_start;
        io.output_position = output_start;
    }
    return result;
}

void xz_decoder_release(xz_decoder* decoder)
{
    heap_free(decoder->lzma2);
    heap_free(decoder->branch_filter);
    heap_free(decoder);
}

// liblzma is the encoder, the CRC of hand-built streams, and the second opinion.

#include "tests/support/xz_streams.h"

#include "boot/global_addresses.h"
#include "boot/xz/container.h"
#include "runtime/bytes.h"

#include <lzma.h>

#include <memory>

namespace {

// Produces XZ and LZMA2 bytes, either through liblzma or field by field, and decodes them with
// xz_decoder or liblzma. Both encoding paths and the bare LZMA2 decoder take their options from a
// filter_chain. Hand-built streams come from the chunk helpers, whose output goes into
// stream_parts and is framed by build. The xz_decoder run depends on global state, the CRC table
// and the heap addresses, which use_heap must set before a decoder is created.
struct filter_chain {
    lzma_options_lzma options = {};
    // Holds a pointer to options in this same object, so a copied chain would still point into the
    // one it came from.
    std::vector<lzma_filter> filters;

    explicit filter_chain(const encoder_settings& settings, lzma_vli id = LZMA_FILTER_LZMA2)
    {
        // The preset fills every field, so it must come before the settings that override some of
        // them.
        lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT);
        options.lc = settings.lc;
        options.lp = settings.lp;
        options.pb = settings.pb;
        options.dict_size = settings.dictionary_size;
        // Only the pointer is kept, so the history must outlive the encoding.
        options.preset_dict = settings.history.data();
        options.preset_dict_size = static_cast<uint32_t>(settings.history.size());
        if (settings.branch_filter)
            filters.push_back({LZMA_FILTER_ARM, nullptr});
        filters.push_back({id, &options});
        filters.push_back({LZMA_VLI_UNKNOWN, nullptr});
    }
};

void require(bool done)
{
    if (!done)
        throw std::runtime_error("liblzma failed");
}

blob encode_raw(const blob& data, const encoder_settings& settings, lzma_vli id)
{
    const filter_chain chain(settings, id);
    lzma_stream stream = LZMA_STREAM_INIT;
    require(lzma_raw_encoder(&stream, chain.filters.data()) == LZMA_OK);

    // The whole output must fit, as a full buffer makes lzma_code return something other than
    // LZMA_STREAM_END, and require throws. The constant leaves room for the framing of tiny or
    // empty input.
    blob packed(2 * data.size() + 1024);
    stream.next_in = data.data();
    stream.next_out = packed.data();
    stream.avail_out = packed.size();
    for (bool last = false; !last;) {
        // total_in counts what earlier rounds consumed. With 10 bytes and a chunk_size of 4, the
        // rounds take 4, 4 and 2, and only the last one finishes the stream. Empty data finishes
        // in the first round.
        const size_t left = data.size() - stream.total_in;
        last = settings.chunk_size == 0 || left <= settings.chunk_size;
        stream.avail_in = last ? left : settings.chunk_size;
        require(lzma_code(&stream, last ? LZMA_FINISH : LZMA_SYNC_FLUSH) == LZMA_STREAM_END);
    }
    packed.resize(stream.total_out);
    lzma_end(&stream);
    return packed;
}

blob with_crc32(const blob& covered)
{
    return covered + crc32_field(covered);
}

blob padded(blob part, uint8_t filler)
{
    part.resize(align_up<size_t>(part.size(), 4), filler);
    return part;
}

// Big-endian, low 16 bits only: 1 gives 00 00 and 65536 gives FF FF. A size of 0 wraps to FF FF as
// well.
blob size_less_one(size_t size)
{
    return {static_cast<uint8_t>((size - 1) >> 8), static_cast<uint8_t>(size - 1)};
}

} // namespace

blob encode_xz(const blob& data, const encoder_settings& settings)
{
    const filter_chain chain(settings);
    lzma_mt blocks = {};
    blocks.threads = 1;
    blocks.block_size = settings.block_size;
    blocks.filters = chain.filters.data();
    blocks.check = settings.crc32 ? LZMA_CHECK_CRC32 : LZMA_CHECK_NONE;

    // Only the threaded encoder declares sizes.
    lzma_stream stream = LZMA_STREAM_INIT;
    require((settings.block_size != 0
                 ? lzma_stream_encoder_mt(&stream, &blocks)
                 : lzma_stream_encoder(&stream, blocks.filters, blocks.check)) == LZMA_OK);

    blob packed(2 * data.size() + 1024);
    stream.next_in = data.data();
    stream.avail_in = data.size();
    stream.next_out = packed.data();
    stream.avail_out = packed.size();
    require(lzma_code(&stream, LZMA_FINISH) == LZMA_STREAM_END);
    packed.resize(stream.total_out);
    lzma_end(&stream);
    return packed;
}

blob encode_lzma2(const blob& data, const encoder_settings& settings)
{
    return encode_raw(data, settings, LZMA_FILTER_LZMA2);
}

// Raw LZMA1 has no size field, so the encoder closes with a marker. The default settings apply, so
// a chunk around this data needs properties for lc 3, lp 0, pb 2, which is the byte 0x5D.
blob encode_lzma_with_end_marker(const blob& data)
{
    return encode_raw(data, {}, LZMA_FILTER_LZMA1);
}

blob crc32_field(std::span<const uint8_t> covered)
{
    return little_endian(lzma_crc32(covered.data(), covered.size(), 0), 4);
}

// Seven bits a byte, lowest first, with the top bit set on all but the last: 300 becomes AC 02,
// and 0 is a single 00.
blob multibyte(uint64_t value)
{
    blob field;
    for (; value >= 0x80; value >>= 7)
        field.push_back(static_cast<uint8_t>(value | 0x80));
    field.push_back(static_cast<uint8_t>(value));
    return field;
}

blob stored_chunk(uint8_t control, const blob& data)
{
    return blob{control} + size_less_one(data.size()) + data;
}

blob lzma_chunk(uint8_t control, size_t unpacked_size, const blob& properties, const blob& packed)
{
    // Bits 16 and up of the size less one go into the low bits of control. For 100000 that is
    // 0x1869F, so control gains 1 and the next two bytes are 86 9F.
    return blob{static_cast<uint8_t>(control | (unpacked_size - 1) >> 16)} +
           size_less_one(unpacked_size) + size_less_one(packed.size()) + properties + packed;
}

blob stream_parts::build() const
{
    // The leading 0 holds the place of the size byte, which must be set before the CRC that covers
    // it. The default block_header makes 5 bytes, padded to 8, so the size byte is 2 and the
    // header with its CRC takes 12.
    blob header = padded(blob{0} + block_header, 0);
    header[0] = static_cast<uint8_t>(header.size() / 4);
    header = with_crc32(header);

    const blob check = flags[1] == 1 ? crc32_field(data) : blob();
    // The size recorded for the block leaves out its padding, so lzma2 is counted here as it
    // stands.
    const blob records = index.value_or(
        blob{1} + multibyte(header.size() + lzma2.size() + check.size()) + multibyte(data.size()));
    const blob whole_index = with_crc32(padded(blob{0} + records, index_padding));
    // The footer stores the index size in 4-byte units less one, so an index of 8 bytes gives 1.
    // Unlike the other parts, the footer has its CRC in front.
    const blob footer = little_endian(whole_index.size() / 4 - 1 + backward_size_error, 4) +
                        footer_flags.value_or(flags);

    return blob{0xfd, '7', 'z', 'X', 'Z', 0} + with_crc32(flags) + header +
           padded(lzma2, block_padding) + check + whole_index + crc32_field(footer) + footer +
           blob{'Y', 'Z'};
}

void use_heap(std::span<uint8_t> memory)
{
    build_crc32_table(crc32_table);
    // A nonzero fill keeps code that reads memory it never set from finding zeros there.
    std::fill(memory.begin(), memory.end(), 0xa5);
    *global_address_table.heap_start = address_of(memory.data());
    *global_address_table.heap_end = address_of(memory.data()) + memory.size();
    *global_address_table.allocation_pointer = 0;
    *global_address_table.allocation_count = 0;
}

unpacked run_korva(const blob& stream, size_t output_size)
{
    // The global heap addresses still point here after the return, so another decoder needs
    // use_heap again.
    blob heap(0x10000);
    use_heap(heap);

    const auto input = std::make_unique<uint8_t[]>(stream.size());
    const auto output = std::make_unique<uint8_t[]>(output_size);
    std::copy(stream.begin(), stream.end(), input.get());
    xz_io_buffers io = {input.get(),  0, static_cast<uint32_t>(stream.size()),
                        output.get(), 0, static_cast<uint32_t>(output_size)};

    xz_decoder* decoder = xz_decoder_create();
    const xz_result result = xz_decoder_run(*decoder, io);
    xz_decoder_release(decoder);
    // The output is copied before its buffer is freed. In the returned io only the positions and
    // sizes remain usable.
    return {result, {output.get(), output.get() + output_size}, io};
}

std::optional<blob> run_liblzma(const blob& stream, size_t output_size)
{
    blob output(output_size + 1);
    uint64_t memory_limit = 64 << 20;
    size_t read = 0;
    size_t written = 0;
    // The decoder is told of output_size bytes, not of the extra one, so longer output fails.
    // Bytes after the stream do not, since read is not checked.
    if (lzma_stream_buffer_decode(&memory_limit, 0, nullptr, stream.data(), &read, stream.size(),
                                  output.data(), &written, output_size) != LZMA_OK)
        return {};
    output.resize(written);
    return output;
}

lzma2_output run_liblzma_on_lzma2(const blob& lzma2, uint32_t dictionary_size, size_t output_size)
{
    const filter_chain chain({.dictionary_size = dictionary_size});
    lzma_stream stream = LZMA_STREAM_INIT;
    require(lzma_raw_decoder(&stream, chain.filters.data()) == LZMA_OK);

    blob output(output_size);
    stream.next_in = lzma2.data();
    stream.avail_in = lzma2.size();
    stream.next_out = output.data();
    stream.avail_out = output.size();
    // Bad or truncated data only clears complete, and the bytes decoded so far are kept. A failed
    // setup throws instead.
    const bool complete = lzma_code(&stream, LZMA_FINISH) == LZMA_STREAM_END;
    output.resize(stream.total_out);
    lzma_end(&stream);
    return {complete, output};
}

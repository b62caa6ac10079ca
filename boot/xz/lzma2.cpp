// Frames the chunks, makes the resets that they ask for, and feeds the LZMA decoder in such a way
// that it never has to look for the end of its input.

#include "boot/xz/lzma2.h"

#include "boot/xz/lzma.h"

#include <string.h>

#include <algorithm>

using enum xz_result;

namespace {

// Byte 39 gives 3 << 30, or 3 GiB. For 40 the formula in lzma2_decoder_reset would shift 2 by 31,
// which no longer fits in 32 bits.
constexpr uint8_t largest_dictionary_byte = 39;

// Control bytes. Each kind of LZMA chunk also makes the resets of the kinds before it.
constexpr uint8_t end_byte = 0x00;
constexpr uint8_t stored_with_dictionary_reset = 0x01;
constexpr uint8_t stored = 0x02;
// The low five bits of an LZMA control byte belong to the unpacked size, so the kinds lie 0x20
// apart and are compared with >=, not ==.
constexpr uint8_t lzma_chunk = 0x80;
constexpr uint8_t lzma_with_state_reset = 0xa0;
constexpr uint8_t lzma_with_properties = 0xc0;
constexpr uint8_t lzma_with_dictionary_reset = 0xe0;

uint32_t room_left(const lzma_window& window, const xz_io_buffers& io)
{
    return std::min(output_left(io), window.room - window.pos);
}

bool begin_chunk(lzma2_decoder& decoder, const xz_io_buffers& io, uint8_t control)
{
    if (control == stored_with_dictionary_reset || control >= lzma_with_dictionary_reset) {
        window_reset(decoder, io);
        decoder.need_dictionary_reset = false;
        decoder.need_properties = true;
    }
    if (decoder.need_dictionary_reset)
        return false;

    // A stored chunk has one size only, which is counted in packed_left. Control bytes 0x03 to
    // 0x7f come here too and are refused.
    if (control < lzma_chunk) {
        decoder.chunk_step = lzma2_step::packed_size_high;
        decoder.after_sizes_step = lzma2_step::uncompressed_data;
        return control <= stored;
    }

    // Bits 16 to 20 of the size less one; two more bytes and a final + 1 complete it. 0xe1, 0x00,
    // 0x00 gives 0x10000 + 1 = 65537, and the largest size is 2 MiB.
    decoder.unpacked_left = (control & 0x1fU) << 16;
    decoder.chunk_step = lzma2_step::unpacked_size_high;
    if (control >= lzma_with_properties) {
        decoder.need_properties = false;
        decoder.after_sizes_step = lzma2_step::properties;
        return true;
    }
    if (decoder.need_properties)
        return false;
    decoder.after_sizes_step = lzma2_step::range_decoder_start;
    // Below 0xa0 the probabilities and distances carry on; the range decoder was already made
    // ready when the last LZMA chunk ended.
    if (control >= lzma_with_state_reset)
        lzma_state_reset(decoder);
    return true;
}

// The byte is (pb * 5 + lp) * 9 + lc. ARMv4 cannot divide, and the quotients are small.
bool set_properties(lzma2_decoder& decoder, uint32_t properties)
{
    // Division by repeated subtraction: 0x5d is 93, and 93 less 45 twice is 3, so pb = 2, lp = 0
    // and lc = 3.
    uint32_t pb = 0;
    uint32_t lp = 0;
    uint32_t lc = properties;
    for (; lc >= 5 * 9; lc -= 5 * 9)
        ++pb;
    for (; lc >= 9; lc -= 9)
        ++lp;
    // Keeps the lookups inside their tables: pb up to 4 gives at most 16 position states, and lc +
    // lp up to 4 at most 16 literal coders.
    if (pb > 4 || lc + lp > 4)
        return false;

    decoder.lzma.lc = lc;
    decoder.lzma.lp_mask = (1U << lp) - 1;
    decoder.lzma.pb_mask = (1U << pb) - 1;
    lzma_state_reset(decoder);
    return true;
}

void take_start_byte(lzma2_decoder& decoder, uint8_t byte)
{
    decoder.rc.code = decoder.rc.code << 8 | byte;
    // packed_left drops by all five at once, so the size check before each start byte sees the
    // same value.
    if (--decoder.rc.init_remaining == 0) {
        decoder.packed_left -= range_decoder_start_bytes;
        decoder.chunk_step = lzma2_step::lzma_data;
    }
}

bool decode_from(lzma2_decoder& decoder, const uint8_t* input, uint32_t position, uint32_t limit)
{
    decoder.rc.input = input;
    decoder.rc.input_pos = position;
    decoder.rc.input_limit = limit;
    return lzma_decode_main(decoder);
}

// Decodes what was carried over, topped up from the input.
bool feed_from_carry(lzma2_decoder& decoder, xz_io_buffers& io)
{
    auto& [carry_size, carry] = decoder.tail;
    // At most 42 bytes are held, which leaves 21 of the 63 in carry for zeros. The subtraction
    // cannot wrap, because carried bytes belong to this chunk and are still counted in
    // packed_left.
    const uint32_t added = std::min(
        std::min(2 * lzma_input_reserve, decoder.packed_left) - carry_size, input_left(io));
    const uint32_t held = carry_size + added;
    memcpy(carry + carry_size, io.input + io.input_position, added);

    uint32_t limit = held;
    // The rest of the chunk is here, so a symbol may begin as late as its end. The zeros feed
    // reads beyond that, and the check of input_pos below refuses a chunk that used them.
    if (held == decoder.packed_left) {
        memset(carry + held, 0, sizeof carry - held);
    } else if (held >= lzma_input_reserve) {
        // A symbol begun at this limit still ends within the bytes held.
        limit -= lzma_input_reserve;
    } else {
        carry_size = held;
        io.input_position += added;
        return true;
    }

    if (!decode_from(decoder, carry, 0, limit) || decoder.rc.input_pos > held)
        return false;

    const uint32_t used = decoder.rc.input_pos;
    decoder.packed_left -= used;
    // Added bytes leave the input only when used. With 10 carried, 32 added and 25 used, the input
    // moves by 15; with 6 used, 4 stay carried and the input does not move.
    if (used < carry_size) {
        carry_size -= used;
        memmove(carry, carry + used, carry_size);
    } else {
        io.input_position += used - carry_size;
        carry_size = 0;
    }
    return true;
}

// In a whole stream enough bytes follow every chunk, so this is the way that all data take.
bool feed_from_input(lzma2_decoder& decoder, xz_io_buffers& io)
{
    // Needs at least lzma_input_reserve bytes of input, or the subtraction wraps.
    const uint32_t reach = std::min(decoder.packed_left, input_left(io) - lzma_input_reserve);
    if (!decode_from(decoder, io.input, io.input_position, io.input_position + reach))
        return false;

    const uint32_t used = decoder.rc.input_pos - io.input_position;
    // A symbol near the end can read on into the bytes after the chunk, which shows only here.
    if (used > decoder.packed_left)
        return false;
    decoder.packed_left -= used;
    io.input_position += used;
    return true;
}

bool feed_lzma(lzma2_decoder& decoder, xz_io_buffers& io)
{
    auto& [carry_size, carry] = decoder.tail;
    // With packed_left at 0 the range decoder may still owe symbols; they are decoded with zeros
    // as input.
    if (carry_size > 0 || decoder.packed_left == 0) {
        if (!feed_from_carry(decoder, io))
            return false;
        if (carry_size > 0)
            return true;
    }
    if (input_left(io) >= lzma_input_reserve && !feed_from_input(decoder, io))
        return false;
    if (input_left(io) < lzma_input_reserve) {
        // Stops at packed_left so that the next chunk's bytes stay in the input.
        carry_size = std::min(input_left(io), decoder.packed_left);
        memcpy(carry, io.input + io.input_position, carry_size);
        io.input_position += carry_size;
    }
    return true;
}

// Moves on to the next control byte if the chunk could be completed.
bool decode_lzma_data(lzma2_decoder& decoder, xz_io_buffers& io)
{
    lzma_window& window = decoder.window;
    // Goes round again while there is input, or when the carry holds the whole rest of the chunk
    // and can finish it without any.
    do {
        // Also bounded by the chunk's own size, so a match that runs past it shows up as a
        // pending_len at the end.
        window.limit = window.pos + std::min(room_left(window, io), decoder.unpacked_left);
        if (!feed_lzma(decoder, io))
            return false;

        const uint32_t produced = window.pos - window.flushed;
        window.flushed = window.pos;
        io.output_position += produced;
        decoder.unpacked_left -= produced;

        if (decoder.unpacked_left == 0) {
            // lzma_decode_main normalises once more after the last symbol, so a byte still due has
            // been counted by now. The chunk must then have used its input exactly, with nothing
            // left in the code.
            if (decoder.packed_left != 0 || decoder.lzma.pending_len != 0 || decoder.rc.code != 0)
                return false;
            range_decoder_reset(decoder.rc);
            decoder.chunk_step = lzma2_step::control_byte;
            return true;
        }
    } while (output_left(io) != 0 &&
             (input_left(io) != 0 || decoder.tail.carry_size >= decoder.packed_left));
    return true;
}

// Moves on to the next control byte if the chunk could be completed.
void copy_uncompressed_data(lzma2_decoder& decoder, xz_io_buffers& io)
{
    lzma_window& window = decoder.window;
    const uint32_t count =
        std::min(room_left(window, io), std::min(input_left(io), decoder.packed_left));
    std::copy_n(io.input + io.input_position, count, window.window_base + window.pos);
    window.pos += count;
    window.written = window.flushed = window.pos;
    io.input_position += count;
    io.output_position += count;

    decoder.packed_left -= count;
    if (decoder.packed_left == 0)
        decoder.chunk_step = lzma2_step::control_byte;
}

} // namespace

xz_result lzma2_decoder_reset(lzma2_decoder& decoder, uint8_t dictionary_byte)
{
    if (dictionary_byte > largest_dictionary_byte)
        return unsupported_options;

    decoder.window.dict_size = (2U + (dictionary_byte & 1U)) << (dictionary_byte / 2 + 11);
    // lzma_state_reset does not clear this, so a new block has to.
    decoder.lzma.pending_len = 0;
    decoder.chunk_step = lzma2_step::control_byte;
    // need_properties can wait: the dictionary reset demanded here sets it.
    decoder.need_dictionary_reset = true;
    decoder.tail.carry_size = 0;
    return in_progress;
}

xz_result lzma2_decode_chunks(lzma2_decoder& decoder, xz_io_buffers& io)
{
    using enum lzma2_step;
    lzma2_step& step = decoder.chunk_step;

    // LZMA data may go on without input, from the carry or from what the range decoder still
    // holds.
    while (input_left(io) != 0 || step == lzma_data) {
        switch (step) {
        case control_byte: {
            const uint8_t control = take_byte(io);
            if (control == end_byte)
                return end_of_stream;
            if (!begin_chunk(decoder, io, control))
                return corrupt_data;
            break;
        }
        case unpacked_size_high:
            decoder.unpacked_left += uint32_t{take_byte(io)} << 8;
            step = unpacked_size_low;
            break;
        case unpacked_size_low:
            decoder.unpacked_left += take_byte(io) + 1U;
            step = packed_size_high;
            break;
        case packed_size_high:
            decoder.packed_left = uint32_t{take_byte(io)} << 8;
            step = packed_size_low;
            break;
        case packed_size_low:
            decoder.packed_left += take_byte(io) + 1U;
            step = decoder.after_sizes_step;
            break;
        case properties:
            if (!set_properties(decoder, take_byte(io)) ||
                decoder.packed_left < range_decoder_start_bytes)
                return corrupt_data;
            step = range_decoder_start;
            break;
        case range_decoder_start:
            if (decoder.packed_left < range_decoder_start_bytes)
                return corrupt_data;
            take_start_byte(decoder, take_byte(io));
            break;
        case lzma_data:
            if (!decode_lzma_data(decoder, io))
                return corrupt_data;
            // An unchanged step means that input or room ran out. Without this return the loop
            // could spin, as it does not ask for input in this step.
            if (step != control_byte)
                return in_progress;
            break;
        case uncompressed_data:
            copy_uncompressed_data(decoder, io);
            if (step != control_byte)
                return in_progress;
            break;
        }
    }
    return in_progress;
}

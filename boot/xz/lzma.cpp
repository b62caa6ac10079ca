// The LZMA symbol loop. Its helpers are all inlined and work on local copies of the state, since
// any byte written to the output could otherwise alias the record and force it to be read again.

#include "boot/xz/lzma.h"

#include "boot/xz/range_reader.h"

#include <algorithm>

namespace {

// States 0 to 6 follow a literal, the others a match of some kind.
constexpr uint32_t literal_states = 7;

constexpr uint32_t shortest_match = 2;
constexpr uint32_t first_middle_slot = 4;
constexpr uint32_t first_direct_slot = 14;
constexpr uint32_t align_bits = 4;

ALWAYS_INLINE uint32_t lzma_decode_length(range_reader& rc, length_coder& coder, uint32_t pos_state)
{
    if (!decode_bit(rc, coder.choice))
        return shortest_match + decode_tree<3>(rc, coder.low[pos_state]) - 8;
    if (!decode_bit(rc, coder.choice2))
        return shortest_match + 8 + decode_tree<3>(rc, coder.mid[pos_state]) - 8;
    return shortest_match + 16 + decode_tree<8>(rc, coder.high) - 256;
}

ALWAYS_INLINE uint32_t decode_distance(range_reader& rc, lzma_probabilities& model, uint32_t length)
{
    const uint32_t length_state = std::min(length - shortest_match, length_states - 1);
    const uint32_t slot = decode_tree<6>(rc, model.distance_slot[length_state]) - 64;
    if (slot < first_middle_slot)
        return slot;

    const uint32_t low_bits = slot / 2 - 1;
    uint32_t distance = (2 + slot % 2) << low_bits;
    if (slot < first_direct_slot) {
        probability* tree = model.distance_middle + distance - slot - 1;
        uint32_t node = 1;
        for (uint32_t bit = 1; bit != 1U << low_bits; bit *= 2) {
            if (decode_bit(rc, tree[node])) {
                node = 2 * node + 1;
                distance += bit;
            } else {
                node = 2 * node;
            }
        }
        return distance;
    }
    for (uint32_t bit = 1U << (low_bits - 1 - align_bits); bit != 0; bit /= 2) {
        normalise(rc);
        rc.range /= 2;
        const uint32_t lowered = rc.code - rc.range;
        if (static_cast<int32_t>(lowered) >= 0) {
            rc.code = lowered;
            distance += bit << align_bits;
        }
    }
    uint32_t node = 1;
#pragma GCC unroll 4
    for (uint32_t bit = 1; bit != 16; bit *= 2) {
        if (decode_bit(rc, model.distance_align[node])) {
            node = 2 * node + 1;
            distance += bit;
        } else {
            node = 2 * node;
        }
    }
    return distance;
}

ALWAYS_INLINE uint32_t decode_matched_literal(range_reader& rc, probability* coder, uint32_t match_byte)
{
    uint32_t node = 1;
    uint32_t offset = 0x100;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        match_byte <<= 1;
        const uint32_t match_bit = match_byte & offset;
        if (decode_bit(rc, coder[offset + match_bit + node])) {
            node = 2 * node + 1;
            offset = match_bit;
        } else {
            node = 2 * node;
            offset ^= match_bit;
        }
    }
    return node;
}

} // namespace

bool lzma_decode_main(lzma2_decoder& decoder)
{
    lzma_decoder_state& lzma = decoder.lzma;
    lzma_probabilities& model = lzma.probabilities;
    lzma_window& window = decoder.window;
    range_reader rc = {decoder.rc.range, decoder.rc.code, decoder.rc.input + decoder.rc.input_pos};
    const uint8_t* const input_limit = decoder.rc.input + decoder.rc.input_limit;
    uint8_t* const base = window.window_base;
    uint32_t pos = window.pos;
    uint32_t state = lzma.state;
    bool sound = true;

    while (pos < window.limit && rc.next <= input_limit) {
        const uint32_t pos_state = pos & lzma.pb_mask;
        if (!decode_bit(rc, model.is_match[state][pos_state])) {
            const uint32_t previous = pos ? base[pos - 1] : 0;
            probability* coder = model.literal[(previous >> (8 - lzma.lc)) + ((pos & lzma.lp_mask) << lzma.lc)];
            if (state < literal_states) {
                base[pos] = static_cast<uint8_t>(decode_tree<8>(rc, coder));
                state = state < 4 ? 0 : state - 3;
            } else {
                base[pos] = static_cast<uint8_t>(decode_matched_literal(rc, coder, base[pos - lzma.rep0 - 1]));
                state -= state < 10 ? 3 : 6;
            }
            ++pos;
            continue;
        }
        uint32_t length = 1;
        if (!decode_bit(rc, model.is_rep[state])) {
            state = state < literal_states ? 7 : 10;
            lzma.rep3 = lzma.rep2;
            lzma.rep2 = lzma.rep1;
            lzma.rep1 = lzma.rep0;
            length = lzma_decode_length(rc, model.match_length, pos_state);
            lzma.rep0 = decode_distance(rc, model, length);
        } else {
            bool is_short = false;
            if (!decode_bit(rc, model.is_rep_g0[state])) {
                is_short = !decode_bit(rc, model.is_rep0_long[state][pos_state]);
            } else {
                uint32_t d;
                if (!decode_bit(rc, model.is_rep_g1[state])) {
                    d = lzma.rep1;
                } else {
                    if (!decode_bit(rc, model.is_rep_g2[state])) {
                        d = lzma.rep2;
                    } else {
                        d = lzma.rep3;
                        lzma.rep3 = lzma.rep2;
                    }
                    lzma.rep2 = lzma.rep1;
                }
                lzma.rep1 = lzma.rep0;
                lzma.rep0 = d;
            }
            if (is_short) {
                state = state < literal_states ? 9 : 11;
            } else {
                state = state < literal_states ? 8 : 11;
                length = lzma_decode_length(rc, model.rep_length, pos_state);
            }
        }
        if (lzma.rep0 >= pos || lzma.rep0 >= window.dict_size) {
            sound = false;
            break;
        }
        uint32_t n = std::min(length, window.limit - pos);
        lzma.pending_len = length - n;
        uint8_t* to = base + pos;
        const uint8_t* from = to - lzma.rep0 - 1;
        pos += n;
        do
            *to++ = *from++;
        while (--n);
    }
    normalise(rc);
    decoder.rc.range = rc.range;
    decoder.rc.code = rc.code;
    decoder.rc.input_pos = static_cast<uint32_t>(rc.next - decoder.rc.input);
    window.pos = window.written = pos;
    lzma.state = state;
    return sound;
}

void lzma_state_reset(lzma2_decoder& decoder)
{
    lzma_decoder_state& lzma = decoder.lzma;
    lzma.state = 0;
    lzma.rep0 = lzma.rep1 = lzma.rep2 = lzma.rep3 = 0;
    std::fill_n(reinterpret_cast<probability*>(&lzma.probabilities),
                sizeof lzma.probabilities / sizeof(probability), certainty / 2);
    range_decoder_reset(decoder.rc);
}

void range_decoder_reset(range_decoder& rc)
{
    rc.range = UINT32_MAX;
    rc.code = 0;
    rc.init_remaining = range_decoder_start_bytes;
}

void window_reset(lzma2_decoder& decoder, const xz_io_buffers& io)
{
    lzma_window& window = decoder.window;
    window.window_base = io.output + io.output_position;
    window.room = output_left(io);
    window.flushed = window.pos = window.written = window.limit = 0;
}

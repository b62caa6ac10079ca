// The LZMA symbol loop. Everything is inlined into it, but each piece only once, so that the
// loop stays small enough for the instruction cache of an old processor.

#include "boot/xz/lzma.h"

#include "boot/xz/range_reader.h"

#include <stddef.h>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// The state remembers the kinds of the last few symbols. Those below literal_states follow a
// literal, the others a match.
constexpr uint32_t literal_states = 7;
constexpr uint8_t state_after_literal[lzma_states] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
constexpr uint32_t literal_then_match = 7;
constexpr uint32_t literal_then_rep = 8;
constexpr uint32_t literal_then_short_rep = 9;
constexpr uint32_t match_then_match = 10;
constexpr uint32_t match_then_rep = 11;

constexpr uint32_t shortest_match = 2;
constexpr uint32_t first_middle_slot = 4;
constexpr uint32_t first_direct_slot = 14;
constexpr uint32_t align_bits = 4;
constexpr uint32_t deepest_reverse_tree = 5;

// The value of a reverse bit tree is that of a plain one, mirrored.
ALWAYS_INLINE uint32_t mirror(uint32_t value, uint32_t bits)
{
    static constexpr auto mirrored = [] {
        std::array<uint8_t, 1 << deepest_reverse_tree> table = {};
        for (size_t i = 1; i < table.size(); ++i)
            table[i] = static_cast<uint8_t>((table[i / 2] + i % 2 * table.size()) / 2);
        return table;
    }();
    return mirrored[value << (deepest_reverse_tree - bits)];
}

// After a match, the byte that would have continued it guides the first bits of a literal: it
// chooses between two more trees until a bit differs from its own. Returns how many bits are left.
ALWAYS_INLINE uint32_t decode_guided_bits(range_reader& rc, probability* coder, uint32_t match_byte,
                                          uint32_t& node)
{
    uint32_t left = 8;
    do {
        if ((match_byte >> --left) % 2 != 0) {
            const bool bit = decode_bit(rc, coder[0x200 + node]);
            node = 2 * node + bit;
            if (!bit)
                break;
        } else {
            const bool bit = decode_bit(rc, coder[0x100 + node]);
            node = 2 * node + bit;
            if (bit)
                break;
        }
    } while (left != 0);
    return left;
}

ALWAYS_INLINE uint8_t decode_literal(range_reader& rc, lzma_decoder_state& lzma, uint32_t state,
                                     const uint8_t* window, uint32_t pos)
{
    const uint32_t previous = __builtin_expect(pos != 0, true) ? window[pos - 1] : 0;
    const uint32_t context = ((pos & lzma.lp_mask) << 8 | previous) << lzma.lc >> 8;
    probability* coder = lzma.probabilities.literal[context];

    uint32_t node = 1;
    uint32_t left = 8;
    if (state >= literal_states)
        left = decode_guided_bits(rc, coder, window[pos - lzma.rep0 - 1], node);

    tree_walk walk(coder, node);
    // clang-format off
    switch (left) { // NOLINTNEXTLINE(bugprone-branch-clone): one unrolled loop with eight ways in
    case 8: step_down(rc, walk); [[fallthrough]];
    case 7: step_down(rc, walk); [[fallthrough]];
    case 6: step_down(rc, walk); [[fallthrough]];
    case 5: step_down(rc, walk); [[fallthrough]];
    case 4: step_down(rc, walk); [[fallthrough]];
    case 3: step_down(rc, walk); [[fallthrough]];
    case 2: step_down(rc, walk); [[fallthrough]];
    case 1: step_down(rc, walk);
    }
    // clang-format on
    return static_cast<uint8_t>(walk.node());
}

ALWAYS_INLINE uint32_t lzma_decode_length(range_reader& rc, length_coder& coder, uint32_t pos_state)
{
    probability* tree = coder.low[pos_state];
    uint32_t first_length = shortest_match;
    if (decode_bit(rc, coder.choice)) {
        if (decode_bit(rc, coder.choice2))
            return shortest_match + 16 + decode_tree(rc, coder.high, 8);
        tree = coder.mid[pos_state];
        first_length += 8;
    }
    return first_length + decode_tree<3>(rc, tree);
}

// The slot gives the top two bits of the distance and the number of those below them.
ALWAYS_INLINE uint32_t decode_distance(range_reader& rc, lzma_probabilities& model, uint32_t length)
{
    const uint32_t length_state = std::min(length - shortest_match, length_states - 1);
    const uint32_t slot = decode_tree<6>(rc, model.distance_slot[length_state]);
    if (slot < first_middle_slot)
        return slot;

    const uint32_t low_bits = slot / 2 - 1;
    const uint32_t top = (2 + slot % 2) << low_bits;
    if (slot < first_direct_slot) {
        probability* tree = model.distance_middle + (top - slot) - 1;
        return top + mirror(decode_tree(rc, tree, low_bits), low_bits);
    }

    uint32_t middle = 0;
    int32_t weight = 1 << (low_bits - align_bits - 1);
    do
        middle += decode_direct_bit(rc, static_cast<uint32_t>(weight));
    while ((weight >>= 1) != 0);
    return top + (middle << align_bits) +
           mirror(decode_tree<align_bits>(rc, model.distance_align), align_bits);
}

// Brings the second, third or fourth most recent distance to the front.
ALWAYS_INLINE void choose_older_distance(range_reader& rc, lzma_decoder_state& lzma, uint32_t state)
{
    uint32_t distance = lzma.rep1;
    if (decode_bit(rc, lzma.probabilities.is_rep_g1[state])) {
        distance = lzma.rep2;
        if (decode_bit(rc, lzma.probabilities.is_rep_g2[state]))
            std::swap(distance, lzma.rep3);
        lzma.rep2 = lzma.rep1;
    }
    lzma.rep1 = lzma.rep0;
    lzma.rep0 = distance;
}

// Returns the length and leaves the distance in rep0.
ALWAYS_INLINE uint32_t decode_match(range_reader& rc, lzma_decoder_state& lzma, uint32_t& state,
                                    uint32_t pos_state)
{
    lzma_probabilities& model = lzma.probabilities;
    length_coder* lengths = &model.rep_length;
    if (!decode_bit(rc, model.is_rep[state])) {
        state = state < literal_states ? literal_then_match : match_then_match;
        lengths = &model.match_length;
        lzma.rep3 = lzma.rep2;
        lzma.rep2 = lzma.rep1;
        lzma.rep1 = lzma.rep0;
    } else {
        if (decode_bit(rc, model.is_rep_g0[state])) {
            choose_older_distance(rc, lzma, state);
        } else if (!decode_bit(rc, model.is_rep0_long[state][pos_state])) {
            state = state < literal_states ? literal_then_short_rep : match_then_rep;
            return 1;
        }
        state = state < literal_states ? literal_then_rep : match_then_rep;
    }

    const uint32_t length = lzma_decode_length(rc, *lengths, pos_state);
    if (lengths == &model.match_length)
        lzma.rep0 = decode_distance(rc, model, length);
    return length;
}

ALWAYS_INLINE bool is_in_dictionary(const lzma_window& window, uint32_t pos, uint32_t distance)
{
    return distance < pos && distance < window.dict_size;
}

template <int count>
ALWAYS_INLINE void copy_bytes(uint8_t*& to, const uint8_t*& from)
{
#pragma GCC unroll 4
    for (int i = 0; i < count; ++i) {
        *to++ = *from++;
        asm("" : "+r"(to), "+r"(from)); // keeps the increments in the load and the store
    }
}

// Copies as much of a match as the limit allows; what that cuts off is left pending. Byte by byte
// and upwards, so that a distance shorter than the length repeats the pattern.
ALWAYS_INLINE void lzma_match_copy(const lzma_window& window, uint32_t& pos, uint32_t length,
                                   uint32_t distance, uint32_t& pending_len)
{
    if (const uint32_t room = window.limit - pos; __builtin_expect(length > room, false)) {
        pending_len = length - room;
        length = room;
    }
    uint8_t* to = window.window_base + pos;
    const uint8_t* from = to - distance - 1;
    pos += length;
    if (length & 1)
        copy_bytes<1>(to, from);
    if (length & 2)
        copy_bytes<2>(to, from);
    for (length /= 4; length != 0; --length)
        copy_bytes<4>(to, from);
}

} // namespace

bool lzma_decode_main(lzma2_decoder& decoder)
{
    lzma_decoder_state& lzma = decoder.lzma;
    lzma_window& window = decoder.window;
    range_reader rc = {decoder.rc.range, decoder.rc.code, decoder.rc.input + decoder.rc.input_pos};
    const uint8_t* const last_symbol_start = decoder.rc.input + decoder.rc.input_limit;
    uint32_t pos = window.pos;
    uint32_t state = lzma.state;

    if (lzma.pending_len != 0 && is_in_dictionary(window, pos, lzma.rep0))
        lzma_match_copy(window, pos, std::exchange(lzma.pending_len, 0), lzma.rep0,
                        lzma.pending_len);

    bool distances_possible = true;
    while (pos < window.limit && rc.next <= last_symbol_start) {
        const uint32_t pos_state = pos & lzma.pb_mask;
        if (!decode_bit(rc, lzma.probabilities.is_match[state][pos_state])) {
            const uint8_t literal = decode_literal(rc, lzma, state, window.window_base, pos);
            window.window_base[pos++] = literal;
            state = state_after_literal[state];
            continue;
        }

        const uint32_t length = decode_match(rc, lzma, state, pos_state);
        if (!is_in_dictionary(window, pos, lzma.rep0)) [[unlikely]] {
            lzma.pending_len = length;
            distances_possible = false;
            break;
        }
        lzma_match_copy(window, pos, length, lzma.rep0, lzma.pending_len);
    }

    normalise(rc);
    decoder.rc.range = rc.range;
    decoder.rc.code = rc.code;
    decoder.rc.input_pos = static_cast<uint32_t>(rc.next - decoder.rc.input);
    window.pos = window.written = pos;
    lzma.state = state;
    return distances_possible;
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

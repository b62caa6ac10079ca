// The range decoder at work. Nearly all of the boot time is spent in these few lines, so they are
// always inlined, and work on a local copy of the state that the compiler can keep in registers.
#pragma once

#include "boot/xz/lzma2_decoder.h"

#define ALWAYS_INLINE [[gnu::always_inline]] inline

constexpr uint32_t probability_bits = 11;
constexpr uint32_t certainty = 1 << probability_bits;
constexpr uint32_t adaptation_shift = 5;
constexpr uint32_t smallest_range = 1 << 24;

struct range_reader {
    uint32_t range;
    uint32_t code;
    const uint8_t* next;
};

ALWAYS_INLINE void normalise(range_reader& rc)
{
    if (__builtin_expect(rc.range < smallest_range, false)) {
        rc.range <<= 8;
        rc.code = rc.code << 8 | *rc.next++;
    }
}

ALWAYS_INLINE bool decode_bit(range_reader& rc, probability& slot)
{
    normalise(rc);
    const uint32_t chance = slot;
    const uint32_t bound = (rc.range >> probability_bits) * chance;
    if (rc.code < bound) {
        rc.range = bound;
        slot = static_cast<probability>(chance + ((certainty - chance) >> adaptation_shift));
        return false;
    }
    rc.range -= bound;
    rc.code -= bound;
    slot = static_cast<probability>(chance - (chance >> adaptation_shift));
    return true;
}

// Most significant bit first. The result still has the leading 1 of the tree's root.
template <int bits>
ALWAYS_INLINE uint32_t decode_tree(range_reader& rc, probability* tree)
{
    uint32_t node = 1;
#pragma GCC unroll 8
    for (int i = 0; i < bits; ++i) {
        if (decode_bit(rc, tree[node]))
            node = 2 * node + 1;
        else
            node = 2 * node;
    }
    return node;
}

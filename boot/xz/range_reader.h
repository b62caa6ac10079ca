// The range decoder at work. Nearly all of the boot time is spent in these few lines, so they are
// always inlined, and work on a local copy of the state that the compiler can keep in registers.
#pragma once

#include "boot/xz/lzma2_decoder.h"
#include "runtime/bytes.h"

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
        asm(""); // keeps this a branch: conditional instructions cost even when they do nothing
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

// A bit of even chance. Returns its weight or 0.
ALWAYS_INLINE uint32_t decode_direct_bit(range_reader& rc, uint32_t weight)
{
    normalise(rc);
    rc.range /= 2;
    if (static_cast<int32_t>(rc.code - rc.range) < 0)
        return 0;
    rc.code -= rc.range;
    return weight;
}

// A place in a bit tree, where node 1 is the root and node n has the children 2n and 2n + 1.
// Addresses are held halved, that is in probabilities, so that a step down is one addition.
struct tree_walk {
    uintptr_t place;
    uintptr_t minus_tree;

    explicit tree_walk(probability* tree, uint32_t node = 1)
        : place(address_of(tree) / 2 + node), minus_tree(-(address_of(tree) / 2))
    {
    }

    [[nodiscard]] uint32_t node() const { return static_cast<uint32_t>(place + minus_tree); }
};

// Decodes one bit and goes to that child.
ALWAYS_INLINE void step_down(range_reader& rc, tree_walk& walk)
{
#ifdef __arm__
    // The same without a branch: the carry flag is the bit. Subtracting zero_bias first turns the
    // adaptation for a 1 into that for a 0, as far as the 16 bits that are stored go.
    constexpr uint32_t zero_bias = 33 * certainty + 1;
    normalise(rc);
    uint32_t chance;
    uint32_t bound;
    asm volatile("ldrh  %[chance], [%[place], %[place]]\n"
                 "mov   %[bound], %[range], lsr %[bits]\n"
                 "mul   %[bound], %[chance], %[bound]\n"
                 "cmp   %[code], %[bound]\n"
                 "subcs %[code], %[code], %[bound]\n"
                 "subcs %[range], %[range], %[bound]\n"
                 "movcc %[range], %[bound]\n"
                 "sbccc %[chance], %[chance], %[bias_less_borrow]\n"
                 "sub   %[chance], %[chance], %[chance], lsr %[shift]\n"
                 "strh  %[chance], [%[place], %[place]]\n"
                 "adc   %[place], %[minus_tree], %[place], lsl #1\n"
                 : [range] "+&r"(rc.range), [code] "+&r"(rc.code), [place] "+&r"(walk.place),
                   [chance] "=&r"(chance), [bound] "=&r"(bound)
                 : [minus_tree] "r"(walk.minus_tree), [bits] "I"(probability_bits),
                   [shift] "I"(adaptation_shift), [bias_less_borrow] "I"(zero_bias - 1)
                 : "cc", "memory");
#else
    const bool bit = decode_bit(rc, *pointer_at<probability>(2 * walk.place));
    walk.place += walk.node() + bit;
#endif
}

// Most significant bit first.
template <int bits>
ALWAYS_INLINE uint32_t decode_tree(range_reader& rc, probability* tree)
{
    tree_walk walk(tree);
#pragma GCC unroll 8
    for (int i = 0; i < bits; ++i)
        step_down(rc, walk);
    return walk.node() - (1 << bits);
}

// The same as a loop, for trees that are seldom used or of varying depth.
ALWAYS_INLINE uint32_t decode_tree(range_reader& rc, probability* tree, uint32_t bits)
{
    tree_walk walk(tree);
    uint32_t left = bits;
#pragma GCC unroll 1
    do
        step_down(rc, walk);
    while (--left != 0);
    return walk.node() - (1 << bits);
}

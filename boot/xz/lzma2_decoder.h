// The one record in which the LZMA2 and LZMA layers keep their state.
#pragma once

#include <stdint.h>

// The chance of a 0 bit, in units of 1/2048.
using probability = uint16_t;

constexpr uint32_t lzma_states = 12;
constexpr uint32_t position_states = 16;
constexpr uint32_t length_states = 4;
constexpr uint32_t literal_coders = 16;

// A symbol takes at most 20 bytes, and the last normalisation one more.
constexpr uint32_t lzma_input_reserve = 21;
constexpr uint32_t range_decoder_start_bytes = 5;

struct range_decoder {
    uint32_t range;
    uint32_t code;
    uint32_t init_remaining; // start bytes still to be read
    const uint8_t* input;
    uint32_t input_pos;
    uint32_t input_limit; // the last position at which a symbol may begin
};

// The dictionary, which is the output itself from the last dictionary reset on.
struct lzma_window {
    uint8_t* window_base;
    uint32_t flushed; // counted into the output position up to here
    uint32_t pos;
    uint32_t written;
    uint32_t limit; // of the current step
    uint32_t room;  // to the end of the output
    uint32_t dict_size;
};

enum class decoder_mode : uint32_t { single_call };

enum class lzma2_step : uint32_t {
    control_byte,
    unpacked_size_high,
    unpacked_size_low,
    packed_size_high,
    packed_size_low,
    properties,
    range_decoder_start,
    lzma_data,
    uncompressed_data,
};

struct length_coder {
    probability choice;
    probability choice2;
    probability low[position_states][8];
    probability mid[position_states][8];
    probability high[256];
};

struct lzma_probabilities {
    probability is_match[lzma_states][position_states];
    probability is_rep[lzma_states];
    probability is_rep_g0[lzma_states];
    probability is_rep_g1[lzma_states];
    probability is_rep_g2[lzma_states];
    probability is_rep0_long[lzma_states][position_states];
    probability distance_slot[length_states][64];
    probability distance_middle[114];
    probability distance_align[16];
    length_coder match_length;
    length_coder rep_length;
    probability literal[literal_coders][0x300];
};
static_assert(sizeof(lzma_probabilities) == 14134 * sizeof(probability));

struct lzma_decoder_state {
    // The last four distances, each less one, newest first.
    uint32_t rep0;
    uint32_t rep1;
    uint32_t rep2;
    uint32_t rep3;
    uint32_t state;
    uint32_t pending_len; // what the limit cut off the last match
    uint32_t lc;
    uint32_t lp_mask;
    uint32_t pb_mask;
    lzma_probabilities probabilities;
};

// Holds the last bytes of the input, so that LZMA can read its reserve without a bounds check.
struct carry_buffer {
    uint32_t carry_size;
    uint8_t carry[3 * lzma_input_reserve];
};

struct lzma2_decoder {
    range_decoder rc;
    lzma_window window;
    decoder_mode mode;

    lzma2_step chunk_step;
    lzma2_step after_sizes_step;
    uint32_t unpacked_left;
    uint32_t packed_left;
    bool need_dictionary_reset;
    bool need_properties;

    lzma_decoder_state lzma;
    carry_buffer tail;
};

// Chunk sequences and LZMA symbols that no encoder makes. liblzma gives the expected output.

#include "boot/xz/lzma2.h"
#include "tests/support/images.h"
#include "tests/support/xz_streams.h"

#include <gtest/gtest.h>

#include <memory>

using enum xz_result;

namespace {

// Feeds the LZMA2 decoder chunks put together by hand and holds its verdict and output against
// liblzma's. The chunks reuse packed data from the real encoder under other control bytes, sizes
// and properties, so that one rule at a time is broken or stretched to its limit. A decoder keeps
// its state and its output position from one feed to the next, which the last test uses to hand
// over a stream in pieces.
constexpr uint32_t dictionary_size = 4096;
constexpr size_t room = 20'000;

struct decoding {
    std::unique_ptr<lzma2_decoder> decoder = std::make_unique<lzma2_decoder>();
    blob output = blob(room);
    xz_io_buffers io = {nullptr, 0, 0, output.data(), 0, room};

    // Dictionary byte 0 stands for 4096 bytes, the size that liblzma is given too.
    decoding() { EXPECT_EQ(lzma2_decoder_reset(*decoder, 0), in_progress); }

    // Only the input starts over; the decoder's state and the output position carry on from the
    // last call. Afterwards the input position tells how much of this piece was used.
    xz_result feed(const blob& input)
    {
        io.input = input.data();
        io.input_position = 0;
        io.input_size = static_cast<uint32_t>(input.size());
        return lzma2_decode_chunks(*decoder, io);
    }

    [[nodiscard]] blob produced() const { return {output.data(), &output[io.output_position]}; }
};

// The packed data of the single chunk that the encoder makes of this.
blob packed_data(const blob& data, const encoder_settings& settings)
{
    const blob lzma2 = encode_lzma2(data, settings);
    // From 0xc0 on a chunk brings its own properties, so its header has six bytes: control, two
    // sizes of two bytes, properties. The last byte cut off is the end marker.
    EXPECT_GE(lzma2[0], 0xc0);
    return {lzma2.begin() + 6, lzma2.end() - 1};
}

// Some bytes, and the same again at this distance.
blob repeated_at(size_t distance)
{
    const blob part = random_bytes(64);
    // The distance must be at least 64, or the subtraction wraps. For 4096 this makes 64 + 4032 +
    // 64 bytes, and the second copy starts at 4096.
    return part + blob(distance - part.size(), 'a') + part;
}

TEST(lzma2, judges_hand_built_chunks)
{
    // With lc, lp and pb all 0, packed data mean the same wherever they stand.
    const blob data = code_like_bytes(1000);
    const blob packed = packed_data(data, {.lc = 0, .pb = 0});
    const blob first = lzma_chunk(0xe0, 1000, {0}, packed);
    // Control byte 1 resets the dictionary and 2 does not. Three bytes are no multiple of four, so
    // with pb 2 a position that failed to start over at the next reset would spoil the output.
    const blob stored = stored_chunk(1, {1, 2, 3});
    const auto chunk = [&](uint8_t control, const blob& properties = {}) {
        return lzma_chunk(control, 1000, properties, packed);
    };

    const blob halves = encode_lzma2(data, {.lc = 0, .pb = 0, .chunk_size = 500});
    // Bytes 3 and 4 hold the packed size less one, high byte first. Control byte 0x80 resets
    // nothing, so the second chunk depends on the state that the first one left.
    const auto second_half = halves.begin() + 6 + (halves[3] << 8 | halves[4]) + 1;
    ASSERT_EQ(*second_half, 0x80);

    const blob history = random_bytes(100, 2);
    // The encoder knows the history beforehand, so the chunk begins with a match 100 bytes back.
    // Behind the whole history that is the first byte; with one byte less it is out of reach.
    const blob after_history =
        packed_data(history + blob(99), {.lc = 0, .pb = 0, .history = history});
    const blob far_chunk = lzma_chunk(0xc0, 199, {0}, after_history);

    blob unfinished = first;
    // The range decoder's code must come out as zero at the end of a chunk, and the changed bit
    // prevents that.
    unfinished.back() ^= 1;
    const blob run = packed_data(blob(300, 'a'), {});
    const blob marked = encode_lzma_with_end_marker(data);

    // A property byte is (pb * 5 + lp) * 9 + lc: 93 is lc 3, lp 0, pb 2, while 13 is lc 4, lp 1
    // and 225 is pb 5. The range decoder takes five bytes to start, so four are too few. The end
    // marker's chunk claims 1001 bytes, one more than the data, to make the decoder read on to the
    // marker.
    const struct {
        const char* name;
        blob chunks;
        bool sound;
    } cases[] = {
        {"nothing", {}, true},
        {"control byte 3", stored + stored_chunk(3, {1}), false},
        {"control byte 0x7f", stored + stored_chunk(0x7f, {1}), false},
        {"stored, without a first reset", stored_chunk(2, {1}), false},
        {"packed, without a first reset", chunk(0xc0, {0}), false},
        {"no properties yet", stored + chunk(0xa0), false},
        {"properties lost in a reset", first + stored + chunk(0xa0), false},
        {"properties after stored data", stored + chunk(0xc0, {0}), true},
        {"state reset", first + chunk(0xa0), true},
        {"state carried over a stored chunk",
         blob(halves.begin(), second_half) + stored_chunk(2, {9, 8, 7}) +
             blob(second_half, halves.end() - 1),
         true},
        {"positions count from a reset",
         stored + lzma_chunk(0xe0, 1000, {93}, packed_data(data, {})), true},
        {"lc + lp = 5", chunk(0xe0, {13}), false},
        {"pb = 5", chunk(0xe0, {225}), false},
        {"four packed bytes", lzma_chunk(0xe0, 1, {0}, blob(4)), false},
        {"four packed bytes later", first + lzma_chunk(0x80, 1, {}, blob(4)), false},
        {"a packed byte too many", lzma_chunk(0xe0, 1000, {0}, packed + blob{0}), false},
        {"a packed byte too few", lzma_chunk(0xe0, 1000, {0}, {packed.begin(), packed.end() - 1}),
         false},
        {"range decoder unfinished", unfinished, false},
        {"match past the chunk's end", lzma_chunk(0xe0, 299, {93}, run), false},
        {"end marker", lzma_chunk(0xe0, 1001, {93}, marked), false},
        {"match back to the first byte", stored_chunk(1, history) + far_chunk, true},
        {"match to before the first byte",
         stored_chunk(1, {history.begin() + 1, history.end()}) + far_chunk, false},
        {"match to before a reset", stored_chunk(1, history) + stored + far_chunk, false},
        {"match across the whole dictionary",
         lzma_chunk(0xe0, 4096 + 64, {93}, packed_data(repeated_at(4096), {})), true},
        {"match beyond the dictionary",
         lzma_chunk(0xe0, 4097 + 64, {93}, packed_data(repeated_at(4097), {})), false},
    };
    for (const auto& [name, chunks, sound] : cases) {
        // The table's own verdicts are checked against liblzma first, so a wrong entry cannot pass
        // for a fault of the decoder.
        const lzma2_output expected = run_liblzma_on_lzma2(chunks + blob{0}, dictionary_size, room);
        ASSERT_EQ(expected.complete, sound) << name;

        // Without bytes behind it, the last chunk ends in the carry buffer.
        for (const size_t behind : {1U, 40U}) {
            decoding attempt;
            EXPECT_EQ(attempt.feed(chunks + blob(behind)), sound ? end_of_stream : corrupt_data)
                << name;
            EXPECT_TRUE(!sound || attempt.produced() == expected.data) << name;
        }
    }
}

TEST(lzma2, keeps_its_place_when_the_input_comes_in_pieces)
{
    // 12'000 bytes in chunks of 3000, almost three times the dictionary.
    const blob data = code_like_bytes(6000) + random_bytes(3000) + code_like_bytes(3000, 2);
    const blob lzma2 = encode_lzma2(data, {.dictionary_size = dictionary_size, .chunk_size = 3000});

    for (const size_t piece : {1U, 7U, 20U, 21U, 22U, 43U, 100U}) {
        decoding attempt;
        xz_result result = in_progress;
        // The next piece starts where the decoder stopped reading, so bytes it left are offered
        // again.
        for (size_t at = 0; result == in_progress && at < lzma2.size();
             at += attempt.io.input_position)
            result = attempt.feed({&lzma2[at], lzma2.data() + std::min(at + piece, lzma2.size())});
        EXPECT_EQ(result, end_of_stream) << piece;
        EXPECT_TRUE(attempt.produced() == data) << piece;
    }
}

} // namespace

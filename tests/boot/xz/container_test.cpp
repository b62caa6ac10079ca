// The decoder as a whole: on what the real encoder makes, on hand-built containers, and on damage.

#include "tests/support/images.h"
#include "tests/support/xz_streams.h"

#include <gtest/gtest.h>

using enum xz_result;

namespace {

// Runs whole XZ streams through the decoder and checks its result, its output and how far it moved
// in both buffers. Encoder output has to come back unchanged over a range of settings. Containers
// built by hand carry one oddity each, so the result code shows which rule caught it. At the end
// one small stream is cut at each length, given too little room and damaged bit by bit.
void expect_round_trip(const blob& data, const encoder_settings& settings)
{
    const blob stream = encode_xz(data, settings);
    // The four bytes behind the stream must stay unread: the input position has to stop at the
    // stream's end. The output has exactly the room needed.
    const unpacked got = run_korva(stream + blob{1, 2, 3, 4}, data.size());
    ASSERT_EQ(got.result, end_of_stream);
    EXPECT_TRUE(got.output == data);
    EXPECT_EQ(got.io.input_position, stream.size());
    EXPECT_EQ(got.io.output_position, data.size());
}

TEST(xz, unpacks_every_combination_of_lc_lp_and_pb)
{
    const blob data = code_like_bytes(30'000);
    for (uint32_t pb = 0; pb <= 4; ++pb) {
        for (uint32_t lp = 0; lp <= 4; ++lp) {
            // LZMA2 allows lc + lp up to 4, which gives 15 pairs, or 75 combinations with the five
            // values of pb.
            for (uint32_t lc = 0; lc + lp <= 4; ++lc) {
                SCOPED_TRACE(testing::Message() << "lc " << lc << " lp " << lp << " pb " << pb);
                expect_round_trip(data, {.lc = lc, .lp = lp, .pb = pb});
            }
        }
    }
}

TEST(xz, unpacks_what_the_encoder_makes)
{
    // The length is no multiple of four, and neither is the block size of 10'001 below, so a
    // branch filter that works on four-byte words meets leftover bytes at the end of a block.
    const blob code = code_like_bytes(100'003);
    const struct {
        const char* name;
        blob data;
        encoder_settings settings;
    } cases[] = {
        {"no blocks", {}, {}},
        {"shorter than a word", {1, 0, 0}, {}},
        {"smallest dictionary", code, {.dictionary_size = 4096}},
        {"blocks of odd length with declared sizes", code, {.block_size = 10'001}},
        {"stored chunks among packed ones", code + random_bytes(150'000) + code, {}},
        {"stored chunks first", random_bytes(70'000) + code, {}},
        {"chunks of the largest size", blob(5 << 20, 0xeb), {}},
        {"far matches", code_like_bytes(3 << 20), {.dictionary_size = 4 << 20}},
    };
    for (auto [name, data, settings] : cases) {
        for (const int variant : {0, 1, 2, 3}) {
            // Bit 0 of the variant turns on the branch filter and bit 1 selects CRC32, so variant
            // 3 has both. The loop works on a copy of the settings, which leaves the table as it
            // is.
            settings.branch_filter = variant & 1;
            settings.crc32 = variant & 2;
            SCOPED_TRACE(testing::Message() << name << ", variant " << variant);
            expect_round_trip(data, settings);
        }
    }
}

TEST(xz, judges_hand_built_containers)
{
    const blob data = {'k', 'o', 'r', 'v', 'a'};
    // Nine bytes: a control byte, two for the size, the five of data and the end marker. The
    // headers that declare a packed size are right with 9 and wrong with 8 or 10.
    const blob lzma2 = stored_chunk(1, data) + blob{0};
    const blob plain = {0x21, 1, 20};
    // Seven bits to a byte, with the top bit set while more follow: nine bytes hold 63 bits, the
    // most that XZ allows.
    const blob largest_integer = blob(8, 0xff) + blob{0x7f};
    // The fields start with the block flags; the size byte before them and the CRC32 behind them
    // are not included. So 1 + 3 + 1015 bytes of fields make a header of 1024. Three bytes of
    // fields need no padding, which is how the "no room" cases make the header end in the middle
    // of a filter.
    const auto header = [&](const blob& fields) {
        return stream_parts{.lzma2 = lzma2, .data = data, .block_header = fields};
    };
    // The records start with their count. The unpadded size of the sound block is 12 for the
    // header, 9 for the packed data and 4 for the CRC32, hence 25. These records fill a multiple
    // of four bytes, so the padding case needs 200 bytes of data, whose sizes take two bytes each.
    const auto index = [&](const blob& records) {
        return stream_parts{.lzma2 = lzma2, .data = data, .index = records};
    };

    const struct {
        const char* name;
        stream_parts parts;
        xz_result expected;
    } cases[] = {
        {"sound", {lzma2, data}, end_of_stream},
        {"no check", {lzma2, data, {0, 0}}, end_of_stream},
        {"empty block", {{0}, {}}, end_of_stream},
        {"CRC64", {lzma2, data, {0, 4}}, unsupported_options},
        {"reserved stream flag", {lzma2, data, {1, 1}}, unsupported_options},
        {"check of other data", {lzma2, {'k', 'o', 'r', 'v', 'e'}}, corrupt_data},

        {"header of 1024 bytes", header(blob{0} + plain + blob(1015)), end_of_stream},
        {"both sizes", header(blob{0xc0, 9, 5} + plain), end_of_stream},
        {"packed size too small", header(blob{0x40, 8} + plain), corrupt_data},
        {"packed size too large", header(blob{0x40, 10} + plain), corrupt_data},
        {"size too small", header(blob{0x80, 4} + plain), corrupt_data},
        {"size too large", header(blob{0x80, 6} + plain), corrupt_data},
        {"size needlessly long", header(blob{0x80, 0x85, 0} + plain), corrupt_data},
        {"size past the header", header({0x80, 0x80, 0x80}), corrupt_data},
        // The filter behind it shows whether the integer itself was accepted.
        {"nine-byte size", header(blob{0x80} + largest_integer + blob{3, 1}), unsupported_options},
        {"ten-byte size", header(blob{0x80} + blob(9, 0xff) + blob{1, 3, 1}), corrupt_data},
        {"three filters", header(blob{0x02} + plain), unsupported_options},
        {"reserved block flag", header(blob{0x20} + plain), unsupported_options},
        {"another branch filter", header(blob{1, 0x04, 0} + plain), unsupported_options},
        {"filter with a start offset", header(blob{1, 7, 4, 0, 0, 0, 0} + plain),
         unsupported_options},
        {"no room for the branch filter", header({0x41, 9, 7}), unsupported_options},
        {"no room for LZMA2", header({1, 7, 0}), corrupt_data},
        {"no room for the dictionary byte", header({0, 0x21, 1}), corrupt_data},
        {"not LZMA2", header({0, 0x03, 1, 20}), unsupported_options},
        {"two property bytes", header({0, 0x21, 2, 20, 0}), unsupported_options},
        {"dictionary byte 39", header({0, 0x21, 1, 39}), end_of_stream},
        {"dictionary byte 40", header({0, 0x21, 1, 40}), unsupported_options},
        {"header padding", header(blob{0} + plain + blob{0, 0, 1}), unsupported_options},

        {"block padding", {.lzma2 = lzma2, .data = data, .block_padding = 1}, corrupt_data},
        {"index as it should be", index({1, 25, 5}), end_of_stream},
        {"two records", index({2, 25, 5, 0, 0}), corrupt_data},
        {"wrong unpadded size", index({1, 26, 5}), corrupt_data},
        {"wrong size", index({1, 25, 6}), corrupt_data},
        {"index padding",
         {.lzma2 = stored_chunk(1, blob(200)) + blob{0}, .data = blob(200), .index_padding = 1},
         corrupt_data},
        {"backward size", {.lzma2 = lzma2, .data = data, .backward_size_error = 1}, corrupt_data},
        {"footer's check", {.lzma2 = lzma2, .data = data, .footer_flags = {{0, 0}}}, corrupt_data},
        {"footer's flags", {.lzma2 = lzma2, .data = data, .footer_flags = {{1, 1}}}, corrupt_data},
    };
    // The largest data in the table are 200 bytes, so no case runs out of room.
    for (const auto& [name, parts, expected] : cases)
        EXPECT_EQ(run_korva(parts.build(), 200).result, expected) << name;
}

TEST(xz, notices_index_records_that_trade_sizes)
{
    const blob data = code_like_bytes(150);
    blob stream = encode_xz(data, {.block_size = 100});
    // The footer takes the last 12 bytes and the index the 12 before it: a zero byte, the count,
    // two pairs of sizes, two bytes of padding and the CRC32. The assertions below make sure that
    // each size fits in one byte.
    const std::span index = std::span(stream).last(24).first(12);
    ASSERT_EQ(index[1], 2);
    ASSERT_EQ(index[3] + index[5], 150);

    std::swap(index[3], index[5]);
    // Without a new CRC32 the stream would be refused for that alone. The sizes still add up to
    // 150, so only a check that keeps the order of the records can notice.
    std::ranges::copy(crc32_field(index.first(8)), &index[8]);
    EXPECT_EQ(run_korva(stream, data.size()).result, corrupt_data);
}

const blob sample = code_like_bytes(1500) + random_bytes(100);
const blob sample_stream = encode_xz(sample, {.branch_filter = true, .block_size = 1499});

TEST(xz, refuses_a_stream_cut_at_any_length)
{
    for (blob cut = sample_stream; !cut.empty();) {
        cut.pop_back();
        const unpacked got = run_korva(cut, sample.size());
        ASSERT_EQ(got.result, corrupt_data) << cut.size();
        // A failed call must put both positions back to the start, even if blocks were already
        // decoded.
        ASSERT_EQ(got.io.input_position + got.io.output_position, 0);
    }
}

TEST(xz, stops_at_any_output_size_that_is_too_small)
{
    // Even one byte too few has to be told apart from corrupt data.
    for (size_t size = 0; size < sample.size(); ++size)
        ASSERT_EQ(run_korva(sample_stream, size).result, output_full) << size;
}

TEST(xz, gives_no_wrong_output_for_any_flipped_bit)
{
    for (size_t bit = 0; bit < 8 * sample_stream.size(); ++bit) {
        blob damaged = sample_stream;
        damaged[bit / 8] ^= static_cast<uint8_t>(1 << bit % 8);
        const unpacked got = run_korva(damaged, sample.size());
        // The magic is the first six bytes. Damage there, and only there, may be called a wrong
        // format.
        ASSERT_EQ(got.result == wrong_format, bit / 8 < 6) << bit;
        // Any other refusal will do. A control byte and two sizes of two bytes come before a
        // chunk's properties, so the chunk that has them at 33 starts at 28, and its packed data
        // start at 34.
        if (got.result == end_of_stream) {
            ASSERT_TRUE(got.output == sample) << bit;
            // The only bytes that nothing checks: a chunk's first, and a harmless lc, lp or pb.
            ASSERT_TRUE(bit / 8 >= 33 && bit / 8 <= 34) << bit;
        }
    }
}

} // namespace

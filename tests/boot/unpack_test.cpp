// The heap, and the driver that puts the decoder's refusals into words.

#include "boot/global_addresses.h"
#include "boot/heap.h"
#include "boot/unpack.h"
#include "runtime/bytes.h"
#include "tests/support/images.h"
#include "tests/support/xz_streams.h"

#include <gtest/gtest.h>

namespace {

// Checks how the boot heap hands out and reclaims memory, then runs the XZ driver on sound and
// damaged streams and compares the message it passes to its callback. The heap, the CRC table and
// the address table are globals, so a test installs its own heap before it decodes. The callback
// leaves its text in a shared string, which is emptied before a run because an empty string stands
// for success.
TEST(heap, aligns_bounds_and_starts_over_only_when_all_is_freed)
{
    blob heap(0x10000);
    use_heap(heap);

    EXPECT_EQ(heap_alloc(-1), nullptr);
    EXPECT_EQ(heap_alloc(0x10000), nullptr);
    EXPECT_EQ(heap_alloc(INT32_MAX), nullptr);
    EXPECT_EQ(heap_alloc(5), &heap[0]);
    // The five bytes before it are rounded up to 8. An empty allocation still gets an address and
    // has to be freed like any other.
    EXPECT_EQ(heap_alloc(0), &heap[8]);

    heap_free(&heap[0]);
    // With the empty block still out, allocation goes on from 8, and 8 + 0xffff is more than
    // 0x10000.
    EXPECT_EQ(heap_alloc(0xffff), nullptr);
    heap_free(&heap[8]);
    EXPECT_EQ(heap_alloc(0xffff), &heap[0]);
}

std::string reported;

void report(const char* message)
{
    // The decoder's memory must already be freed when the callback runs.
    EXPECT_EQ(*global_address_table.allocation_count, 0);
    reported = message;
}

TEST(unpack, reports_each_refusal_with_the_heap_empty)
{
    const blob data = code_like_bytes(1000);
    const blob sound = encode_xz(data);
    const char* no_memory = "XZ decompressor ran out of memory";
    const char* corrupt = "XZ-compressed data is corrupt";

    const struct {
        blob stream;
        size_t output_size;
        size_t heap_size;
        std::string message;
    } cases[] = {
        {sound, 1000, 29 << 10, ""},
        {sound, 1001, 29 << 10, ""},
        {sound, 999, 29 << 10, corrupt},
        {{sound.begin(), sound.end() - 1}, 1000, 29 << 10, corrupt},
        {blob{0} + sound, 1000, 29 << 10, "Input is not in the XZ format (wrong magic bytes)"},
        {stream_parts{{0}, {}, {0, 4}}.build(), 1000, 29 << 10,
         "Input was encoded with settings that are not supported by this XZ decoder"},
    };
    const auto unpack = [](const blob& stream, size_t output_size, size_t heap_size) {
        blob heap(heap_size);
        blob output(output_size);
        use_heap(heap);
        // Cleared so that a run has to fill the table itself and cannot lean on the run before.
        crc32_table = {};
        reported = "";
        const int32_t result = xz_unpack(stream.data(), static_cast<uint32_t>(stream.size()),
                                         output.data(), static_cast<uint32_t>(output_size), report);
        EXPECT_EQ(result, reported.empty() ? 0 : -1);
        return reported;
    };
    for (const auto& [stream, output_size, heap_size, message] : cases)
        EXPECT_EQ(unpack(stream, output_size, heap_size), message);

    // Each of the three allocations is the one that fails for some of these.
    for (size_t heap_size = 1000; heap_size < 1400; heap_size += 8)
        ASSERT_EQ(unpack(sound, 1000, heap_size), no_memory);
}

TEST(unpack, halts_even_if_the_error_callback_returns)
{
    // Twenty zero bytes are no XZ stream. The last four bytes hold 1, the size of the output
    // below.
    const blob input = blob(20) + little_endian(1, 4);
    blob heap(0x10000);
    use_heap(heap);
    global_address_table.input_start = input.data();
    global_address_table.input_end = input.data() + input.size();
    global_address_table.error_halt = report;

    try {
        uint8_t output = 0;
        unpack_payload(&output, address_of(heap.data()), address_of(heap.data()) + heap.size(), 0);
        FAIL() << "it returned";
    } catch (const std::runtime_error& halt) {
        EXPECT_STREQ(halt.what(), "decompressor returned an error");
    }
}

} // namespace

// The memory map, page allocation, and the kernel region.

#include "efi/kernel_region.h"
#include "efi/memory.h"
#include "tests/efi/checked_firmware.h"

namespace {

// Drives the memory map fetch, the page allocators and the reservation of the kernel region
// against a fake firmware whose free ranges, descriptor size and failures are set by each test. A
// test calls the stub and then compares the result with the pools or pages the fake still holds,
// so a leak shows up as well as a wrong address. The kernel region test goes one step further and
// also reads the console.
constexpr auto loader_data = efi::memory_type::loader_data;
constexpr uint32_t mib = 1 << 20;

// The first buffer has 1280 bytes and is kept only if eight more descriptors would fit. With
// 40-byte descriptors 24 + 8 take exactly 1280, while 25 + 8 take 1320 and force a second attempt.
// In the last row the map grows from 90 to 91 and then 92 while buffers for 98 and 99 are
// allocated, so only the fourth attempt, with 100, has eight to spare.
TEST(memory_map, is_fetched_until_eight_descriptors_are_to_spare)
{
    const struct {
        uint32_t descriptor_size;
        size_t descriptors;
        size_t growth; // with each of the first two allocations after the first
        size_t attempts;
        uint32_t buffer_size;
    } cases[] = {
        {40, 24, 0, 1, 1280},    {40, 25, 0, 2, 33 * 40}, {48, 18, 0, 1, 1280},
        {48, 19, 0, 2, 27 * 48}, {48, 90, 0, 2, 98 * 48}, {48, 90, 1, 4, 100 * 48},
    };
    for (const auto& row : cases) {
        checked_firmware firmware;
        firmware.descriptor_size = row.descriptor_size;
        firmware.memory.resize(row.descriptors);
        firmware.before_call = [&](const std::string& service) {
            // The count does not yet include the current call. At the first allocation 0 - 1 wraps
            // to a huge unsigned number, so growth starts with the second and ends with the third.
            if (service == "AllocatePool" && firmware.count(service) - 1 < 2)
                firmware.memory.resize(firmware.memory.size() + row.growth);
        };

        memory_map map = {};
        uint32_t buffer_size = 0;
        ASSERT_EQ(get_memory_map({&map.bytes, &map.size, &map.descriptor_size, nullptr, nullptr,
                                  &buffer_size}),
                  status::success);
        EXPECT_EQ(blob(map.bytes, map.bytes + map.size), firmware.last_map);
        EXPECT_EQ(firmware.count("GetMemoryMap"), row.attempts);
        EXPECT_EQ(buffer_size, row.buffer_size);
        // Buffers from the attempts that failed must have been freed; only the one returned is
        // left.
        EXPECT_EQ(firmware.pools.size(), 1);
        EXPECT_EQ(firmware.pools.at(map.bytes).first, buffer_size);
    }
}

// A descriptor has 40 bytes, so 39 is the largest size to refuse, and with 0 a walk through the
// map would not advance. The map's buffer has to be freed on this path too.
TEST(memory_map, is_refused_if_its_descriptors_are_too_small)
{
    for (const uint32_t descriptor_size : {0U, 39U}) {
        checked_firmware firmware;
        firmware.descriptor_size = descriptor_size;
        uint32_t address = 0;
        EXPECT_EQ(alloc_lowest_fit(1, 1, &address, 0), status::load_error);
        EXPECT_THAT(firmware.pools, IsEmpty());
    }
}

TEST(pages, cover_the_size_and_end_below_the_limit)
{
    checked_firmware firmware;
    uint32_t address = 0;
    // 4097 bytes need two pages, and 0x40ffe000 + 0x2000 ends exactly at the limit.
    ASSERT_EQ(allocate_pages_below(4097, &address, 0x41000000), status::success);
    EXPECT_THAT(firmware.pages_held(), ElementsAre(memory_range{0x40ffe000, 0x2000, loader_data}));

    // A size that is rounded up with an addition becomes 0 here.
    EXPECT_EQ(allocate_pages_below(0xfffff001, &address, 0xffffffff), status::not_found);
    EXPECT_EQ(alloc_lowest_fit(0xfffff001, 1, &address, 0), status::not_found);
    // The firmware gets the last address allowed, so 0x41000000 turns into 0x40ffffff. There are
    // two entries for three calls, because alloc_lowest_fit picks its address from the map and not
    // by a limit.
    EXPECT_THAT(firmware.allocation_limits, ElementsAre(0x40ffffff, 0xffffffff));

    // The failed calls above were given the same variable. The pages are found again only if those
    // calls left it alone.
    free_allocated_pages(0, address);
    free_allocated_pages(4097, address);
    EXPECT_THAT(firmware.pages_held(), IsEmpty());
}

// Each row asks for one byte less than 1 MiB, aligned to 1 MiB, and so takes a whole one. A range
// at 0x80001000 is aligned up to 0x80100000, where only 0x1000 of its bytes remain. The minimum
// 0x80100001 is rounded up to 0x80200000, and the range at 0xfff01000 would have to start at 4
// GiB, beyond a 32-bit address.
TEST(pages, come_from_the_first_range_that_fits)
{
    const memory_range fallback = {0x90000000, 16 * mib};
    const struct {
        const char* name;
        memory_range first;
        uint32_t minimum;
        uint32_t expected;
    } cases[] = {
        {"first in the map, not lowest", {0xa0000000, mib}, 0, 0xa0000000},
        {"not free", runtime_range(0x80000000, mib), 0, 0x90000000},
        {"too small once aligned", {0x80001000, mib}, 0, 0x90000000},
        {"from the minimum up", {0x80000000, 3 * mib}, 0x80100001, 0x80200000},
        {"up to 4 GiB", {0xfff00000, 2 * mib}, 0, 0xfff00000},
        {"across 4 GiB", {0xfff01000, 4 * mib}, 0, 0x90000000},
        {"above 4 GiB", {0x180000000, mib}, 0, 0x90000000},
    };
    for (const auto& [name, first, minimum, expected] : cases) {
        checked_firmware firmware;
        firmware.memory = {first, fallback};
        uint32_t address = 0;
        EXPECT_EQ(alloc_lowest_fit(mib - 1, mib, &address, minimum), status::success) << name;
        EXPECT_EQ(address, expected) << name;
        EXPECT_THAT(firmware.pages_held(), ElementsAre(memory_range{expected, mib, loader_data}))
            << name;
    }

    // A range can look free in the map and still be denied by the firmware. The search then goes
    // on with the next range.
    checked_firmware firmware;
    firmware.memory = {{0x80000000, mib}, fallback};
    firmware.fail("AllocatePages", 0, status::out_of_resources);
    uint32_t address = 0;
    EXPECT_EQ(alloc_lowest_fit(1, 1, &address, 0), status::success);
    EXPECT_EQ(address, fallback.start);
}

// The kernel base is a multiple of 2 MiB, but the region starts 0x3000 above it. A block at
// 0x80003000 can therefore still use base 0x80000000, while one at 0x80004000 has to move up to
// 0x80200000. In the last row the 34 MiB block ends exactly at 4 GiB.
TEST(kernel_region, is_aligned_within_its_block_and_the_rest_is_given_back)
{
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x80000000, 0x80000000}, {0x80001000, 0x80000000}, {0x80003000, 0x80000000},
        {0x80004000, 0x80200000}, {0x801ff000, 0x80200000}, {0xfde00000, 0xfde00000}};

    for (const auto& [base, kernel_base] : cases) {
        checked_firmware firmware;
        firmware.memory = {{base, 34 * mib}};
        uint32_t payload = 0, start = 0, size = 0;
        ASSERT_EQ(reserve_kernel_region(&payload, &start, &size), status::success);

        EXPECT_EQ(payload, kernel_base + 0x8000);
        EXPECT_EQ(start, kernel_base + 0x3000);
        EXPECT_EQ(size, 32 * mib);
        EXPECT_THAT(firmware.pages_held(), ElementsAre(memory_range{start, size, loader_data}));
        // The message appears only if the base had to move above the start of free memory. Both
        // rows where it does move end at 0x80200000, so that address is written out.
        EXPECT_EQ(firmware.console(), kernel_base <= base
                                          ? ""
                                          : "EFI stub: Free memory starts at " + hexadecimal(base) +
                                                ", setting kernel_base to 0x80200000\n");
    }
}

} // namespace

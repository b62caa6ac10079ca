// The seed table, and what becomes of an earlier stage's seed.

#include "efi/random_seed.h"
#include "tests/efi/checked_firmware.h"

namespace {

// Checks the seed table that the stub installs: a 4-byte little-endian length, then 32 bytes from
// the random number generator, then the seed of an earlier stage if its size is acceptable. The
// fake marks where bytes came from, with 'o' for the old seed and 'r' or 'd' for the algorithm
// used, and keeps the contents of freed pools so that wiping can be seen.
blob record(const blob& seed)
{
    return little_endian(seed.size(), 4) + seed;
}

// The old table comes from the fake's own pool, so the stub can free it and pools_freed can record
// what it held by then.
void install_earlier_seed(fake_firmware& firmware, const blob& seed)
{
    const blob old = record(seed);
    auto* table =
        static_cast<uint8_t*>(firmware.allocate(old.size(), efi::memory_type::acpi_reclaim));
    std::ranges::copy(old, table);
    firmware.set_table(RANDOM_SEED_TABLE_GUID, table);
}

TEST(random_seed, takes_in_an_earlier_one_and_wipes_it)
{
    for (const size_t size : {0U, 1U, 512U, 513U}) {
        // Sizes from 1 to 512 are taken over. A table of 0 or 513 bytes is neither copied nor
        // freed.
        const bool kept = size == 1 || size == 512;
        checked_firmware firmware;
        firmware.has_rng = true;
        install_earlier_seed(firmware, blob(size, 'o'));

        ASSERT_EQ(install_random_seed_table(), status::success);
        EXPECT_EQ(firmware.table_contents(RANDOM_SEED_TABLE_GUID),
                  record(blob(32, 'r') + blob(kept ? size : 0, 'o')));
        EXPECT_EQ(firmware.pools.at(firmware.table(RANDOM_SEED_TABLE_GUID)).second,
                  efi::memory_type::acpi_reclaim);
        // The length field is still there but the seed bytes are zero, so wiping came before
        // freeing.
        EXPECT_EQ(firmware.pools_freed, std::vector(kept ? 1 : 0, record(blob(size))));
    }
}

TEST(random_seed, falls_back_on_the_default_algorithm)
{
    checked_firmware firmware;
    firmware.has_rng = true;
    firmware.fail("GetRNG", 0, status::unsupported);
    ASSERT_EQ(install_random_seed_table(), status::success);
    EXPECT_EQ(firmware.table_contents(RANDOM_SEED_TABLE_GUID), record(blob(32, 'd')));
}

TEST(random_seed, is_wiped_if_it_cannot_be_installed)
{
    checked_firmware firmware;
    firmware.has_rng = true;
    install_earlier_seed(firmware, blob(8, 'o'));
    firmware.fail("InstallConfigurationTable", 0, status::out_of_resources);

    EXPECT_EQ(install_random_seed_table(), status::out_of_resources);
    // The 44 bytes are the length field, 32 new bytes and 8 old ones, all zeroed. The earlier
    // table stays installed and unchanged.
    EXPECT_THAT(firmware.pools_freed, ElementsAre(blob(44)));
    EXPECT_EQ(firmware.table_contents(RANDOM_SEED_TABLE_GUID), record(blob(8, 'o')));
}

} // namespace

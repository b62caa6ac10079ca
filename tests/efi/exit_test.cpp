// The exit from boot services, and the virtual addresses of the runtime regions.

#include "runtime/bytes.h"
#include "tests/efi/checked_firmware.h"
#include "tests/support/trees.h"

#include <cstring>

namespace {

using addresses = std::vector<uint64_t>;

addresses virtual_addresses(std::span<const uint8_t> map, size_t descriptor_size)
{
    addresses found;
    for (; !map.empty(); map = map.subspan(descriptor_size)) {
        efi::memory_descriptor region;
        memcpy(&region, map.data(), sizeof region);
        EXPECT_TRUE(descriptor_size == sizeof region || map[descriptor_size - 1] == 0xee);
        if (region.attribute & efi::memory_runtime)
            found.push_back(region.virtual_start);
        else
            EXPECT_EQ(region.virtual_start, 0x77) << "the firmware's own value";
    }
    return found;
}

addresses in_final_map(const fake_firmware& firmware)
{
    const void* tree = firmware.entered.value().tree;
    EXPECT_EQ(chosen_number(tree, "korva,uefi-mmap-size", 4), firmware.last_map.size());
    EXPECT_EQ(chosen_number(tree, "korva,uefi-mmap-desc-size", 4), firmware.descriptor_size);
    EXPECT_EQ(chosen_number(tree, "korva,uefi-mmap-desc-ver", 4), 1);
    const auto* map = pointer_at<uint8_t>(chosen_number(tree, "korva,uefi-mmap-start", 8));
    return virtual_addresses({map, firmware.last_map.size()}, firmware.descriptor_size);
}

std::optional<addresses> given_to_firmware(const fake_firmware& firmware)
{
    if (!firmware.virtual_map)
        return {};
    return virtual_addresses(*firmware.virtual_map, firmware.descriptor_size);
}

void add_runtime_regions(fake_firmware& firmware, size_t count)
{
    while (count-- != 0)
        firmware.memory.push_back(
            runtime_range(0x60000000 + firmware.memory.size() * 0x10000, 0x1000));
}

TEST(exit, maps_the_runtime_regions_as_the_options_and_the_firmware_ask)
{
    const addresses physical = {0x50003000, 0x50200000, 0x50410000, 0x150600000};
    const addresses packed = {0x20003000, 0x20200000, 0x20400000, 0x20410000};
    const struct {
        const char16_t* options;
        std::optional<uint64_t> protection;
        std::optional<uint32_t> services;
        status answer;
        addresses final;
        std::optional<addresses> given;
    } cases[] = {
        {u"", {}, {}, status::success, packed, packed},
        {u"", 2, 0x80, status::success, packed, packed},
        {u"", 1, {}, status::success, physical, physical},
        {u"", {}, ~0x80U, status::success, physical, {}},
        {u"efi=novamap", {}, 0x80, status::success, physical, {}},
        {u"", {}, {}, status::unsupported, {0, 0, 0, 0}, {}},
    };
    for (const auto& [options, protection, services, answer, final, given] : cases) {
        for (const uint32_t descriptor_size : {40U, 48U}) {
            efi::properties_table properties = {1, 16, protection.value_or(0)};
            efi::rt_properties_table runtime = {1, 8, services.value_or(0)};
            checked_firmware firmware;
            firmware.descriptor_size = descriptor_size;
            firmware.memory.push_back(runtime_range(physical[1], 0x200000));
            firmware.memory.push_back(runtime_range(physical[2], 0x10000));
            firmware.memory.push_back(runtime_range(physical[3], 0x1ff000));
            firmware.set_load_options(options);
            firmware.set_table(EFI_PROPERTIES_TABLE_GUID, protection ? &properties : nullptr);
            firmware.set_table(EFI_RT_PROPERTIES_TABLE_GUID, services ? &runtime : nullptr);
            firmware.fail("SetVirtualAddressMap", 0, answer);

            ASSERT_EQ(firmware.boot(), status::success);
            EXPECT_EQ(in_final_map(firmware), final);
            EXPECT_EQ(given_to_firmware(firmware), given);
        }
    }
}

TEST(exit, is_tried_once_more_with_the_map_as_it_has_become)
{
    checked_firmware firmware;
    add_runtime_regions(firmware, 40);
    firmware.fail("ExitBootServices", 0, status::invalid_parameter);
    firmware.before_call = [&](const std::string& service) {
        if (service == "ExitBootServices" && !firmware.exit_was_called)
            add_runtime_regions(firmware, 8);
    };

    ASSERT_EQ(firmware.boot(), status::success);
    EXPECT_EQ(in_final_map(firmware).size(), 49);
    EXPECT_EQ(in_final_map(firmware).front(), 0x20003000);
    EXPECT_EQ(given_to_firmware(firmware), in_final_map(firmware));
}

TEST(exit, fails_in_silence_and_frees_nothing_once_it_has_been_called)
{
    const struct {
        const char* name;
        size_t first_growth; // before the final map is fetched
        size_t growth;       // after that
        status second_answer;
        size_t attempts;
        uint32_t second_descriptor_size = 48;
    } cases[] = {
        {"refused twice", 0, 0, status::invalid_parameter, 2},
        {"the map outgrows its buffer", 0, 30, status::success, 1},
        {"the runtime regions outgrow theirs", 25, 8, status::success, 1},
        {"the descriptors become too small", 0, 0, status::success, 1, 39},
        {"the descriptors have no size", 0, 0, status::success, 1, 0},
    };
    for (const auto& row : cases) {
        checked_firmware firmware;
        firmware.fail("ExitBootServices", 0, status::invalid_parameter);
        firmware.fail("ExitBootServices", 1, row.second_answer);
        firmware.before_call = [&](const std::string& service) {
            if (service == "AllocatePages" && firmware.count(service) == 1)
                add_runtime_regions(firmware, row.first_growth);
            if (service == "ExitBootServices") {
                add_runtime_regions(firmware, row.growth);
                firmware.descriptor_size = row.second_descriptor_size;
            }
        };
        EXPECT_EQ(firmware.boot(), status::load_error) << row.name;
        EXPECT_EQ(firmware.count("ExitBootServices"), row.attempts) << row.name;
        EXPECT_EQ(firmware.complaints(), "") << row.name;
    }
}

TEST(exit, is_not_tried_with_a_runtime_map_that_would_be_cut_short)
{
    checked_firmware firmware;
    firmware.before_call = [&](const std::string& service) {
        if (service == "AllocatePages" && firmware.count(service) == 1)
            add_runtime_regions(firmware, 1280 / 48);
    };
    EXPECT_EQ(firmware.boot(), status::load_error);
    EXPECT_THAT(firmware.complaints(), HasSubstr("ERROR: Exit boot services failed."));
    EXPECT_THAT(firmware.pages_held(), IsEmpty());
    EXPECT_EQ(firmware.pools.size(), 2) << "the processor state and the memory reservations";
}

} // namespace

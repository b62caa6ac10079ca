// Packs the runtime regions into one window, in a way that any page size of the payload can map.

#include "efi/virtual_map.h"

#include "efi/command_line.h"
#include "efi/services.h"
#include "runtime/bytes.h"

#include <string.h>

bool identity_runtime_mapping = false;

namespace {

constexpr uint64_t largest_page = 0x10000;
constexpr uint64_t block_size = 0x200000;

// A region keeps its offset within a 64 KiB page, and its alignment if 2 MiB blocks can map it.
uint64_t place_region(const efi::memory_descriptor& region, uint64_t& next_free)
{
    const uint64_t pad = region.physical_start % largest_page;
    const uint64_t size = region.number_of_pages * efi::page_size + pad;
    const bool fills_a_block = region.physical_start % block_size == 0 && size >= block_size;
    const uint64_t base = align_up(next_free, fills_a_block ? block_size : largest_page);
    next_free = base + size;
    return base + pad;
}

} // namespace

void read_runtime_properties()
{
    const auto* properties =
        static_cast<const efi::properties_table*>(find_config_table(EFI_PROPERTIES_TABLE_GUID));
    identity_runtime_mapping =
        properties && properties->memory_protection_attribute & efi::runtime_data_is_non_executable;

    const auto* runtime = static_cast<const efi::rt_properties_table*>(
        find_config_table(EFI_RT_PROPERTIES_TABLE_GUID));
    if (runtime && !(runtime->runtime_services_supported & efi::supports_set_virtual_address_map))
        opt_novamap = true;
}

bool build_runtime_virtual_map(const memory_map& final_map, std::span<uint8_t> runtime_map,
                               uint32_t* count)
{
    *count = 0;
    uint64_t next_free = runtime_virtual_base;
    for (efi::memory_descriptor& region : final_map) {
        if (!(region.attribute & efi::memory_runtime))
            continue;
        region.virtual_start = region.physical_start;
        if (opt_novamap)
            continue;
        if (!identity_runtime_mapping)
            region.virtual_start = place_region(region, next_free);

        if (runtime_map.size() < final_map.descriptor_size)
            return false;
        memcpy(runtime_map.data(), &region, final_map.descriptor_size);
        runtime_map = runtime_map.subspan(final_map.descriptor_size);
        ++*count;
    }
    return true;
}

void set_runtime_virtual_map(const memory_map_request& final_map, uint8_t* runtime_map,
                             uint32_t count)
{
    const efi::uintn descriptor_size = *final_map.descriptor_size;
    if (!failed(system_table->runtime->set_virtual_address_map(
            count * descriptor_size, descriptor_size, *final_map.descriptor_version, runtime_map)))
        return;

    for (efi::memory_descriptor& region : map_of(final_map)) {
        if (region.attribute & efi::memory_runtime)
            region.virtual_start = 0;
    }
}

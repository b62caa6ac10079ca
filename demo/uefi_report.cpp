// Follows /chosen to the memory map and the system table, as a kernel would.

#include "demo/uefi_report.h"

#include "demo/host.h"
#include "efi/firmware/guids.h"
#include "efi/firmware/tables.h"
#include "efi/memory.h"
#include "efi/payload_tables.h"
#include "runtime/bytes.h"

#include <libfdt.h>
#include <stddef.h>

#include <span>

// Follows the numbers that the stub left in /chosen to the firmware's structures. The tree gives
// the addresses of the memory map and the system table, the system table gives the configuration
// tables, and the map then shows whether the payload and the tree lie in loader data. What is read
// outside the tree goes through from_cache first. report_uefi follows these addresses without
// testing them for zero, so was_started_by_uefi has to have returned true before it.
extern "C" void write_back(const void* first, const void* end);

namespace {

// Korva has cleaned the payload and the tree. All else may still be in the data cache alone, where
// a read with the cache off does not look.
template <typename T>
std::span<T> from_cache(uint64_t address, size_t count = 1)
{
    T* first = pointer_at<T>(address);
    // The count is in elements of T, not in bytes. The write-back comes before the span is handed
    // out, so no caller can read stale memory through it.
    write_back(first, first + count);
    return {first, count};
}

// The low 32 bits; 0 if the property is missing.
uint32_t number_property(const void* tree, int node, const char* name)
{
    int length = 0;
    const auto* cells = static_cast<const fdt32_t*>(fdt_getprop(tree, node, name, &length));
    // The tree is big-endian, so the last cell holds the low half: a property of 8 bytes gives
    // cells[1], one of 4 bytes cells[0].
    return cells && length >= 4 ? fdt32_to_cpu(cells[length / 4 - 1]) : 0;
}

uint64_t size_of(const efi::memory_descriptor& region)
{
    return region.number_of_pages * efi::page_size;
}

// SetVirtualAddressMap has changed the firmware's own pointers, and the MMU is off.
uint64_t physical_address_of(const void* pointer, const memory_map& map)
{
    for (const efi::memory_descriptor& region : map) {
        // An address below the region wraps to a huge offset, so the one comparison tests both
        // ends. With virtual_start 0x40000000 and two pages, 0x40001234 gives 0x1234, which is
        // below 0x2000.
        const uint64_t offset = address_of(pointer) - region.virtual_start;
        if (region.attribute & efi::memory_runtime && offset < size_of(region))
            return region.physical_start + offset;
    }
    // An address in no runtime region is taken to be physical already.
    return address_of(pointer);
}

bool is_loader_data(uint32_t address, const memory_map& map)
{
    for (const efi::memory_descriptor& region : map) {
        // The same wrapping subtraction as above, in 64 bits. The first region that holds the
        // address decides.
        if (address - region.physical_start < size_of(region))
            return region.type == efi::memory_type::loader_data;
    }
    return false;
}

// The table, if it has this GUID.
template <typename Record>
const Record* table_as(const efi::configuration_table& table, const efi::guid& id)
{
    const bool matches = memcmp(&table.vendor_guid, &id, sizeof id) == 0;
    // The pointer is followed only after the GUID matches, because only then is the layout known.
    // Just the fixed record is written back, not any data behind it.
    return matches ? from_cache<const Record>(address_of(table.vendor_table)).data() : nullptr;
}

void print_table(const efi::configuration_table& table)
{
    const efi::guid& id = table.vendor_guid;
    print("  %08x-%04x-%04x-", id.data1, id.data2, id.data3);
    for (size_t i = 0; i < sizeof id.data4; ++i)
        print(i == 2 ? "-%02x" : "%02x", id.data4[i]);
    print(" at 0x%08x", address_of(table.vendor_table));

    if (const auto* cpu = table_as<cpu_state_record>(table, CPU_STATE_TABLE_GUID))
        print(": processor state, cpsr 0x%08x at the exit", cpu->cpsr_exit);
    if (const auto* screen = table_as<screen_info_record>(table, SCREEN_INFO_TABLE_GUID))
        print(": screen, %ux%u, %u bits", screen->width, screen->height, screen->depth);
    if (const auto* seed = table_as<random_seed_record>(table, RANDOM_SEED_TABLE_GUID))
        print(": random seed, %u bytes", seed->size);
    if (const auto* log = table_as<tpm_event_log_record>(table, TPM_EVENT_LOG_TABLE_GUID))
        print(": TPM event log, %u bytes", log->size);
    if (const auto* list =
            table_as<memory_reservation_record>(table, MEMORY_RESERVATION_TABLE_GUID))
        print(": memory reservations, %u entries", list->count);
    print("\n");
}

} // namespace

bool was_started_by_uefi(const void* tree, int chosen)
{
    return number_property(tree, chosen, system_table_property) != 0;
}

bool report_uefi(const void* tree, int chosen, uint32_t payload_address, uint32_t payload_size)
{
    const auto property = [=](const char* name) { return number_property(tree, chosen, name); };
    const std::span map_bytes =
        from_cache<uint8_t>(property(map_start_property), property(map_size_property));
    const memory_map map = {map_bytes.data(), map_bytes.size(), property(descriptor_size_property)};
    const auto& system = from_cache<const efi::system_table>(property(system_table_property))[0];
    // Tested before any pointer or count in the table is used.
    if (system.header.signature != efi::system_table_signature)
        return false;

    print("configuration tables\n");
    const uint64_t tables = physical_address_of(system.configuration_tables, map);
    for (const auto& table :
         from_cache<const efi::configuration_table>(tables, system.configuration_table_count))
        print_table(table);

    // Only the first and last byte of the payload are looked up. Without the -1, the second test
    // would hit the byte after it, which may belong to another region.
    return is_loader_data(payload_address, map) &&
           is_loader_data(payload_address + payload_size - 1, map) &&
           is_loader_data(address_of(tree), map);
}

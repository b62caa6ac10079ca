// Nothing here writes a message: the callers know what the memory was for.

#include "efi/memory.h"

#include "efi/services.h"
#include "runtime/bytes.h"

#include <algorithm>

namespace {

constexpr efi::uintn descriptors_at_first = 32;

// The exit's retry fetches the map again, grown, at a time when nothing can be allocated.
constexpr efi::uintn spare_descriptors = 8;

} // namespace

efi::status read_memory_map(efi::uintn* size, uint8_t* buffer, efi::uintn* key,
                            efi::uintn* descriptor_size, uint32_t* version)
{
    *descriptor_size = 0;
    const efi::status status =
        boot_services().get_memory_map(size, buffer, key, descriptor_size, version);
    if (!failed(status) && *descriptor_size < sizeof(efi::memory_descriptor))
        return efi::status::load_error;
    return status;
}

efi::status get_memory_map(const memory_map_request& request)
{
    efi::uintn& map_size = *request.map_size;
    efi::uintn& descriptor_size = *request.descriptor_size;

    map_size = descriptors_at_first * sizeof(efi::memory_descriptor);
    for (;; map_size += spare_descriptors * descriptor_size) {
        const efi::uintn buffer_size = *request.buffer_size = map_size;
        pool_buffer<uint8_t> buffer;
        if (auto status = buffer.allocate(buffer_size); failed(status))
            return status;

        efi::uintn key = 0;
        uint32_t version = 0;
        const efi::status status =
            read_memory_map(&map_size, buffer.get(), &key, &descriptor_size, &version);
        if (status == efi::status::buffer_too_small)
            continue;
        if (failed(status))
            return status;
        if ((buffer_size - map_size) / descriptor_size < spare_descriptors)
            continue;

        if (request.map_key)
            *request.map_key = key;
        if (request.descriptor_version)
            *request.descriptor_version = version;
        *request.map = buffer.release();
        return efi::status::success;
    }
}

efi::status allocate_pages_below(uint32_t size, uint32_t* address, uint32_t highest)
{
    // The last byte of the last whole page. At the top of memory this wraps there and back.
    efi::physical_address start = align_down<uint32_t>(highest + 1, efi::page_size) - 1;
    const efi::status status = boot_services().allocate_pages(
        efi::allocate_type::max_address, efi::memory_type::loader_data, pages_for(size), &start);
    if (!failed(status))
        *address = static_cast<uint32_t>(start);
    return status;
}

efi::status alloc_lowest_fit(uint32_t size, uint32_t alignment, uint32_t* address, uint32_t minimum)
{
    memory_map map = {};
    efi::uintn buffer_size = 0;
    const memory_map_request request = {&map.bytes, &map.size, &map.descriptor_size,
                                        nullptr,    nullptr,   &buffer_size};
    if (auto status = get_memory_map(request); failed(status))
        return status;
    const pool_buffer<uint8_t> map_buffer(map.bytes);

    const uint32_t pages = pages_for(size);
    for (const efi::memory_descriptor& range : map) {
        if (range.type != efi::memory_type::conventional || range.number_of_pages < pages)
            continue;

        efi::physical_address start = align_up(std::max<uint64_t>(range.physical_start, minimum),
                                               std::max(alignment, efi::page_size));
        const uint64_t end = start + uint64_t{pages} * efi::page_size;
        if (end > range.physical_start + range.number_of_pages * efi::page_size ||
            end > uint64_t{highest_address} + 1)
            continue;

        if (!failed(boot_services().allocate_pages(efi::allocate_type::address,
                                                   efi::memory_type::loader_data, pages, &start))) {
            *address = static_cast<uint32_t>(start);
            return efi::status::success;
        }
    }
    return efi::status::not_found;
}

void free_allocated_pages(uint32_t size, uint32_t address)
{
    if (size != 0)
        boot_services().free_pages(address, pages_for(size));
}

efi::status page_block::allocate_below(uint32_t wanted_size, uint32_t highest)
{
    const efi::status status = allocate_pages_below(wanted_size, &address, highest);
    if (!failed(status))
        size = wanted_size;
    return status;
}

// The firmware's memory map, and pages of loader data below 4 GiB.
#pragma once

#include "efi/firmware/types.h"

// Where get_memory_map puts its results. descriptor_version and map_key may be null.
struct memory_map_request {
    uint8_t** map;
    efi::uintn* map_size;
    efi::uintn* descriptor_size;
    uint32_t* descriptor_version;
    efi::uintn* map_key;
    efi::uintn* buffer_size;
};

// A memory map as a range of descriptors.
struct memory_map {
    uint8_t* bytes;
    efi::uintn size;
    efi::uintn descriptor_size;

    struct sentinel {};
    struct iterator {
        uint8_t* position;
        efi::uintn left;
        efi::uintn stride;

        auto& operator*() const { return *reinterpret_cast<efi::memory_descriptor*>(position); }
        bool operator==(sentinel) const { return left < stride; }
        void operator++()
        {
            position += stride;
            left -= stride;
        }
    };

    [[nodiscard]] iterator begin() const { return {bytes, size, descriptor_size}; }
    [[nodiscard]] static sentinel end() { return {}; }
};

inline memory_map map_of(const memory_map_request& request)
{
    return {*request.map, *request.map_size, *request.descriptor_size};
}

// One call of GetMemoryMap. Descriptors too small to step through are a load error.
[[nodiscard]] efi::status read_memory_map(efi::uintn* size, uint8_t* buffer, efi::uintn* key,
                                          efi::uintn* descriptor_size, uint32_t* version);

// Fetches the map into pool memory for the caller to free, with room for eight more descriptors.
[[nodiscard]] efi::status get_memory_map(const memory_map_request& request);

constexpr uint32_t highest_address = 0xffffffff;

// Never wraps, even for a size within a page of 4 GiB.
constexpr uint32_t pages_for(uint32_t size)
{
    return size / efi::page_size + (size % efi::page_size != 0 ? 1 : 0);
}

// Both allocators leave *address alone when they fail.
[[nodiscard]] efi::status allocate_pages_below(uint32_t size, uint32_t* address, uint32_t highest);

// Takes the first free range that fits, in the order of the firmware's map.
[[nodiscard]] efi::status alloc_lowest_fit(uint32_t size, uint32_t alignment, uint32_t* address,
                                           uint32_t minimum);

// Does nothing for size 0.
void free_allocated_pages(uint32_t size, uint32_t address);

// Pages that go back to the firmware at the end of their scope, unless they are released.
struct page_block {
    uint32_t address = 0;
    uint32_t size = 0;

    page_block() = default;
    page_block(const page_block&) = delete;
    page_block& operator=(const page_block&) = delete;
    ~page_block() { free_allocated_pages(size, address); }

    [[nodiscard]] efi::status allocate_below(uint32_t wanted_size, uint32_t highest);
    void release() { size = 0; }
};

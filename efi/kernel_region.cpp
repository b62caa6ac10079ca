// Takes a block with room to align the region in, and gives the rest of it back.

#include "efi/kernel_region.h"

#include "efi/console.h"
#include "efi/memory.h"
#include "image/layout.h"
#include "runtime/bytes.h"

static_assert(KERNEL_REGION_OFFSET <= PAYLOAD_LOAD_OFFSET - TRANSLATION_TABLE_SIZE);

efi::status reserve_kernel_region(uint32_t* payload_address, uint32_t* reserve_addr,
                                  uint32_t* reserve_size)
{
    constexpr uint32_t block_size = KERNEL_REGION_SIZE + KERNEL_BASE_ALIGNMENT;
    uint32_t base = 0;
    if (auto status = alloc_lowest_fit(block_size, efi::page_size, &base, 0); failed(status)) {
        stub_log(LEVEL_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
        return status;
    }

    // The first pages above the kernel base are not used, so the base may lie below the block.
    uint32_t kernel_base = align_down(base, KERNEL_BASE_ALIGNMENT);
    if (base - kernel_base > KERNEL_REGION_OFFSET) {
        kernel_base += KERNEL_BASE_ALIGNMENT;
        stub_log(LEVEL_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", base,
                 kernel_base);
    }

    const uint32_t start = kernel_base + KERNEL_REGION_OFFSET;
    const uint32_t end = start + KERNEL_REGION_SIZE;
    free_allocated_pages(start - base, base);
    free_allocated_pages(base + block_size - end, end);

    *reserve_addr = start;
    *reserve_size = KERNEL_REGION_SIZE;
    *payload_address = kernel_base + PAYLOAD_LOAD_OFFSET;
    stub_log(LEVEL_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", *payload_address,
             start);
    return efi::status::success;
}

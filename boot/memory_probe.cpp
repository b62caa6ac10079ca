// Runs before the global addresses are corrected and the zero-initialised data are cleared, so
// it has only its arguments, the stack and read-only data.

#include "boot/memory_probe.h"

#include "image/layout.h"
#include "runtime/bytes.h"

#include <libfdt.h>
#include <stddef.h>

#include <algorithm>
#include <span>

namespace {

constexpr uint32_t no_memory = 0xffffffff;
constexpr uint32_t highest_kernel_base = align_down<uint32_t>(no_memory, KERNEL_BASE_ALIGNMENT);

// Out of line: swapping bytes takes ARMv4 many instructions.
[[gnu::noinline]] uint32_t value_of(const fdt32_t* cell)
{
    return fdt32_ld(cell);
}

uint32_t root_cell_count(const void* tree, const char* name)
{
    const int root = fdt_path_offset(tree, "/");
    if (root < 0)
        return 1;
    int length = 0;
    const auto* value = static_cast<const fdt32_t*>(fdt_getprop(tree, root, name, &length));
    return value && length >= int{sizeof *value} ? value_of(value) : 1;
}

// The cells that list a node's memory; none if it is not a memory node.
std::span<const fdt32_t> memory_cells(const void* tree, int node)
{
    const auto* type = static_cast<const char*>(fdt_getprop(tree, node, "device_type", nullptr));
    if (!type || strcmp(type, "memory") != 0)
        return {};

    int length = 0;
    const void* ranges = fdt_getprop(tree, node, "korva,usable-memory", &length);
    if (!ranges)
        ranges = fdt_getprop(tree, node, "reg", &length);
    if (!ranges)
        return {};
    return {static_cast<const fdt32_t*>(ranges), static_cast<size_t>(length) / sizeof(fdt32_t)};
}

uint64_t take_number(std::span<const fdt32_t>& cells, uint32_t count)
{
    uint64_t number = 0;
    for (const fdt32_t& cell : cells.first(count))
        number = number << 32 | value_of(&cell);
    cells = cells.subspan(count);
    return number;
}

} // namespace

uint32_t dt_memory_start(uint32_t guess, const void* tree)
{
    // libfdt would refuse a misaligned tree too, but by way of an instruction that ARMv4 lacks.
    if (!tree || !is_aligned(tree, 8) || value_of(static_cast<const fdt32_t*>(tree)) != FDT_MAGIC)
        return guess;

    const uint32_t address_cells = root_cell_count(tree, "#address-cells");
    const uint32_t size_cells = root_cell_count(tree, "#size-cells");
    if (address_cells == 0 || address_cells > 2 || size_cells == 0 || size_cells > 2)
        return guess;

    uint32_t lowest = no_memory;
    for (int node = -1; (node = fdt_next_node(tree, node, nullptr)) >= 0;) {
        for (auto cells = memory_cells(tree, node); cells.size() >= address_cells + size_cells;) {
            const uint64_t base = take_number(cells, address_cells);
            const uint64_t size = take_number(cells, size_cells);
            if (size == 0 || base > UINT32_MAX)
                continue;
            // Not base + size, which can wrap even in 64 bits.
            if (base <= guess && guess - base < size)
                return guess;
            lowest = std::min(lowest, static_cast<uint32_t>(base));
        }
    }
    return lowest > highest_kernel_base ? guess : align_up(lowest, KERNEL_BASE_ALIGNMENT);
}

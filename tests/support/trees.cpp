// Both directions go through the host's libfdt.

#include "tests/support/trees.h"

#include <libfdt.h>

namespace {

// Builds flattened device trees from nested nodes and reads properties back from them. make_tree()
// keeps the order that libfdt's sequential writer demands: reservations, then nodes, then the
// finish. Within a node, properties must precede children, which are written by recursion. Lookups
// return copies, so their results do not depend on the tree's memory.
void write_node(void* tree, const tree_node& node)
{
    fdt_begin_node(tree, node.name.c_str());
    for (const auto& [name, value] : node.properties)
        fdt_property(tree, name.c_str(), value.data(), static_cast<int>(value.size()));
    for (const tree_node& child : node.children)
        write_node(tree, child);
    fdt_end_node(tree);
}

} // namespace

blob cells(const std::vector<uint32_t>& values)
{
    blob value;
    // Device tree cells are big-endian: 0x12345678 is swapped to 0x78563412, whose little-endian
    // bytes are 12 34 56 78.
    for (const uint32_t cell : values)
        value = value + little_endian(__builtin_bswap32(cell), 4);
    return value;
}

blob text_value(const std::string& text)
{
    return {text.c_str(), text.c_str() + text.size() + 1};
}

tree_node memory_node(const std::vector<uint32_t>& ranges)
{
    return {"memory", {{"device_type", text_value("memory")}, {"reg", cells(ranges)}}};
}

blob make_tree(const tree_node& root, int reservations)
{
    blob tree(3 << 20);
    fdt_create(tree.data(), static_cast<int>(tree.size()));
    // Three reservations would start at 0x1000, 0x2000 and 0x3000, each 0x100 bytes long.
    for (uint64_t address = 0x1000; reservations-- > 0; address += 0x1000)
        fdt_add_reservemap_entry(tree.data(), address, 0x100);
    fdt_finish_reservemap(tree.data());
    write_node(tree.data(), root);
    if (fdt_finish(tree.data()) != 0)
        throw std::runtime_error("cannot make the tree");
    return {tree.data(), tree.data() + fdt_totalsize(tree.data())};
}

std::optional<blob> find_property(const void* tree, const char* path, const char* name)
{
    // A missing path gives a negative offset, for which fdt_getprop returns null, as for a missing
    // property. A property without a value gives an empty blob instead.
    int length = 0;
    const auto* value =
        static_cast<const uint8_t*>(fdt_getprop(tree, fdt_path_offset(tree, path), name, &length));
    return value ? std::optional(blob(value, value + length)) : std::nullopt;
}

uint64_t chosen_number(const void* tree, const char* name, size_t size)
{
    const std::optional<blob> value = find_property(tree, "/chosen", name);
    if (!value || value->size() != size)
        throw std::runtime_error(std::string(name) + " is missing or of the wrong size");
    // The first byte is the highest, so 00 00 10 00 gives 0x1000.
    uint64_t number = 0;
    for (const uint8_t byte : *value)
        number = number << 8 | byte;
    return number;
}

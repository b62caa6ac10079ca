// Copies or creates the tree, and fills in /chosen.

#include "efi/device_tree.h"

#include "efi/console.h"
#include "efi/payload_tables.h"
#include "efi/services.h"
#include "runtime/bytes.h"

#include <libfdt.h>

namespace {

// Builds the payload's tree in two passes. build_device_tree allocates a roomy buffer, copies the
// source tree or starts an empty one, fills in /chosen with all-ones values for the memory map,
// and packs the result. Once the final map is known, set_memory_map_properties overwrites those
// values in place. Both passes use set_map_properties, so the names and sizes agree.
constexpr int tree_buffer_size = 0x200000;
constexpr int root_node = 0;

// One node's numeric properties, written by fdt_setprop or fdt_setprop_inplace.
struct property_writer {
    // fdt_setprop may add a property and move what follows it; fdt_setprop_inplace only overwrites
    // a value of the same size. Their signatures match, so either fits here.
    decltype(&fdt_setprop) write;
    void* tree;
    int node;

    bool set(const char* name, uint64_t value, int size = sizeof(uint32_t)) const
    {
        uint8_t big_endian[sizeof value];
        // The lowest byte goes last: 0x1234 in 4 bytes becomes 00 00 12 34. Bits above the given
        // size are dropped.
        for (int i = size; i-- != 0; value >>= 8)
            big_endian[i] = static_cast<uint8_t>(value);
        return write(tree, node, name, big_endian, size) == 0;
    }

    bool set64(const char* name, uint64_t value) const { return set(name, value, sizeof value); }
};

bool set_map_properties(const property_writer& chosen, uint64_t start, uint32_t size,
                        uint32_t descriptor_size, uint32_t version)
{
    return chosen.set64(map_start_property, start) && chosen.set(map_size_property, size) &&
           chosen.set(descriptor_size_property, descriptor_size) &&
           chosen.set(descriptor_version_property, version);
}

bool copy_tree(void* tree, const void* source, uint32_t source_size)
{
    if (fdt_check_header(source) != 0) {
        stub_log(LEVEL_ERROR "ERROR: Device Tree header not valid!\n");
        return false;
    }
    // A size of 0 means that it is not known, and the total in the header is then relied on.
    if (source_size != 0 && source_size < fdt_totalsize(source)) {
        stub_log(LEVEL_ERROR "ERROR: Truncated device tree! foo!\n");
        return false;
    }
    // The copy's total size becomes that of the whole buffer, which gives the later additions
    // their room.
    return fdt_open_into(source, tree, tree_buffer_size) == 0;
}

bool create_tree(void* tree)
{
    if (fdt_create_empty_tree(tree, tree_buffer_size) != 0)
        return false;
    const property_writer root = {fdt_setprop, tree, fdt_path_offset(tree, "/")};
    root.set("#address-cells", 2);
    root.set("#size-cells", 2);
    return true;
}

bool fill_chosen(void* tree, const device_tree_contents& contents)
{
    // A node that the source tree already has is kept, along with its other properties.
    int node = fdt_subnode_offset(tree, root_node, "chosen");
    if (node < 0)
        node = fdt_add_subnode(tree, root_node, "chosen");
    if (node < 0)
        return false;

    // With a null or empty line, any bootargs from the source tree stay as they are.
    if (const char* line = contents.command_line; line && *line != '\0') {
        if (fdt_setprop(tree, node, "bootargs", line, static_cast<int>(strlen(line) + 1)) != 0)
            return false;
    }

    const property_writer chosen = {fdt_setprop, tree, node};
    if (contents.initrd_size != 0) {
        // The end is exclusive: 0x48000000 with a size of 0x100000 ends at 0x48100000.
        if (!chosen.set64(initrd_start_property, contents.initrd_address) ||
            !chosen.set64(initrd_end_property, contents.initrd_address + contents.initrd_size))
            return false;
    }
    // The all-ones values reserve the space, since an in-place write later needs properties of
    // exactly these sizes.
    return chosen.set64(system_table_property, address_of(system_table)) &&
           set_map_properties(chosen, UINT64_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX);
}

bool construct_tree(void* tree, const device_tree_contents& contents)
{
    const bool opened = contents.source_tree
                            ? copy_tree(tree, contents.source_tree, contents.source_size)
                            : create_tree(tree);
    if (!opened)
        return false;

    // After a UEFI start the memory map alone says what is reserved.
    for (int index = fdt_num_mem_rsv(tree) - 1; index >= 0; --index)
        fdt_del_mem_rsv(tree, index);

    if (!fill_chosen(tree, contents))
        return false;
    // Shrinks the total size to what is used. No room is left after this, so properties can only
    // be overwritten.
    fdt_pack(tree);
    return true;
}

} // namespace

const void* get_firmware_device_tree(uint32_t* size)
{
    const void* tree = find_config_table(EFI_DTB_TABLE_GUID);
    if (!tree)
        return nullptr;
    if (fdt_check_header(tree) != 0) {
        stub_log(LEVEL_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
        return nullptr;
    }
    *size = fdt_totalsize(tree);
    return tree;
}

bool build_device_tree(page_block& buffer, const device_tree_contents& contents)
{
    // The pages belong to the caller's buffer, also when the construction below fails.
    if (failed(buffer.allocate_below(tree_buffer_size, highest_address))) {
        stub_log(LEVEL_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
        return false;
    }
    if (!construct_tree(pointer_at<void>(buffer.address), contents)) {
        stub_log(LEVEL_ERROR "ERROR: Unable to construct new device tree.\n");
        return false;
    }
    return true;
}

bool set_memory_map_properties(void* tree, const memory_map_request& final_map)
{
    // The offset is negative if /chosen is missing, and is tested before the first write.
    const property_writer chosen = {fdt_setprop_inplace, tree, fdt_path_offset(tree, "/chosen")};
    return chosen.node >= 0 &&
           set_map_properties(chosen, address_of(*final_map.map), *final_map.map_size,
                              *final_map.descriptor_size, *final_map.descriptor_version);
}

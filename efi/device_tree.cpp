// Copies or creates the tree, and fills in /chosen.

#include "efi/device_tree.h"

#include "efi/console.h"
#include "efi/payload_tables.h"
#include "efi/services.h"
#include "runtime/bytes.h"

#include <libfdt.h>

namespace {

constexpr int tree_buffer_size = 0x200000;
constexpr int root_node = 0;

bool copy_tree(void* tree, const void* source, uint32_t source_size)
{
    if (fdt_check_header(source) != 0) {
        stub_log(LEVEL_ERROR "ERROR: Device Tree header not valid!\n");
        return false;
    }
    if (source_size != 0 && source_size < fdt_totalsize(source)) {
        stub_log(LEVEL_ERROR "ERROR: Truncated device tree! foo!\n");
        return false;
    }
    return fdt_open_into(source, tree, tree_buffer_size) == 0;
}

bool create_tree(void* tree)
{
    if (fdt_create_empty_tree(tree, tree_buffer_size) != 0)
        return false;
    const int root = fdt_path_offset(tree, "/");
    fdt_setprop_u32(tree, root, "#address-cells", 2);
    fdt_setprop_u32(tree, root, "#size-cells", 2);
    return true;
}

bool fill_chosen(void* tree, const device_tree_contents& contents)
{
    int chosen = fdt_subnode_offset(tree, root_node, "chosen");
    if (chosen < 0)
        chosen = fdt_add_subnode(tree, root_node, "chosen");
    if (chosen < 0)
        return false;

    const auto set32 = [=](const char* name, uint32_t value) {
        return fdt_setprop_u32(tree, chosen, name, value) == 0;
    };
    const auto set64 = [=](const char* name, uint64_t value) {
        return fdt_setprop_u64(tree, chosen, name, value) == 0;
    };

    if (const char* line = contents.command_line; line && *line != '\0') {
        if (fdt_setprop(tree, chosen, "bootargs", line, static_cast<int>(strlen(line) + 1)) != 0)
            return false;
    }
    if (contents.initrd_size != 0) {
        if (!set64(initrd_start_property, contents.initrd_address) ||
            !set64(initrd_end_property, contents.initrd_address + contents.initrd_size))
            return false;
    }
    return set64(system_table_property, address_of(system_table)) &&
           set64(map_start_property, UINT64_MAX) && set32(map_size_property, UINT32_MAX) &&
           set32(descriptor_size_property, UINT32_MAX) &&
           set32(descriptor_version_property, UINT32_MAX);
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
    const int chosen = fdt_path_offset(tree, "/chosen");
    const auto set32 = [=](const char* name, uint32_t value) {
        return fdt_setprop_inplace_u32(tree, chosen, name, value) == 0;
    };
    return chosen >= 0 &&
           fdt_setprop_inplace_u64(tree, chosen, map_start_property, address_of(*final_map.map)) == 0 &&
           set32(map_size_property, *final_map.map_size) &&
           set32(descriptor_size_property, *final_map.descriptor_size) &&
           set32(descriptor_version_property, *final_map.descriptor_version);
}

// ExitBootServices accepts only the key of the current memory map, so between fetching the final
// map and that call nothing may reach the firmware. All that is needed is allocated beforehand.

#include "efi/exit.h"

#include "efi/command_line.h"
#include "efi/console.h"
#include "efi/pci.h"
#include "efi/services.h"
#include "efi/virtual_map.h"
#include "runtime/bytes.h"

namespace {

// Carries the start across ExitBootServices. update_device_tree_and_exit fetches a first map for
// its buffer, builds the tree, and then has the final map fetched, written into the tree and used
// for the exit, with one retry if its key is stale. The request's pointers lead to locals of that
// function, so each fetch updates what the later steps read. The context holds the callback's
// outputs, which the callback may fill twice. exit_was_called tells the caller whether the
// firmware may still be used.
struct exit_boot_context {
    std::span<uint8_t> runtime_map;
    uint32_t* runtime_entry_count;
    void* new_tree;
};

using exit_callback = efi::status (*)(const memory_map_request&, const exit_boot_context&);

efi::status fill_chosen_memory_map(const memory_map_request& request,
                                   const exit_boot_context& context)
{
    const bool filled = build_runtime_virtual_map(map_of(request), context.runtime_map,
                                                  context.runtime_entry_count) &&
                        set_memory_map_properties(context.new_tree, request);
    return filled ? efi::status::success : efi::status::load_error;
}

// The map has changed under us. The new one has to fit the spare room in the old one's buffer.
efi::status retry_exit(efi::handle image, const memory_map_request& request,
                       const exit_boot_context& context, exit_callback callback)
{
    *request.map_size = *request.buffer_size;
    // Reads into the buffer that is already there, because nothing can be allocated after a first
    // attempt to exit.
    efi::status status = read_memory_map(request.map_size, *request.map, request.map_key,
                                         request.descriptor_size, request.descriptor_version);
    if (!failed(status))
        status = callback(request, context);
    if (!failed(status))
        status = boot_services().exit_boot_services(image, *request.map_key);
    return status;
}

exit_result exit_boot_services_with_retry(efi::handle image, const memory_map_request& request,
                                          const exit_boot_context& context, exit_callback callback)
{
    // Comes before the map is fetched, since work with devices could make its key stale.
    if (opt_disable_pci_dma)
        disable_bridge_bus_mastering();

    if (auto status = get_memory_map(request); failed(status))
        return {status, false};
    // Owns the map only while an early return is possible. It is released before the exit, after
    // which pool memory cannot be freed.
    pool_buffer<uint8_t> final_map(*request.map);
    if (auto status = callback(request, context); failed(status))
        return {status, false};
    final_map.release();

    efi::status status = boot_services().exit_boot_services(image, *request.map_key);
    // This is the answer to a stale key. Any other failure is returned without a retry.
    if (status == efi::status::invalid_parameter)
        status = retry_exit(image, request, context, callback);
    // True even if the exit failed, because the firmware may already have shut down in part.
    return {status, true};
}

} // namespace

exit_result update_device_tree_and_exit(efi::handle image, void** new_tree,
                                        const device_tree_contents& contents)
{
    memory_map map = {};
    uint32_t version = 0;
    efi::uintn key = 0;
    efi::uintn buffer_size = 0;
    const memory_map_request request = {&map.bytes, &map.size, &map.descriptor_size,
                                        &version,   &key,      &buffer_size};

    // Fetched only for its buffer, which is sure to be large enough for the runtime descriptors.
    if (auto status = get_memory_map(request); failed(status)) {
        stub_log(LEVEL_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
        return {status, false};
    }
    // Takes over the first buffer before the next fetch puts another address into map.bytes.
    pool_buffer<uint8_t> runtime_map(map.bytes);

    stub_log(LEVEL_INFO "Exiting boot services...\n");
    page_block tree;
    // Allocates memory and may log, so it has to be finished before the final map is fetched.
    if (!build_device_tree(tree, contents))
        return {efi::status::load_error, false};
    *new_tree = pointer_at<void>(tree.address);

    uint32_t count = 0;
    // The span is made now, while buffer_size still describes the first buffer; the next fetch
    // overwrites it.
    const exit_boot_context context = {runtime_map.first_bytes(buffer_size), &count, *new_tree};
    const exit_result exit =
        exit_boot_services_with_retry(image, request, context, fill_chosen_memory_map);
    if (!exit.exit_was_called) {
        stub_log(LEVEL_ERROR "ERROR: Exit boot services failed.\n");
        return {efi::status::load_error, false};
    }

    // The payload needs the tree, and nothing can be freed now. The runtime map's memory stays
    // readable after its release and is used below.
    tree.release();
    runtime_map.release();
    if (failed(exit.status))
        return {efi::status::load_error, true};

    // By now the request describes the final map, and count holds the entries that the callback
    // made from it.
    if (!opt_novamap)
        set_runtime_virtual_map(request, context.runtime_map.data(), count);
    return exit;
}

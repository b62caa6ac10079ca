// A UEFI start, from the firmware's call to the start-up. What a step acquires has an owner, so
// an early return gives everything back in reverse order.

#include "efi/entry.h"

#include "boot/uefi_reentry.h"
#include "efi/command_line.h"
#include "efi/console.h"
#include "efi/cpu_state.h"
#include "efi/exit.h"
#include "efi/files.h"
#include "efi/graphics/screen_info.h"
#include "efi/initrd.h"
#include "efi/kernel_region.h"
#include "efi/random_seed.h"
#include "efi/secure_boot.h"
#include "efi/services.h"
#include "efi/tpm.h"
#include "efi/virtual_map.h"
#include "runtime/bytes.h"
#include "runtime/runtime.h"

#include <libfdt.h>

namespace {

// Removed at the end of its scope, unless it is released.
struct screen_info_table {
    // Null if there is no screen, and after release. The destructor passes it on even then, so
    // remove_screen_info_record has to accept null.
    screen_info_record* record;

    explicit screen_info_table(screen_info_record* installed) : record(installed) {}
    screen_info_table(const screen_info_table&) = delete;
    screen_info_table& operator=(const screen_info_table&) = delete;
    ~screen_info_table() { remove_screen_info_record(record); }

    screen_info_record* release() { return std::exchange(record, nullptr); }
};

struct source_tree {
    const void* tree = nullptr;
    uint32_t size = 0;
};

efi::status give_up(efi::status status, const char* message)
{
    // The message is itself the format, so it must not contain conversions.
    stub_log(message);
    return status;
}

screen_info_record* set_up_graphics()
{
    const efi::guid& protocol = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
    efi::uintn size = 0;
    // The call with a size of 0 only asks how much room the handles need. Any answer but
    // buffer_too_small means that there is no graphics output to set up.
    if (locate_handles(protocol, size) != efi::status::buffer_too_small)
        return nullptr;

    // From here on the record has an owner, so it is removed again if the setup fails.
    screen_info_table screen(install_screen_info_record());
    if (!screen.record || failed(setup_graphics_output(*screen.record, protocol, size)))
        return nullptr;
    return screen.release();
}

// A tree can make a kernel do anything, and nobody has signed these files.
efi::status load_tree_files(const efi::loaded_image& image, const char* command_line,
                            page_block& files)
{
    // An array without a NUL, so that sizeof gives the 8 bytes of the prefix alone.
    static constexpr char16_t option[] = {'d', 't', 'b', '='};

    // Files are loaded only if the mode is definitely disabled; any other answer counts as a
    // refusal.
    if (get_secure_boot_mode() == secure_boot_mode::disabled)
        return load_files_from_option(image, option, sizeof option, highest_address,
                                      highest_address, &files.address, &files.size);
    if (strstr(command_line, "dtb="))
        stub_log(LEVEL_ERROR "ERROR: Ignoring DTB from command line.\n");
    // Ignoring the option is not an error. The block stays empty, and choose_source_tree moves on
    // to the firmware's tree.
    return efi::status::success;
}

source_tree choose_source_tree(const page_block& files)
{
    if (files.address != 0) {
        stub_log(LEVEL_INFO "Using DTB from command line\n");
        // Only borrowed: the block must keep its pages until the new tree has been built from
        // them.
        return {pointer_at<void>(files.address), files.size};
    }

    // If the firmware has no tree either, the null pointer stays, and construct_tree takes it as
    // the request for an empty one.
    source_tree source;
    source.tree = get_firmware_device_tree(&source.size);
    if (source.tree)
        stub_log(LEVEL_INFO "Using DTB from configuration table\n");
    else
        stub_log(LEVEL_INFO "Generating empty DTB\n");
    return source;
}

void install_memory_reservation_table()
{
    pool_buffer<memory_reservation_record> record;
    // A failure here is logged and the start goes on without the table.
    if (failed(record.allocate())) {
        stub_log(LEVEL_ERROR "ERROR: Failed to allocate memreserve entry!\n");
        return;
    }
    *record = {};
    if (failed(install_config_table(MEMORY_RESERVATION_TABLE_GUID, record.get()))) {
        stub_log(LEVEL_ERROR "ERROR: Failed to install memreserve config table!\n");
        return;
    }
    // The firmware's list now points to the record, so it must outlive this function.
    record.release();
}

} // namespace

[[gnu::used]] efi::status uefi_boot_entry(efi::handle image_handle, efi::system_table* table)
{
    // Comes first because the log and the firmware calls go through this pointer. A wrong
    // signature is returned without a message, as the console is reached through the same table.
    system_table = table;
    if (table->header.signature != efi::system_table_signature)
        return efi::status::invalid_parameter;
    libfdt_bind_stack_guard();

    if (auto status = record_entry_cpu_state(); failed(status))
        return status;

    efi::loaded_image* image = nullptr;
    if (auto status =
            handle_protocol(image_handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, result_in(image));
        failed(status))
        return give_up(status, LEVEL_ERROR "ERROR: Failed to get loaded image protocol\n");

    uint32_t command_line_size = 0;
    // Has to last until the tree is built, because the tree's bootargs are copied from it.
    pool_buffer<char> command_line(convert_load_options(*image, &command_line_size));
    if (!command_line)
        return give_up(efi::status::out_of_resources,
                       LEVEL_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
    // Parsed before the steps that depend on the flags. The log level changes here too, so "quiet"
    // already hides the next message.
    if (auto status = parse_boot_options(command_line.get()); failed(status))
        return give_up(status, LEVEL_ERROR "ERROR: Failed to parse options\n");

    stub_log(LEVEL_INFO "Booting Korva Kernel...\n");
    screen_info_table screen(set_up_graphics());

    uint32_t payload_address = 0;
    page_block kernel;
    // Comes before the initrd is loaded, whose limit is worked out from the payload's address.
    if (auto status = reserve_kernel_region(&payload_address, &kernel.address, &kernel.size);
        failed(status))
        return give_up(status, LEVEL_ERROR "ERROR: Failed to relocate kernel\n");

    install_tpm_event_log_table();

    page_block tree_files;
    if (auto status = load_tree_files(*image, command_line.get(), tree_files); failed(status))
        return give_up(status, LEVEL_ERROR "ERROR: Failed to load device tree!\n");
    const source_tree source = choose_source_tree(tree_files);

    page_block initrd;
    // An initrd that cannot be loaded does not stop the start.
    if (!opt_noinitrd && failed(load_initrd_from_media_path(&initrd.address, &initrd.size,
                                                            initrd_limit(payload_address))))
        stub_log(LEVEL_ERROR "ERROR: Failed to load initrd!\n");

    install_random_seed_table();
    read_runtime_properties();
    install_memory_reservation_table();

    void* tree = nullptr;
    // The contents only borrow these buffers. The blocks here still own them, and give them back
    // if the exit is never attempted.
    const exit_result exit = update_device_tree_and_exit(
        image_handle, &tree,
        {initrd.address, initrd.size, command_line.get(), source.tree, source.size});
    // Boot services still work in this case, so it is possible to log and to let the destructors
    // free everything.
    if (!exit.exit_was_called)
        return give_up(exit.status,
                       LEVEL_ERROR "ERROR: Failed to update FDT and exit boot services\n");

    // Whether or not the exit succeeded, no destructor may call the firmware any more.
    initrd.release();
    tree_files.release();
    kernel.release();
    screen.release();
    command_line.release();
    // Comes after the releases, so that this return frees nothing. It logs nothing either, because
    // the console may be gone.
    if (failed(exit.status))
        return exit.status;

    // Only register reads and memory writes, which is all that is possible now.
    record_exit_cpu_state();
    // The tree was packed, so its total size is what it really occupies and not the whole buffer.
    uefi_enter_startup(payload_address, tree, fdt_totalsize(tree));
}

// Finds the display, sets its mode, and writes down what the firmware then reports.

#include "efi/graphics/screen_info.h"

#include "efi/console.h"
#include "efi/graphics/mode.h"
#include "efi/graphics/pixels.h"
#include "efi/services.h"

namespace {

// The one that shows the firmware's console is the one that the user is looking at.
efi::graphics_output* choose_display(std::span<efi::handle> handles, const efi::guid& protocol)
{
    efi::graphics_output* first = nullptr;
    for (efi::handle device : handles) {
        efi::graphics_output* display = nullptr;
        if (failed(handle_protocol(device, protocol, result_in(display))) ||
            !is_usable(display->state->info->format))
            continue;
        if (void* tag = nullptr;
            !failed(handle_protocol(device, CONSOLE_OUT_DEVICE_GUID, result_in(tag))))
            return display;
        if (!first)
            first = display;
    }
    return first;
}

efi::pixel_masks masks_of(const efi::graphics_mode_info& info)
{
    if (info.format == efi::pixel_format::bit_mask)
        return info.masks;
    const bool bgr = info.format == efi::pixel_format::bgr;
    return {bgr ? 0xff0000U : 0xffU, 0xff00, bgr ? 0xffU : 0xff0000U, 0xff000000};
}

void describe(screen_info_record& record, const efi::graphics_state& state)
{
    const efi::graphics_mode_info& info = *state.info;
    record.display_type = display_type_uefi;
    record.always_one = 1;
    record.width = static_cast<uint16_t>(info.width);
    record.height = static_cast<uint16_t>(info.height);

    const efi::pixel_masks masks = masks_of(info);
    record.red = mask_position_and_size(masks.red);
    record.green = mask_position_and_size(masks.green);
    record.blue = mask_position_and_size(masks.blue);
    record.reserved = mask_position_and_size(masks.reserved);
    record.depth = static_cast<uint16_t>(record.red.size + record.green.size + record.blue.size +
                                         record.reserved.size);
    record.line_length = static_cast<uint16_t>(info.pixels_per_scan_line * record.depth / 8);

    record.frame_buffer_base_low = static_cast<uint32_t>(state.frame_buffer_base);
    record.frame_buffer_base_high = static_cast<uint32_t>(state.frame_buffer_base >> 32);
    record.frame_buffer_size = uint32_t{record.line_length} * record.height;
    record.capabilities = screen_capability_always |
                          (record.frame_buffer_base_high != 0 ? screen_capability_64_bit_base : 0);
}

} // namespace

screen_info_record* install_screen_info_record()
{
    pool_buffer<screen_info_record> record;
    if (failed(
            record.allocate(sizeof(screen_info_record), efi::memory_type::runtime_services_data)))
        return nullptr;
    *record = {};
    return failed(install_config_table(SCREEN_INFO_TABLE_GUID, record.get())) ? nullptr
                                                                              : record.release();
}

void remove_screen_info_record(screen_info_record* record)
{
    if (!record)
        return;
    install_config_table(SCREEN_INFO_TABLE_GUID, nullptr);
    free_pool(record);
}

efi::status setup_graphics_output(screen_info_record& record, const efi::guid& protocol,
                                  efi::uintn size)
{
    pool_buffer<efi::handle> handles;
    if (auto status = handles.allocate(size); failed(status))
        return status;
    if (auto status = locate_handles(protocol, size, handles.get()); failed(status))
        return status;

    efi::graphics_output* display = choose_display(handles.first_bytes(size), protocol);
    if (!display)
        return efi::status::not_found;

    const uint32_t mode = choose_graphics_mode(*display);
    if (mode != display->state->mode && failed(display->set_mode(display, mode)))
        stub_log(LEVEL_ERROR "ERROR: Failed to set requested mode\n");
    describe(record, *display->state);
    return efi::status::success;
}

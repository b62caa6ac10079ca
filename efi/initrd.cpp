// No disk on offer is not a failure. Failing to load one that is on offer always is.

#include "efi/initrd.h"

#include "efi/console.h"
#include "efi/memory.h"
#include "efi/services.h"
#include "runtime/bytes.h"

#include <algorithm>

namespace {

constexpr struct {
    efi::device_path vendor_node = {efi::media_device_path, efi::media_vendor_dp,
                                    sizeof(efi::device_path) + sizeof(efi::guid)};
    efi::guid vendor = KORVA_EFI_INITRD_MEDIA_GUID;
    efi::device_path end_node = efi::end_of_device_path;
} initrd_path;
static_assert(sizeof initrd_path == 24);

// Leaves the path at the part that the provider's own does not cover.
efi::status find_provider(const efi::device_path*& path, efi::load_file2*& provider)
{
    efi::handle device = nullptr;
    const efi::status status =
        boot_services().locate_device_path(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &device);
    return failed(status)
               ? status
               : handle_protocol(device, EFI_LOAD_FILE2_PROTOCOL_GUID, result_in(provider));
}

} // namespace

uint32_t initrd_limit(uint32_t payload_address)
{
    constexpr uint32_t reach = 0x20000000;
    const uint32_t base = align_down(payload_address, 0x400000);
    return base + std::min(reach, highest_address - base);
}

efi::status load_initrd_from_media_path(uint32_t* address, uint32_t* size, uint32_t limit)
{
    if (!address || !size)
        return efi::status::invalid_parameter;

    const efi::device_path* path = &initrd_path.vendor_node;
    efi::load_file2* provider = nullptr;
    if (auto status = find_provider(path, provider); status == efi::status::not_found) {
        *address = *size = 0;
        return efi::status::success;
    } else if (failed(status)) {
        return status;
    }

    efi::uintn file_size = 0;
    if (provider->load_file(provider, path, false, &file_size, nullptr) !=
        efi::status::buffer_too_small)
        return efi::status::load_error;

    page_block pages;
    if (auto status = pages.allocate_below(file_size, limit); failed(status))
        return status;
    if (failed(provider->load_file(provider, path, false, &file_size,
                                   pointer_at<void>(pages.address))) ||
        file_size > pages.size)
        return efi::status::load_error;

    *address = pages.address;
    *size = file_size;
    pages.release();
    stub_log(LEVEL_INFO "Loaded initrd from KORVA_EFI_INITRD_MEDIA_GUID device path\n");
    return efi::status::success;
}

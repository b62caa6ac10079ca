// The drivers are disconnected first: they may need DMA to shut their devices down.

#include "efi/pci.h"

#include "efi/console.h"
#include "efi/services.h"

namespace {

constexpr uint32_t command_register = 0x04;
constexpr uint16_t bus_master_enable = 1 << 2;

constexpr uint32_t class_register = 0x0a;
constexpr uint16_t class_vga_display = 0x0300;
constexpr uint16_t class_pci_bridge = 0x0604;

efi::pci_io* pci_interface(efi::handle device)
{
    efi::pci_io* pci = nullptr;
    return failed(handle_protocol(device, EFI_PCI_IO_PROTOCOL_GUID, result_in(pci))) ? nullptr
                                                                                     : pci;
}

bool read_register(efi::pci_io* pci, uint32_t offset, uint16_t& value)
{
    return !failed(pci->config_read(pci, efi::pci_width::uint16, offset, 1, &value));
}

// A display keeps its driver, since the payload may inherit its frame buffer.
void disconnect_if_behind_bridge(efi::handle device)
{
    efi::pci_io* pci = pci_interface(device);
    struct {
        efi::uintn segment, bus, device, function;
    } at = {};
    if (!pci || failed(pci->get_location(pci, &at.segment, &at.bus, &at.device, &at.function)) ||
        at.bus == 0)
        return;

    uint16_t device_class = 0;
    if (read_register(pci, class_register, device_class) && device_class != class_vga_display)
        boot_services().disconnect_controller(device, nullptr, nullptr);
}

void stop_bus_mastering_if_bridge(efi::handle device)
{
    efi::pci_io* pci = pci_interface(device);
    uint16_t device_class = 0;
    if (!pci || !read_register(pci, class_register, device_class) ||
        device_class != class_pci_bridge)
        return;

    uint16_t command = 0;
    if (!read_register(pci, command_register, command) || !(command & bus_master_enable))
        return;
    command ^= bus_master_enable;
    if (failed(pci->config_write(pci, efi::pci_width::uint16, command_register, 1, &command)))
        stub_log(LEVEL_ERROR "ERROR: Failed to disable PCI busmastering\n");
}

} // namespace

void disable_bridge_bus_mastering()
{
    efi::uintn size = 0;
    efi::status status = locate_handles(EFI_PCI_IO_PROTOCOL_GUID, size);
    if (status == efi::status::success || status == efi::status::not_found)
        return;

    pool_buffer<efi::handle> pci_handle;
    if (status == efi::status::buffer_too_small) {
        if (failed(pci_handle.allocate(size))) {
            stub_log(LEVEL_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
            return;
        }
        status = locate_handles(EFI_PCI_IO_PROTOCOL_GUID, size, pci_handle.get());
    }
    if (failed(status)) {
        stub_log(LEVEL_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        return;
    }

    for (efi::handle device : pci_handle.first_bytes(size))
        disconnect_if_behind_bridge(device);
    for (efi::handle device : pci_handle.first_bytes(size))
        stop_bus_mastering_if_bridge(device);
}

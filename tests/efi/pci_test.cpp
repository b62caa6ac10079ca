// Which PCI devices lose their drivers, and which their bus mastering.

#include "efi/pci.h"
#include "tests/efi/checked_firmware.h"

namespace {

// Runs the bus mastering shutdown over a set of fake PCI devices and checks which are disconnected
// and which command registers change. Bit 2 of the command, value 4, is bus mastering, so a
// stopped bridge goes from 7 to 3.
TEST(pci, disconnects_what_is_behind_bridges_and_then_stops_the_bridges)
{
    checked_firmware firmware;
    const fake_pci_device& stuck_bridge = firmware.add_pci_device(0, 0x0604);
    const fake_pci_device& bridge = firmware.add_pci_device(0, 0x0604);
    fake_pci_device& idle_bridge = firmware.add_pci_device(1, 0x0604);
    fake_pci_device& ghost = firmware.add_pci_device(1, 0x0200);
    const fake_pci_device& vga = firmware.add_pci_device(1, 0x0300);
    const fake_pci_device& other_display = firmware.add_pci_device(2, 0x0302);
    idle_bridge.command = 0x0003;
    ghost.has_interface = false;
    // The first write belongs to stuck_bridge. Its failure is reported but must not keep the next
    // bridge from being stopped.
    firmware.fail("Pci.Write", 0, status::device_error);

    disable_bridge_bus_mastering();

    using state = std::pair<bool, uint16_t>;
    const auto state_of = [](const fake_pci_device& device) {
        return state(device.connected, device.command);
    };
    EXPECT_EQ(state_of(stuck_bridge), state(true, 7));
    EXPECT_EQ(state_of(bridge), state(true, 3));
    EXPECT_EQ(state_of(idle_bridge), state(false, 3));
    EXPECT_EQ(state_of(ghost), state(true, 7));
    EXPECT_EQ(state_of(vga), state(true, 7));
    EXPECT_EQ(state_of(other_display), state(false, 7));
    // One write for each bridge that still had the bit set; idle_bridge already had 3 and is left
    // alone.
    EXPECT_EQ(firmware.count("Pci.Write"), 2);
    EXPECT_EQ(firmware.complaints(), "ERROR: Failed to disable PCI busmastering");
}

TEST(pci, is_silent_without_devices)
{
    checked_firmware firmware;
    disable_bridge_bus_mastering();
    EXPECT_THAT(firmware.calls, ElementsAre("LocateHandle"));
    EXPECT_EQ(firmware.console(), "");
}

} // namespace

// Reads the numbers back from the demo's output.

#include "tests/support/demo_report.h"

#include <gmock/gmock.h>

demo_report run_demo(emulator& machine)
{
    EXPECT_EQ(machine.run(), 0) << machine.console();
    const std::string& console = machine.console();
    const auto value = [&console](const std::string& name) {
        const size_t line = console.find("\n  " + name + " ", console.find("Korva demo payload"));
        if (line == std::string::npos)
            throw std::runtime_error("the demo did not report " + name + ":\n" + console);
        return static_cast<uint32_t>(
            std::stoul(console.substr(console.find("0x", line), 10), nullptr, 16));
    };

    EXPECT_THAT(console, testing::HasSubstr(" bytes, intact\n"));
    EXPECT_EQ(value("r0"), 0);
    EXPECT_EQ(value("control") & 5, 0) << "the MMU or the data cache is on";
    return {value("address"), value("r1"), value("r2"), value("cpsr"), value("control")};
}

void use_edk2(emulator& machine)
{
    const std::string flash = "if=pflash,format=raw,file=/usr/share/AAVMF/AAVMF32";
    machine.add_options(
        {"-drive", flash + "_CODE.fd,readonly=on", "-drive", flash + "_VARS.fd,snapshot=on"});
}

void use_u_boot(emulator& machine)
{
    machine.add_options({"-bios", "/usr/lib/u-boot/qemu_arm/u-boot.bin"});
}

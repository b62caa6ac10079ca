// The packed image under EDK2 and U-Boot, judged by what is in memory when the payload has run.

#include "efi/firmware/guids.h"
#include "runtime/bytes.h"
#include "tests/support/demo_report.h"
#include "tests/support/images.h"
#include "tests/support/trees.h"

#include <gmock/gmock.h>

namespace {

using efi::memory_descriptor;
using testing::HasSubstr;
using testing::Not;

// PrintTo uses these values as an index into its list of names, so a new kind needs its name at
// the same position there.
enum class firmware { edk2, u_boot, u_boot_in_hyp_mode };

// GoogleTest finds this function through the namespace of the enumeration and uses it to show the
// parameter in its messages.
void PrintTo(firmware kind, std::ostream* out)
{
    *out << std::array{"edk2", "u_boot", "u_boot_in_hyp_mode"}[static_cast<size_t>(kind)];
}

// One emulated machine and what a test reads from it afterwards. The constructor attaches the
// firmware, start_with or add_drive supplies the image, and boot runs it and fills report, tree
// and map. The functions after boot work on those results, so they mean nothing before it. The
// members depend on their order: kind is needed to set up qemu, and folder outlives qemu, which
// uses the files in it.
struct uefi_machine {
    firmware kind;
    scratch_folder folder;
    emulator qemu;
    demo_report report = {};
    const void* tree = nullptr;
    std::vector<memory_descriptor> map;

    explicit uefi_machine(firmware chosen = firmware::edk2)
        : kind(chosen),
          qemu(emulator::virt(kind == firmware::u_boot_in_hyp_mode ? "virtualization=on" : ""))
    {
        kind == firmware::edk2 ? use_edk2(qemu) : use_u_boot(qemu);
    }

    // Each firmware has its own way to give an application load options.
    void start_with(const std::string& line, const blob& image = demo_image())
    {
        // EDK2 starts the file given with -kernel and hands it the -append text as load options.
        if (kind == firmware::edk2) {
            write_file(folder / "image", image);
            qemu.add_options({"-kernel", folder / "image", "-append", line});
            return;
        }
        // U-Boot takes load options from its variable bootargs, so a boot script sets that and
        // starts the image. The $ names are expanded by U-Boot and not on the host. The line
        // stands in single quotes, so it must not contain one.
        const std::string start = "load virtio 0 $kernel_addr_r korva.efi; bootefi $kernel_addr_r";
        write_file(folder / "script", "setenv bootargs '" + line + "'; " + start);
        run_command({"mkimage", "-T", "script", "-C", "none", "-d", "script", "boot.scr"},
                    folder.path);
        // On U-Boot the drive is already used up here, so a test calls either start_with or
        // add_drive.
        add_drive({{"korva.efi", image}, {"boot.scr", read_file(folder / "boot.scr")}});
    }

    void add_drive(const std::map<std::string, blob>& files)
    {
        for (const auto& [name, contents] : files)
            write_file(folder / ("drive/" + name), contents);
        // QEMU presents the folder as a FAT disk, so all files have to be written before the
        // machine runs.
        qemu.add_options(
            {"-drive", "if=virtio,format=raw,readonly=on,file=fat:" + (folder / "drive").string()});
    }

    void boot()
    {
        report = run_demo(qemu);
        tree = qemu.memory(report.r2, 2 << 20).data();
        // The stub leaves the place of its final memory map in the tree's chosen node, which is
        // the only way to find it after boot services have ended.
        const uint64_t start = chosen_number(tree, "korva,uefi-mmap-start", 8);
        const uint64_t end = start + chosen_number(tree, "korva,uefi-mmap-size", 4);
        // The step is the descriptor size the firmware reported and not the size of the struct,
        // since firmware may append fields of its own.
        for (uint64_t at = start; at < end;
             at += chosen_number(tree, "korva,uefi-mmap-desc-size", 4))
            map.push_back(qemu.read<memory_descriptor>(at));
    }

    [[nodiscard]] uint64_t system_table() const
    {
        return chosen_number(tree, "korva,uefi-system-table", 8);
    }

    // The address of a configuration table, or 0.
    [[nodiscard]] uint32_t table(const efi::guid& id) const
    {
        // Offset 0x44 of the 32-bit system table points to the configuration tables. Once the
        // firmware has switched to virtual addresses this pointer may be virtual, while the
        // emulator reads physical memory, so it is translated through the runtime region that
        // contains it.
        uint64_t entry = qemu.read(system_table() + 0x44);
        for (const memory_descriptor& region : map) {
            // The subtraction is unsigned, so an entry below the region wraps to a huge number and
            // fails the one comparison.
            if (region.attribute & efi::memory_runtime &&
                entry - region.virtual_start < region.number_of_pages * 4096) {
                entry += region.physical_start - region.virtual_start;
                // The address is physical now. Going on could match it against another region and
                // translate it twice.
                break;
            }
        }
        // Offset 0x40 holds the number of entries. Each has 20 bytes: a 16-byte GUID and the
        // 32-bit address of its table.
        for (uint32_t left = qemu.read(system_table() + 0x40); left != 0; --left, entry += 20) {
            if (memcmp(qemu.memory(entry, 16).data(), &id, 16) == 0)
                return qemu.read(entry + 16);
        }
        return 0;
    }

    // Looks at each page by itself, because a range may be spread over several descriptors. The
    // start is rounded down, so a page that is only partly used counts as well.
    [[nodiscard]] bool is_loader_data(uint64_t start, uint64_t size) const
    {
        for (uint64_t page = align_down(start, 4096); page < start + size; page += 4096) {
            if (std::ranges::none_of(map, [page](const memory_descriptor& region) {
                    return region.type == efi::memory_type::loader_data &&
                           page - region.physical_start < region.number_of_pages * 4096;
                }))
                return false;
        }
        return true;
    }

    [[nodiscard]] std::string stub_lines() const
    {
        std::istringstream console(qemu.console());
        std::string lines;
        for (std::string line; std::getline(console, line);) {
            // Firmware output can stand before the prefix on the same line, so the prefix is
            // searched for and everything up to its end, 10 characters, is dropped. Lines without
            // it are left out.
            if (const size_t at = line.find("EFI stub: "); at != std::string::npos)
                lines += line.substr(at + 10) + "\n";
        }
        return lines;
    }
};

class uefi_start : public testing::TestWithParam<firmware> {};

TEST_P(uefi_start, hands_over_the_machine_the_memory_map_and_the_tables)
{
    const bool hyp = GetParam() == firmware::u_boot_in_hyp_mode;
    uefi_machine machine(GetParam());
    // This is the default path for removable media on 32-bit ARM. The firmware starts it by itself
    // and without load options, so the stub shows its normal messages.
    machine.add_drive({{"EFI/BOOT/BOOTARM.EFI", demo_image()}});
    // Gives the firmware a source of random numbers, which the seed table checked at the end
    // depends on.
    machine.qemu.add_options({"-device", "virtio-rng-pci"});
    machine.boot();

    const demo_report& report = machine.report;
    EXPECT_EQ(report.r1, 0xffffffff);
    // The low five bits of the CPSR are the processor mode: 0x1a is HYP and 0x13 is SVC.
    EXPECT_EQ(report.cpsr & 0x1f, hyp ? 0x1a : 0x13);
    EXPECT_EQ(machine.stub_lines(), std::string("Entering in ") + (hyp ? "HYP" : "SVC") +
                                        " mode with MMU enabled\n"
                                        "Booting Korva Kernel...\n"
                                        "Using DTB from configuration table\n"
                                        "Exiting boot services...\n");

    // The map's own buffer was the very last allocation, so a map that shows it is the final one.
    EXPECT_TRUE(machine.is_loader_data(chosen_number(machine.tree, "korva,uefi-mmap-start", 8),
                                       chosen_number(machine.tree, "korva,uefi-mmap-size", 4)));
    // The tree and the 32 MiB kernel region must be marked as loader data, or the kernel could
    // take them for free memory. The region begins 0x5000 below the payload. The page before that
    // must not be marked, which shows that the rest of the block was given back.
    EXPECT_TRUE(machine.is_loader_data(report.r2, 2 << 20));
    EXPECT_TRUE(machine.is_loader_data(report.address - 0x5000, 32 << 20));
    EXPECT_FALSE(machine.is_loader_data(report.address - 0x6000, 1));
    EXPECT_EQ(chosen_number(machine.tree, "korva,uefi-mmap-desc-ver", 4), 1);

    // Runtime regions get virtual addresses from 0x20000000 upwards, in map order. The unsigned
    // difference rejects an overlap, which wraps to a huge number, as well as a gap of 2 MiB or
    // more. Virtual and physical addresses must agree in their low 16 bits, so that pages of 64
    // KiB can map them.
    uint64_t next_free = 0x20000000;
    for (const memory_descriptor& region : machine.map) {
        if (!(region.attribute & efi::memory_runtime))
            continue;
        EXPECT_LT(region.virtual_start - next_free, 2 << 20);
        EXPECT_EQ(region.virtual_start % 0x10000, region.physical_start % 0x10000);
        next_free = region.virtual_start + region.number_of_pages * 4096;
    }
    // The pointer at offset 0x38 is changed by the firmware itself, so a value in the new range
    // proves that it accepted the virtual map.
    const uint32_t runtime_services = machine.qemu.read(machine.system_table() + 0x38);
    EXPECT_TRUE(runtime_services >= 0x20000000 && runtime_services < next_free)
        << "the firmware took them";

    const auto state =
        machine.qemu.read<std::array<uint32_t, 4>>(machine.table(CPU_STATE_TABLE_GUID));
    EXPECT_EQ(state[0] & 0x1f, report.cpsr & 0x1f);
    EXPECT_EQ(state[2] & 0x1f, report.cpsr & 0x1f);
    // Words 1 and 3 are two readings of the system control register, where bit 0 is the MMU and
    // bit 2 the data cache. The chained AND demands both bits in both readings.
    EXPECT_EQ(state[1] & state[3] & 5, 5) << "the MMU and the data cache were on";
    // The mask 0xdf keeps the mode and the IRQ and FIQ masks but drops the Thumb bit, 0x20, which
    // may differ between stub and payload.
    EXPECT_EQ(report.mode_and_masks(), hyp ? hyp_masked : state[2] & 0xdf);

    using two_words = std::array<uint64_t, 2>;
    EXPECT_EQ(machine.qemu.read<two_words>(machine.table(MEMORY_RESERVATION_TABLE_GUID)),
              two_words());
    const uint32_t seed = machine.table(RANDOM_SEED_TABLE_GUID);
    EXPECT_EQ(machine.qemu.read(seed), 32);
    // Compares the two halves of the 32-byte seed, so a seed filled with one value, such as zeros,
    // is caught.
    EXPECT_NE(machine.qemu.read<two_words>(seed + 4), machine.qemu.read<two_words>(seed + 20));
}

TEST_P(uefi_start, is_quiet_when_asked_and_passes_the_command_line)
{
    uefi_machine machine(GetParam());
    machine.start_with("quiet a=\"b c\"");
    machine.boot();
    // The pattern has to match the entire text, so any further stub line fails the test. The three
    // dots stand for HYP or SVC.
    EXPECT_THAT(machine.stub_lines(),
                testing::MatchesRegex("Entering in ... mode with MMU enabled\n"));
    // The quotes and the space inside them must arrive unchanged.
    EXPECT_EQ(find_property(machine.tree, "/chosen", "bootargs"), text_value("quiet a=\"b c\""));
}

TEST_P(uefi_start, shows_debug_lines_and_keeps_physical_addresses_when_asked)
{
    uefi_machine machine(GetParam());
    machine.start_with("efi=debug,novamap");
    machine.boot();

    const uint32_t address = machine.report.address;
    EXPECT_THAT(machine.stub_lines(),
                HasSubstr("DEBUG: image addr == " + hexadecimal(address) +
                          ", reserve_addr == " + hexadecimal(address - 0x5000) + "\n"));
    // Without a virtual map the firmware's pointer stays a physical address in RAM, and runtime
    // regions are mapped to themselves.
    EXPECT_GE(machine.qemu.read(machine.system_table() + 0x38), virt_ram_base);
    for (const memory_descriptor& region : machine.map)
        EXPECT_TRUE(!(region.attribute & efi::memory_runtime) ||
                    region.virtual_start == region.physical_start);
}

TEST_P(uefi_start, boots_a_payload_of_21_mb)
{
    uefi_machine machine(GetParam());
    machine.add_drive({{"EFI/BOOT/BOOTARM.EFI", pack(demo_payload(21'578'468))}});
    machine.boot();
    // The payload itself writes this after it has been unpacked, so size and contents are judged
    // inside the machine.
    EXPECT_THAT(machine.qemu.console(), HasSubstr("21578468 bytes, intact"));
}

TEST_P(uefi_start, passes_on_the_tpm_event_log)
{
    uefi_machine machine(GetParam());
    const std::string socket = machine.folder / "tpm.socket";
    process tpm({"swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + machine.folder.path.string(),
                 "--ctrl", "type=unixio,path=" + socket});
    // QEMU connects to the socket when it starts, so it has to exist by then. If the TPM emulator
    // ends early, the assertion fails with its output instead of waiting forever.
    while (!std::filesystem::exists(socket))
        ASSERT_FALSE(tpm.wait(10)) << tpm.output();

    // Some builds of EDK2 have no TPM driver, so its shell first lists who has the protocol.
    const bool edk2 = GetParam() == firmware::edk2;
    const std::string script = "dh -p 607f766c-7455-42be-930b-e4d76db2720f\r\nfs0:\\korva.efi\r\n";
    if (edk2)
        machine.add_drive(
            {{"korva.efi", demo_image()}, {"startup.nsh", {script.begin(), script.end()}}});
    else
        machine.add_drive({{"EFI/BOOT/BOOTARM.EFI", demo_image()}});
    machine.qemu.add_options({"-chardev", "socket,id=socket,path=" + socket, "-tpmdev",
                              "emulator,id=tpm,chardev=socket", "-device",
                              "tpm-tis-device,tpmdev=tpm"});
    machine.boot();

    const uint32_t record = machine.table(TPM_EVENT_LOG_TABLE_GUID);
    if (edk2) {
        const std::string& console = machine.qemu.console();
        // The search for the protocol starts after the heading's line, so that the heading cannot
        // count as a match. If the heading is missing, the inner search gives npos, and so does
        // the outer one.
        const size_t list = console.find('\n', console.find("Handle dump by protocol"));
        ASSERT_NE(list, std::string::npos) << console;
        const bool offered = console.find("Tcg2", list) != std::string::npos;
        // A log must be passed on exactly when the protocol is offered; only then may its absence
        // skip the test.
        ASSERT_EQ(record != 0, offered) << console;
        if (!offered)
            GTEST_SKIP() << "this build of EDK2 offers no TCG2 protocol, and so no TPM event log";
    }

    // Walked from its start, the copy must end exactly at the end of an event.
    const std::span log = machine.qemu.memory(record + 9, machine.qemu.read(record));
    ASSERT_EQ(machine.qemu.read<uint8_t>(record + 8), 2);
    // The first event uses the older layout with a 32-byte header, and its data names the digest
    // algorithms of all later events.
    ASSERT_STREQ(reinterpret_cast<const char*>(&log[0x20]), "Spec ID Event03");
    size_t digests = 0;
    // The upper half of each algorithm entry is its digest size, and every digest follows a 2-byte
    // identifier. With SHA-1 and SHA-256 that makes 22 + 34 = 56 bytes per event.
    for (size_t algorithm = 0; algorithm < word_at(log, 0x38); ++algorithm)
        digests += 2 + (word_at(log, 0x3c + 4 * algorithm) >> 16);
    size_t at = 0x20 + word_at(log, 0x1c);
    int events = 0;
    // An event has 12 bytes of header, the digests, a 4-byte size and its data. With 56 bytes of
    // digests and 10 of data it takes 82.
    for (; at < log.size(); ++events)
        at += 12 + digests + 4 + word_at(log, at + 12 + digests);
    EXPECT_EQ(at, log.size());
    EXPECT_GT(events, 5);
}

// Runs each TEST_P above once per firmware. The tests below use features that are only set up for
// EDK2.
INSTANTIATE_TEST_SUITE_P(under, uefi_start,
                         testing::Values(firmware::edk2, firmware::u_boot,
                                         firmware::u_boot_in_hyp_mode));

TEST(edk2, loads_the_initial_ram_disk_unless_told_not_to)
{
    // The odd size is no multiple of a page, so the end passed on must be exact and not rounded
    // up.
    const blob disk = random_bytes(300'001);
    for (const std::string line : {"", "noinitrd"}) {
        uefi_machine machine;
        write_file(machine.folder / "disk", disk);
        machine.qemu.add_options({"-initrd", machine.folder / "disk"});
        machine.start_with(line);
        machine.boot();

        // QEMU still offers the disk here, so the missing property comes from the option alone.
        if (line == "noinitrd") {
            EXPECT_FALSE(find_property(machine.tree, "/chosen", "korva,initrd-start"));
            continue;
        }
        const uint64_t start = chosen_number(machine.tree, "korva,initrd-start", 8);
        const uint64_t size = chosen_number(machine.tree, "korva,initrd-end", 8) - start;
        EXPECT_TRUE(std::ranges::equal(machine.qemu.memory(start, size), disk));
        EXPECT_TRUE(machine.is_loader_data(start, size));
    }
}

// The shell runs both commands in one boot, so the second also shows what the first left behind.
// Its path uses forward slashes, unlike the shell's own.
TEST(edk2, gets_control_back_for_a_missing_tree_file_and_boots_with_one_that_is_there)
{
    const std::string script = "fs0:\\korva.efi dtb=missing.dtb\r\n"
                               "echo returned %lasterror%\r\n"
                               "fs0:\\korva.efi dtb=/trees/board.dtb\r\n";
    uefi_machine machine;
    machine.add_drive({{"korva.efi", demo_image()},
                       {"trees/board.dtb", make_tree({"", {{"model", text_value("our board")}}})},
                       {"startup.nsh", {script.begin(), script.end()}}});
    machine.boot();

    EXPECT_THAT(machine.stub_lines(), HasSubstr("ERROR: Failed to open file: missing.dtb\n"
                                                "ERROR: Failed to load device tree!\n"));
    EXPECT_THAT(machine.qemu.console(), HasSubstr("returned 0x8000000E")); // not found
    EXPECT_EQ(find_property(machine.tree, "/", "model"), text_value("our board"));
    // A kernel region still held by the first try would push the second one to a higher address.
    EXPECT_EQ(machine.report.address, virt_ram_base + 0x8000)
        << "the first try gave its memory back";
}

TEST(edk2, describes_the_frame_buffer_in_the_mode_asked_for)
{
    // One 32-bit read covers two 16-bit fields, with the width in the lower half and the height in
    // the upper.
    const std::pair<std::string, uint32_t> cases[] = {{"640x480", 480 << 16 | 640},
                                                      {"auto", 768 << 16 | 1024}};
    for (const auto& [request, resolution] : cases) {
        uefi_machine machine;
        machine.qemu.add_options({"-device", "ramfb"});
        machine.start_with("video=efifb:" + request);
        machine.boot();

        const uint32_t screen = machine.table(SCREEN_INFO_TABLE_GUID);
        EXPECT_EQ(machine.qemu.read(screen + 0x12), resolution);
        EXPECT_GE(machine.qemu.read(screen + 0x18), virt_ram_base);
        // Four bytes per pixel: 640 by 480 gives 1228800 bytes.
        EXPECT_EQ(machine.qemu.read(screen + 0x1c), (resolution >> 16) * (resolution & 0xffff) * 4);
    }
}

// This device gives the firmware a display that has no linear frame buffer. The stub has to pass
// over it without an error and install no table.
TEST(edk2, describes_no_display_that_lacks_a_frame_buffer)
{
    uefi_machine machine;
    machine.qemu.add_options({"-device", "virtio-gpu-pci"});
    machine.start_with("");
    machine.boot();
    EXPECT_EQ(machine.table(SCREEN_INFO_TABLE_GUID), 0);
    EXPECT_THAT(machine.stub_lines(), Not(HasSubstr("ERROR")));
}

TEST(edk2, stops_a_bridge_from_mastering_the_bus_when_asked)
{
    const blob image = pack(test_program("pci-probe"));
    for (const std::string line : {"", "efi=disable_early_pci_dma"}) {
        uefi_machine machine;
        // The second device sits behind the bridge, so the bridge has something to master the bus
        // for.
        machine.qemu.add_options({"-device", "pci-bridge,id=bridge,chassis_nr=1,addr=5", "-device",
                                  "virtio-rng-pci,bus=bridge,addr=1"});
        machine.start_with(line, image);
        // The probe is not the demo and leaves no report, so the emulator is run directly instead
        // of through boot.
        ASSERT_EQ(machine.qemu.run(), 0);
        const uint32_t command = machine.qemu.read(virt_ram_base + 0x8004);
        // Bit 1 is memory access and bit 2 bus mastering. The option must clear only the second,
        // so 6 becomes 2.
        EXPECT_EQ(command & 6, line.empty() ? 6 : 2);
    }
}

} // namespace

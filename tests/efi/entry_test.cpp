// Whole boots on the fake firmware: with every step at work, and with each call failing in turn.

#include "efi/payload_tables.h"
#include "runtime/bytes.h"
#include "tests/efi/checked_firmware.h"
#include "tests/support/images.h"
#include "tests/support/trees.h"

#include <libfdt.h>

#include <cstring>

namespace {

constexpr char full_line[] = "video=efifb:mode=1 dtb=a dtb=b efi=disable_early_pci_dma";

// Offers everything that the stub can ask for.
struct full_firmware : checked_firmware {
    blob firmware_tree = make_tree({"", {{"model", text_value("from the firmware")}}});
    blob event_log = blob(0x20);

    explicit full_firmware(const std::string& line = full_line)
    {
        set_load_options(std::u16string(line.begin(), line.end()));
        add_display({video_mode(640, 480), video_mode(800, 600)}).shows_console = true;
        tpm = {{efi::event_log_format::tcg_1_2,
                {address_of(event_log.data()), address_of(event_log.data())}}};
        variables = {{u"SecureBoot", {{1}}}, {u"SetupMode", {{0}}}, {u"MokSBStateRT", {{1}}}};
        set_table(EFI_DTB_TABLE_GUID, firmware_tree.data());
        files = {{u"a", {make_tree({"", {{"model", text_value("from a file")}}})}},
                 {u"b", {blob(5000)}}};
        initrd = {random_bytes(5001)};
        has_rng = true;
        set_table(RANDOM_SEED_TABLE_GUID,
                  memcpy(allocate(8, efi::memory_type::acpi_reclaim), "\4\0\0\0old", 8));
        add_pci_device(1, 0x0604);
    }

    [[nodiscard]] size_t tables_installed() const
    {
        size_t installed = 0;
        for (const efi::guid& id :
             {CPU_STATE_TABLE_GUID, SCREEN_INFO_TABLE_GUID, TPM_EVENT_LOG_TABLE_GUID,
              RANDOM_SEED_TABLE_GUID, MEMORY_RESERVATION_TABLE_GUID})
            installed += table_contents(id).empty() ? 0U : 1U;
        return installed;
    }

    void expect_hand_over() const
    {
        ASSERT_TRUE(entered);
        const void* tree = entered->tree;
        EXPECT_EQ(entered->payload_address, ram_start + 0x8000);
        ASSERT_EQ(fdt_check_full(tree, entered->tree_size), 0);
        EXPECT_EQ(entered->tree_size, fdt_off_dt_strings(tree) + fdt_size_dt_strings(tree));
        EXPECT_EQ(chosen_number(tree, "korva,uefi-system-table", 8), address_of(&system));
        EXPECT_EQ(chosen_number(tree, "korva,uefi-mmap-size", 4), last_map.size());
        const auto* map = pointer_at<uint8_t>(chosen_number(tree, "korva,uefi-mmap-start", 8));
        EXPECT_EQ(memcmp(map, last_map.data(), 16), 0);

        // Besides the tables: the command line, the final map and the runtime map.
        EXPECT_EQ(pools.size(), tables_installed() + 3);
        const bool has_initrd = find_property(tree, "/chosen", "korva,initrd-start").has_value();
        const bool has_files = find_property(tree, "/", "model") == text_value("from a file");
        EXPECT_EQ(pages_held().size(), 2U + has_initrd + has_files);
        EXPECT_THAT(pages_held(), testing::Contains(memory_range{ram_start + 0x3000, 32 << 20,
                                                                 efi::memory_type::loader_data}));
    }

    void expect_only_tables_held() const
    {
        EXPECT_EQ(table(SCREEN_INFO_TABLE_GUID), nullptr);
        EXPECT_EQ(pools.size(), tables_installed());
        EXPECT_THAT(pages_held(), IsEmpty());
    }
};

struct step {
    std::string service;
    // What follows if it fails.
    std::string complaints = {};
    status returned = status::success;
};

std::vector<step> full_boot()
{
    constexpr status same = status::device_error;
    const std::string no_kernel = "ERROR: Unable to allocate memory for uncompressed kernel. + "
                                  "ERROR: Failed to relocate kernel";
    const std::string no_files = " + ERROR: Failed to load device tree!";
    const std::string no_initrd = "ERROR: Failed to load initrd!";
    const std::string old_seed = " + WARNING: Retaining bootloader-supplied seed only";
    const std::string no_seed = "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL" + old_seed;
    const std::string no_exit = " + ERROR: Failed to update FDT and exit boot services";
    const std::string no_pci = "ERROR: Failed to locate PCI I/O handles'";
    const std::string ignored = "ERROR: Ignoring DTB from command line.";
    const auto load_file = [&](const std::vector<step>& after_allocation) {
        return std::vector<step>{{"GetInfo", "ERROR: Failed to get file info" + no_files, same},
                                 {"AllocatePages",
                                  "ERROR: Failed to allocate memory for files" + no_files, same}} +
               after_allocation +
               std::vector<step>{{"Read", "ERROR: Failed to read file" + no_files, same},
                                 {"Close"}};
    };

    // clang-format off
    return std::vector<step>{
        {"AllocatePool", "ERROR: allocate_pool() failed", same},
        {"InstallConfigurationTable", "ERROR: install_configuration_table() failed", same},
        {"HandleProtocol", "ERROR: Failed to get loaded image protocol", same},
        {"AllocatePool", "ERROR: getting command line via LOADED_IMAGE_PROTOCOL", status::out_of_resources},
        {"AllocatePool", "ERROR: Failed to parse options", same}, {"FreePool"},
        // Graphics
        {"LocateHandle"}, {"AllocatePool"}, {"InstallConfigurationTable"},
        {"AllocatePool"}, {"LocateHandle"}, {"HandleProtocol"}, {"HandleProtocol"},
        {"QueryMode", "ERROR: Couldn't get mode information"}, {"FreePool"},
        {"SetMode", "ERROR: Failed to set requested mode"}, {"FreePool"},
        // Kernel region
        {"AllocatePool", no_kernel, same}, {"GetMemoryMap", no_kernel, same},
        {"AllocatePages", no_kernel, status::not_found}, {"FreePool"}, {"FreePages"}, {"FreePages"},
        // TPM
        {"LocateProtocol"}, {"GetEventLog"}, {"GetEventLog"},
        {"AllocatePool", "ERROR: Unable to allocate memory for event log"}, {"InstallConfigurationTable"},
        // Secure boot, and the tree's files
        {"GetVariable", "ERROR: Could not determine UEFI Secure Boot status. + " + ignored},
        {"GetVariable"}, {"GetVariable", ignored},
        {"HandleProtocol", "ERROR: Failed to handle fs_proto" + no_files, same},
        {"OpenVolume", "ERROR: Failed to open volume" + no_files, same},
        {"Open", "ERROR: Failed to open file: a" + no_files, same}} + load_file({}) + std::vector<step>{
        {"Open", "ERROR: Failed to open file: b" + no_files, same}} + load_file({{"FreePages"}}) + std::vector<step>{
        {"Close"},
        // Initial RAM disk
        {"LocateDevicePath", no_initrd}, {"HandleProtocol", no_initrd}, {"LoadFile", no_initrd},
        {"AllocatePages", no_initrd}, {"LoadFile", no_initrd},
        // Seed and memory reservations
        {"LocateProtocol"}, {"AllocatePool", "WARNING: Failed to allocate memory for RNG seed." + old_seed},
        {"GetRNG", no_seed}, {"InstallConfigurationTable", no_seed}, {"FreePool"},
        {"AllocatePool", "ERROR: Failed to allocate memreserve entry!"},
        {"InstallConfigurationTable", "ERROR: Failed to install memreserve config table!"},
        // The new tree
        {"AllocatePool", "ERROR: Unable to retrieve UEFI memory map." + no_exit, same},
        {"GetMemoryMap", "ERROR: Unable to retrieve UEFI memory map." + no_exit, same},
        {"AllocatePages", "ERROR: Unable to allocate memory for new device tree." + no_exit, status::load_error},
        // PCI
        {"LocateHandle", no_pci}, {"AllocatePool", "ERROR: Failed to allocate memory for 'pci_handle'"},
        {"LocateHandle", no_pci},
        {"HandleProtocol"}, {"GetLocation"}, {"Pci.Read"}, {"DisconnectController"},
        {"HandleProtocol"}, {"Pci.Read"}, {"Pci.Read"},
        {"Pci.Write", "ERROR: Failed to disable PCI busmastering"}, {"FreePool"},
        // The exit
        {"AllocatePool", "ERROR: Exit boot services failed." + no_exit, status::load_error},
        {"GetMemoryMap", "ERROR: Exit boot services failed." + no_exit, status::load_error},
        {"ExitBootServices", "", status::load_error},
        {"SetVirtualAddressMap"}};
    // clang-format on
}

TEST(entry, hands_over_all_that_the_firmware_offers)
{
    for (const bool console_fails : {false, true}) {
        full_firmware firmware;
        firmware.console_fails = console_fails;
        ASSERT_EQ(firmware.boot(), status::success);
        firmware.expect_hand_over();

        std::vector<std::string> services;
        for (const step& next : full_boot())
            services.push_back(next.service);
        EXPECT_EQ(firmware.calls, services);
        EXPECT_EQ(firmware.console(),
                  "EFI stub: Entering in SVC mode with MMU enabled\n"
                  "EFI stub: Booting Korva Kernel...\n"
                  "EFI stub: Using DTB from command line\n"
                  "EFI stub: Loaded initrd from KORVA_EFI_INITRD_MEDIA_GUID device path\n"
                  "EFI stub: Exiting boot services...\n");

        const void* tree = firmware.entered->tree;
        const auto* disk = pointer_at<uint8_t>(chosen_number(tree, "korva,initrd-start", 8));
        const auto* disk_end = pointer_at<uint8_t>(chosen_number(tree, "korva,initrd-end", 8));
        EXPECT_EQ(blob(disk, disk_end), firmware.initrd->contents);
        EXPECT_EQ(find_property(tree, "/chosen", "bootargs"), text_value(full_line));
        EXPECT_EQ(firmware.tables_installed(), 5);
        EXPECT_EQ(firmware.table_contents(MEMORY_RESERVATION_TABLE_GUID), blob(16));
    }
}

TEST(entry, survives_or_cleans_up_after_the_failure_of_any_call)
{
    const std::vector<step> steps = full_boot();
    for (size_t call = 0; call < steps.size(); ++call) {
        SCOPED_TRACE(testing::Message() << "call " << call << ", " << steps[call].service);
        full_firmware firmware;
        firmware.failing_call = call;
        EXPECT_EQ(firmware.boot(), steps[call].returned);
        EXPECT_EQ(firmware.complaints(), steps[call].complaints);

        if (steps[call].returned == status::success) {
            firmware.expect_hand_over();
        } else if (!firmware.exit_was_called) {
            firmware.expect_only_tables_held();
            EXPECT_EQ(firmware.table(CPU_STATE_TABLE_GUID) != nullptr, call >= 2);
        }
    }
}

TEST(entry, releases_in_reverse_order)
{
    full_firmware firmware;
    firmware.failing_call = full_boot().size() - 3;
    std::vector<uint64_t> bytes_held;
    firmware.before_call = [&](const std::string&) {
        bytes_held.push_back(0);
        for (const memory_range& range : firmware.pages_held())
            bytes_held.back() += range.size;
    };
    firmware.initrd = {blob(0x5000)};
    firmware.boot();

    // The final map, the new tree, the runtime map; the disk, the files, the kernel region; the
    // screen information, and the command line.
    EXPECT_THAT(std::vector(firmware.calls.end() - 9, firmware.calls.end()),
                ElementsAre("FreePool", "FreePages", "FreePool", "FreePages", "FreePages",
                            "FreePages", "InstallConfigurationTable", "FreePool", "FreePool"));
    EXPECT_THAT(std::vector(bytes_held.end() - 6, bytes_held.end() - 2),
                ElementsAre(0x2007000, 0x2002000, 0x2000000, 0));
}

TEST(entry, refuses_a_wrong_system_table_without_a_call)
{
    checked_firmware firmware;
    firmware.system.header.signature ^= uint64_t{1} << 60;
    EXPECT_EQ(firmware.boot(), status::invalid_parameter);
    EXPECT_THAT(firmware.calls, IsEmpty());
    EXPECT_EQ(firmware.console(), "");
}

TEST(entry, needs_lpae)
{
    for (uint32_t field = 0; field < 16; ++field) {
        checked_firmware firmware;
        firmware.id_mmfr0 = 0x10201100 | field;
        const bool has_lpae = field >= 5 && field <= 7;
        EXPECT_EQ(firmware.boot(), has_lpae ? status::success : status::unsupported);
        if (!has_lpae) {
            EXPECT_EQ(firmware.complaints(),
                      "ERROR: This LPAE kernel is not supported by your CPU");
            EXPECT_EQ(firmware.system.configuration_table_count + firmware.pools.size(), 0);
        }
    }
}

TEST(entry, records_the_processor_state_before_and_after_the_exit)
{
    checked_firmware firmware;
    firmware.cpsr = 0x1a;
    firmware.control_register = 0x1000;
    firmware.boot();
    EXPECT_THAT(firmware.console(), HasSubstr("Entering in HYP mode with MMU disabled\n"));
    EXPECT_EQ(firmware.table_contents(CPU_STATE_TABLE_GUID),
              little_endian(0x1000'0000001a, 8) + little_endian(0x5000'0000009a, 8));
}

TEST(entry, opens_no_file_unless_secure_boot_is_known_to_be_off)
{
    const fake_variable zero = {{0}}, one = {{1}}, stored_one = {{1}, 1}, too_long = {{1, 0}};
    const std::string enabled = "UEFI Secure Boot is enabled.\n";
    const struct {
        std::map<std::u16string, fake_variable> variables;
        std::string message;
    } cases[] = {
        {{}, ""},
        {{{u"SecureBoot", zero}}, ""},
        {{{u"SecureBoot", one}, {u"SetupMode", one}}, ""},
        {{{u"SecureBoot", one}, {u"MokSBStateRT", one}}, ""},
        {{{u"SecureBoot", one}}, enabled},
        {{{u"SecureBoot", one}, {u"SetupMode", too_long}}, enabled},
        {{{u"SecureBoot", one}, {u"MokSBStateRT", stored_one}}, enabled},
        {{{u"SecureBoot", one}, {u"MokSBStateRT", zero}}, enabled},
        {{{u"SecureBoot", one}, {u"MokSBStateRT", too_long}}, enabled},
        {{{u"SecureBoot", too_long}}, "ERROR: Could not determine UEFI Secure Boot status.\n"},
    };
    for (const auto& [variables, message] : cases) {
        full_firmware firmware("xdtb=a");
        firmware.variables = variables;
        ASSERT_EQ(firmware.boot(), status::success);
        EXPECT_EQ(firmware.count("OpenVolume"), message.empty() ? 1 : 0);
        EXPECT_THAT(firmware.console(),
                    HasSubstr(message.empty()
                                  ? "Using DTB from command line\n"
                                  : message + "EFI stub: ERROR: Ignoring DTB from command line.\n"
                                              "EFI stub: Using DTB from configuration table\n"));
    }
}

TEST(entry, copies_a_tree_without_its_reservations)
{
    const tree_node chosen = {"chosen",
                              {{"bootargs", text_value("old")}, {"korva,uefi-mmap-size", blob(9)}}};
    blob source = make_tree({"", {}, {memory_node({1, 2}), chosen}}, 3);

    for (const std::string line : {"", "new"}) {
        full_firmware firmware(line);
        firmware.set_table(EFI_DTB_TABLE_GUID, source.data());
        ASSERT_EQ(firmware.boot(), status::success);
        firmware.expect_hand_over();

        const void* tree = firmware.entered->tree;
        EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
        EXPECT_EQ(fdt_num_mem_rsv(source.data()), 3);
        EXPECT_EQ(find_property(tree, "/memory", "reg"), cells({1, 2}));
        EXPECT_EQ(find_property(tree, "/chosen", "bootargs"),
                  text_value(line.empty() ? "old" : line));
    }
}

TEST(entry, makes_an_empty_tree_in_place_of_a_bad_one_from_the_firmware)
{
    full_firmware firmware("noinitrd");
    firmware.firmware_tree[0] = 0;
    ASSERT_EQ(firmware.boot(), status::success);
    firmware.expect_hand_over();

    EXPECT_THAT(firmware.console(),
                HasSubstr("ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n"
                          "EFI stub: Generating empty DTB\n"));
    EXPECT_EQ(find_property(firmware.entered->tree, "/", "#address-cells"), cells({2}));
    EXPECT_EQ(find_property(firmware.entered->tree, "/", "#size-cells"), cells({2}));
    EXPECT_EQ(firmware.count("LocateDevicePath"), 0);
}

TEST(entry, stops_at_a_tree_that_it_cannot_use)
{
    const auto of_size = [](size_t size) { return make_tree({"", {{"filler", blob(size)}}}); };
    const blob sound = of_size(100);
    const std::pair<blob, std::string> cases[] = {
        {{1, 2, 3}, "ERROR: Device Tree header not valid! + "},
        {{sound.begin(), sound.end() - 1}, "ERROR: Truncated device tree! foo! + "},
        {of_size(2 << 20), ""},
        {of_size((2 << 20) - 200), ""}, // fits, but not with /chosen filled in
    };
    for (const auto& [tree, message] : cases) {
        full_firmware firmware("dtb=a");
        firmware.files[u"a"] = {tree};
        EXPECT_EQ(firmware.boot(), status::load_error);
        EXPECT_EQ(firmware.complaints(), message +
                                             "ERROR: Unable to construct new device tree. + "
                                             "ERROR: Failed to update FDT and exit boot services");
        firmware.expect_only_tables_held();
    }
}

} // namespace

// UEFI firmware for host tests. It keeps account of all that the stub takes, notes whatever real
// firmware would not forgive, and fails any call that a test tells it to.
//
// While one exists it is the stub's system_table, and the stub's variables are as they were loaded.
#pragma once

#include "efi/firmware/guids.h"
#include "efi/firmware/tables.h"
#include "tests/support/system.h"

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace efi {
inline bool operator==(const guid& a, const guid& b)
{
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::equal(a.data4, a.data4 + 8, b.data4);
}
} // namespace efi

struct memory_range {
    uint64_t start;
    uint64_t size;
    efi::memory_type type = efi::memory_type::conventional;
    uint64_t attribute = 0;

    bool operator==(const memory_range&) const = default;
};

inline memory_range runtime_range(uint64_t start, uint64_t size)
{
    return {start, size, efi::memory_type::runtime_services_data, efi::memory_runtime};
}

struct fake_variable {
    blob value;
    uint32_t attributes = 0;
};

struct fake_file {
    blob contents;
    std::optional<uint64_t> claimed_size = {};
};

struct fake_event_log {
    uint64_t location;
    uint64_t last_entry;
};

struct fake_display {
    efi::graphics_output protocol = {};
    efi::graphics_state state = {};
    std::vector<efi::graphics_mode_info> modes;
    bool shows_console = false;
};

struct fake_pci_device {
    efi::pci_io protocol = {};
    uint32_t bus = 0;
    uint16_t device_class = 0;
    uint16_t command = 0x0007;
    bool has_interface = true;
    bool connected = true;
};

struct hand_over {
    uint32_t payload_address;
    const void* tree;
    uint32_t tree_size;
};

class fake_firmware {
public:
    // Real memory lies behind these addresses. Other ranges can be allocated, but not touched.
    static constexpr uint32_t ram_start = 0x40000000;
    static constexpr uint32_t ram_size = 0x4000000;

    fake_firmware();
    fake_firmware(const fake_firmware&) = delete;
    ~fake_firmware();

    // The machine
    uint32_t cpsr = 0x13;
    uint32_t control_register = 0x1005;
    uint32_t id_mmfr0 = 5;
    std::vector<memory_range> memory = {{ram_start, ram_size}, runtime_range(0x50003000, 0x4000)};
    uint32_t descriptor_size = 48;
    efi::system_table system = {};
    efi::loaded_image image = {};
    void set_load_options(std::u16string_view text); // without a terminator
    void set_table(const efi::guid& id, void* table);
    void* allocate(size_t size, efi::memory_type type);

    // What it offers
    std::map<std::u16string, fake_variable> variables;
    std::map<std::u16string, fake_file> files; // one named * answers to any other name
    uint32_t largest_read = UINT32_MAX;
    std::optional<fake_file> initrd;
    uint32_t initrd_overstatement = 0; // added to the size that a successful LoadFile reports
    bool has_rng = false;
    std::optional<std::map<efi::event_log_format, fake_event_log>> tpm;
    bool key_is_pressed = false;
    fake_display& add_display(const std::vector<efi::graphics_mode_info>& modes,
                              uint32_t current = 0);
    fake_pci_device& add_pci_device(uint32_t bus, uint16_t device_class);

    // What goes wrong. Calls are counted from 0, those of the console apart.
    void fail(const std::string& service, size_t occurrence, efi::status with);
    std::optional<size_t> failing_call;
    bool console_fails = false;
    std::function<void(const std::string& service)> before_call;

    // Either enters the payload or gives the status that the stub returned.
    efi::status boot();
    std::optional<hand_over> entered;

    // What happened
    std::vector<std::string> violations;
    std::vector<std::string> calls;
    std::vector<std::u16string> console_writes;
    std::vector<std::u16string> paths_opened;
    std::vector<uint64_t> allocation_limits;
    std::vector<blob> pools_freed; // as they were then
    std::map<void*, std::pair<size_t, efi::memory_type>> pools;
    blob last_map;
    std::optional<blob> virtual_map;
    uint64_t microseconds_waited = 0;
    bool exit_was_called = false;
    bool has_exited = false;

    [[nodiscard]] std::string console() const; // narrowed, and without carriage returns
    [[nodiscard]] size_t count(const std::string& service) const;
    [[nodiscard]] void* table(const efi::guid& id) const;
    [[nodiscard]] blob table_contents(const efi::guid& id) const; // empty if there is none
    [[nodiscard]] std::vector<memory_range> pages_held() const;
    [[nodiscard]] size_t handles_open() const { return open_files_.size() + (timer_ ? 1 : 0); }

private:
    friend struct fake_services;
    friend struct fake_protocols;

    struct open_file {
        efi::file protocol;
        const fake_file* file; // null for the volume
        size_t position;
    };

    // Every service starts here; the status is the one that it has been told to fail with.
    efi::status enter(const std::string& service);
    void require(bool condition, const std::string& rule);
    void set_type(uint64_t start, uint64_t size, efi::memory_type type);
    void add_protocols();

    efi::boot_services boot_services_ = {};
    efi::runtime_services runtime_services_ = {};
    std::vector<efi::configuration_table> tables_;
    std::unique_ptr<char16_t[]> load_options_;
    std::map<std::pair<std::string, size_t>, efi::status> failures_;
    std::list<fake_display> displays_;
    std::list<fake_pci_device> pci_devices_;
    std::list<open_file> open_files_;
    std::optional<uint64_t> timer_;
    uint32_t map_key_ = 1;
    bool map_is_fresh_ = false;
};

// The one that exists.
fake_firmware& the_firmware();

// Memory, tables and the exit; fake_protocols.cpp has the devices.

#include "tests/support/fake_firmware.h"

#include "boot/uefi_reentry.h"
#include "efi/command_line.h"
#include "efi/console.h"
#include "efi/entry.h"
#include "efi/graphics/option.h"
#include "efi/services.h"
#include "efi/virtual_map.h"
#include "runtime/bytes.h"
#include "runtime/processor.h"
#include "runtime/runtime.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstring>
#include <utility>

using efi::memory_type;
using efi::status;
using efi::uintn;

namespace {

fake_firmware* current;

// Pages that are not allocated are poisoned, so that the sanitizer guards them too.
void set_accessible(uint64_t start, uint64_t size, bool accessible)
{
    if (start - fake_firmware::ram_start >= fake_firmware::ram_size)
        return;
    if (accessible)
        ASAN_UNPOISON_MEMORY_REGION(pointer_at<void>(start), size);
    else
        ASAN_POISON_MEMORY_REGION(pointer_at<void>(start), size);
}

void map_ram_once()
{
    static bool mapped = false;
    if (std::exchange(mapped, true))
        return;
    void* const wanted = pointer_at<void>(fake_firmware::ram_start);
    if (mmap(wanted, fake_firmware::ram_size, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) != wanted)
        throw std::runtime_error("cannot map memory below 4 GiB");
    set_accessible(fake_firmware::ram_start, fake_firmware::ram_size, false);
}

bool lies_in(uint64_t start, uint64_t size, const memory_range& range, memory_type type)
{
    return range.type == type && start >= range.start && start + size <= range.start + range.size;
}

} // namespace

struct fake_services {
    static status allocate_pool(memory_type type, uintn size, void** buffer)
    {
        if (auto failure = current->enter("AllocatePool"); failed(failure))
            return failure;
        if (size > fake_firmware::ram_size)
            return status::out_of_resources;
        *buffer = current->allocate(size, type);
        return status::success;
    }

    // Like FreePages, it frees even when it is told to fail: nobody could do anything about that.
    static status free_pool(void* buffer)
    {
        const status result = current->enter("FreePool");
        const auto pool = current->pools.find(buffer);
        current->require(pool != current->pools.end(), "FreePool takes an allocated buffer");
        if (pool == current->pools.end())
            return status::invalid_parameter;

        const auto* contents = static_cast<uint8_t*>(buffer);
        current->pools_freed.emplace_back(contents, contents + pool->second.first);
        current->pools.erase(pool);
        ++current->map_key_;
        free(buffer);
        return result;
    }

    static status allocate_pages(efi::allocate_type how, memory_type type, uintn pages,
                                 uint64_t* address)
    {
        const bool below = how == efi::allocate_type::max_address;
        if (below)
            current->allocation_limits.push_back(*address);
        if (auto failure = current->enter("AllocatePages"); failed(failure))
            return failure;
        current->require(type == memory_type::loader_data && pages != 0, "pages are loader data");

        const uint64_t size = uint64_t{pages} * efi::page_size;
        for (const memory_range range : std::vector(current->memory)) {
            const uint64_t top = std::min(range.start + range.size, *address + 1);
            const uint64_t start = below ? top - size : *address;
            if (start <= *address && lies_in(start, size, range, memory_type::conventional)) {
                current->set_type(start, size, type);
                *address = start;
                return status::success;
            }
        }
        return status::not_found;
    }

    static status free_pages(uint64_t start, uintn pages)
    {
        const status result = current->enter("FreePages");
        const uint64_t size = uint64_t{pages} * efi::page_size;
        const bool held = std::ranges::any_of(current->memory, [&](const memory_range& range) {
            return lies_in(start, size, range, memory_type::loader_data);
        });
        current->require(held && pages != 0, "FreePages takes allocated pages");
        if (held)
            current->set_type(start, size, memory_type::conventional);
        return result;
    }

    static status get_memory_map(uintn* size, void* map, uintn* key, uintn* descriptor_size,
                                 uint32_t* version)
    {
        if (auto failure = current->enter("GetMemoryMap"); failed(failure))
            return failure;

        blob descriptors;
        for (const auto& [start, bytes, type, attribute] : current->memory) {
            const efi::memory_descriptor descriptor = {
                type, 0, start, 0x77, bytes / efi::page_size, attribute};
            blob entry = bytes_of(descriptor);
            entry.resize(current->descriptor_size, 0xee);
            descriptors = std::move(descriptors) + entry;
        }

        *descriptor_size = current->descriptor_size;
        if (std::exchange(*size, static_cast<uintn>(descriptors.size())) < descriptors.size())
            return status::buffer_too_small;
        std::ranges::copy(descriptors, static_cast<uint8_t*>(map));
        *key = current->map_key_;
        *version = 1;
        current->last_map = descriptors;
        current->map_is_fresh_ = true;
        return status::success;
    }

    static status install_configuration_table(const efi::guid* id, void* table)
    {
        const status result = current->enter("InstallConfigurationTable");
        if (!failed(result) || !table)
            current->set_table(*id, table);
        return result;
    }

    static status exit_boot_services(efi::handle image, uintn key)
    {
        current->require(image == reinterpret_cast<efi::handle>(&current->image), "our own handle");
        current->require(current->map_is_fresh_ && key == current->map_key_,
                         "ExitBootServices directly follows the GetMemoryMap that gave its key");
        current->require(current->handles_open() == 0, "nothing is left open");

        status result = current->enter("ExitBootServices");
        if (!failed(result) && key != current->map_key_)
            result = status::invalid_parameter;
        ++current->map_key_;
        current->exit_was_called = true;
        current->has_exited = !failed(result);
        return result;
    }

    static status set_virtual_address_map(uintn size, uintn descriptor_size, uint32_t version,
                                          void* map)
    {
        current->require(current->has_exited, "SetVirtualAddressMap comes after the exit");
        current->require(descriptor_size == current->descriptor_size && version == 1,
                         "the descriptors are described as they were given");
        if (auto failure = current->enter("SetVirtualAddressMap"); failed(failure))
            return failure;
        current->virtual_map = blob(static_cast<uint8_t*>(map), static_cast<uint8_t*>(map) + size);
        return status::success;
    }

    static status output_string(efi::simple_text_output*, const char16_t* text)
    {
        current->require(!current->exit_was_called, "no output after ExitBootServices");
        current->map_is_fresh_ = false;
        current->console_writes.emplace_back(text);
        return current->console_fails ? status::device_error : status::success;
    }
};

fake_firmware::fake_firmware()
{
    static efi::simple_text_output console_out = {nullptr, fake_services::output_string};

    map_ram_once();
    current = this;
    boot_services_.allocate_pool = fake_services::allocate_pool;
    boot_services_.free_pool = fake_services::free_pool;
    boot_services_.allocate_pages = fake_services::allocate_pages;
    boot_services_.free_pages = fake_services::free_pages;
    boot_services_.get_memory_map = fake_services::get_memory_map;
    boot_services_.install_configuration_table = fake_services::install_configuration_table;
    boot_services_.exit_boot_services = fake_services::exit_boot_services;
    runtime_services_.set_virtual_address_map = fake_services::set_virtual_address_map;
    system.header.signature = 0x5453595320494249;
    system.boot = &boot_services_;
    system.runtime = &runtime_services_;
    system.console_out = &console_out;
    add_protocols();

    system_table = &system;
    log_level = log_level_default;
    opt_noinitrd = opt_novamap = opt_disable_pci_dma = identity_runtime_mapping = false;
    graphics_option_record = {};
}

fake_firmware::~fake_firmware()
{
    for (const auto& pool : pools)
        free(pool.first);
    for (const memory_range& range : pages_held())
        set_accessible(range.start, range.size, false);
    current = nullptr;
}

fake_firmware& the_firmware()
{
    return *current;
}

void fake_firmware::set_load_options(std::u16string_view text)
{
    load_options_ = std::make_unique<char16_t[]>(text.size());
    std::ranges::copy(text, load_options_.get());
    image.load_options = load_options_.get();
    image.load_options_size = static_cast<uint32_t>(2 * text.size());
}

void fake_firmware::set_table(const efi::guid& id, void* table)
{
    std::erase_if(tables_, [&](const auto& entry) { return entry.vendor_guid == id; });
    if (table)
        tables_.push_back({id, table});
    system.configuration_tables = tables_.data();
    system.configuration_table_count = static_cast<uintn>(tables_.size());
}

void* fake_firmware::allocate(size_t size, memory_type type)
{
    void* buffer = memset(malloc(size), 0xa5, size);
    pools[buffer] = {size, type};
    ++map_key_;
    return buffer;
}

void fake_firmware::set_type(uint64_t start, uint64_t size, memory_type type)
{
    std::vector<memory_range> changed;
    const auto add = [&changed](const memory_range& range) {
        const bool joins = !changed.empty() && range.type == memory_type::conventional &&
                           changed.back().type == range.type &&
                           changed.back().start + changed.back().size == range.start;
        if (joins)
            changed.back().size += range.size;
        else if (range.size != 0)
            changed.push_back(range);
    };
    for (const memory_range& range : memory) {
        if (!lies_in(start, size, range, range.type)) {
            add(range);
            continue;
        }
        add({range.start, start - range.start, range.type});
        add({start, size, type});
        add({start + size, range.start + range.size - start - size, range.type});
    }
    memory = changed;
    set_accessible(start, size, type != memory_type::conventional);
    ++map_key_;
}

void fake_firmware::fail(const std::string& service, size_t occurrence, status with)
{
    failures_[{service, occurrence}] = with;
}

void fake_firmware::require(bool condition, const std::string& rule)
{
    if (!condition)
        violations.push_back(rule);
}

status fake_firmware::enter(const std::string& service)
{
    const bool is_retry = service == "GetMemoryMap" || service == "ExitBootServices";
    require(!exit_was_called || (has_exited ? service == "SetVirtualAddressMap" : is_retry),
            service + " is not called after ExitBootServices");
    map_is_fresh_ = false;
    if (before_call)
        before_call(service);

    const auto failure = failures_.find({service, count(service)});
    calls.push_back(service);
    if (failing_call == calls.size() - 1)
        return status::device_error;
    return failure == failures_.end() ? status::success : failure->second;
}

status fake_firmware::boot()
{
    system_table = nullptr;
    status result = status::success;
    try {
        result = uefi_boot_entry(reinterpret_cast<efi::handle>(&image), &system);
        require(failed(result), "the stub returns only a failure");
    } catch (const hand_over& arguments) {
        require(has_exited, "the payload is entered after the exit");
        entered = arguments;
    }
    return result;
}

std::string fake_firmware::console() const
{
    std::string text;
    for (const std::u16string& write : console_writes)
        std::ranges::transform(write, std::back_inserter(text),
                               [](char16_t unit) { return char(unit); });
    std::erase(text, '\r');
    return text;
}

size_t fake_firmware::count(const std::string& service) const
{
    return static_cast<size_t>(std::ranges::count(calls, service));
}

void* fake_firmware::table(const efi::guid& id) const
{
    for (const efi::configuration_table& entry : tables_) {
        if (entry.vendor_guid == id)
            return entry.vendor_table;
    }
    return nullptr;
}

blob fake_firmware::table_contents(const efi::guid& id) const
{
    auto* record = static_cast<uint8_t*>(table(id));
    return record ? blob(record, record + pools.at(record).first) : blob();
}

std::vector<memory_range> fake_firmware::pages_held() const
{
    std::vector<memory_range> held = memory;
    std::erase_if(held, [](const auto& range) { return range.type != memory_type::loader_data; });
    return held;
}

// The stub's other neighbours. Throwing runs its destructors, none of which may do anything by
// then.
void uefi_enter_startup(uint32_t payload_address, const void* device_tree,
                        uint32_t device_tree_size)
{
    throw hand_over{payload_address, device_tree, device_tree_size};
}

uint32_t read_cpsr()
{
    return current->cpsr | (current->has_exited ? PSR_I : 0);
}

uint32_t read_control_register()
{
    return current->control_register | (current->has_exited ? SCTLR_RR : 0);
}

uint32_t read_id_mmfr0()
{
    return current->id_mmfr0;
}

void libfdt_bind_stack_guard() {}

// The fake firmware's devices. A handle is the address of the thing that it stands for.

#include "tests/support/fake_firmware.h"

#include <cstring>
#include <utility>

using efi::status;
using efi::uintn;

// Leaves the service at once if the test wants it to fail.
#define ENTER(service)                                                                             \
    fake_firmware& firmware = the_firmware();                                                      \
    if (const status failure = firmware.enter(service); failed(failure))                           \
    return failure

struct fake_protocols {
    template <typename Thing>
    static efi::handle handle_of(Thing& thing)
    {
        return reinterpret_cast<efi::handle>(&thing);
    }

    // A protocol is the first member of its device.
    template <typename Device>
    static Device& device_of(void* protocol)
    {
        return *static_cast<Device*>(protocol);
    }

    static status answer(void** place, void* interface, bool present = true)
    {
        if (present)
            *place = interface;
        return present ? status::success : status::not_found;
    }

    static status handle_protocol(efi::handle handle, const efi::guid* protocol, void** interface)
    {
        static efi::simple_file_system volume = {1, open_volume};
        static efi::load_file2 initrd = {load_file};

        ENTER("HandleProtocol");
        if (*protocol == EFI_LOADED_IMAGE_PROTOCOL_GUID && handle == handle_of(firmware.image))
            return answer(interface, &firmware.image);
        if (*protocol == EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID &&
            handle == handle_of(firmware.files))
            return answer(interface, &volume);
        if (*protocol == EFI_LOAD_FILE2_PROTOCOL_GUID && handle == handle_of(firmware.initrd))
            return answer(interface, &initrd);
        for (fake_display& display : firmware.displays_) {
            if (handle == handle_of(display) &&
                (*protocol == EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID ||
                 (*protocol == CONSOLE_OUT_DEVICE_GUID && display.shows_console)))
                return answer(interface, &display.protocol);
        }
        for (fake_pci_device& device : firmware.pci_devices_) {
            if (handle == handle_of(device) && *protocol == EFI_PCI_IO_PROTOCOL_GUID)
                return answer(interface, device.has_interface ? &device.protocol : nullptr);
        }
        return status::unsupported;
    }

    static status locate_protocol(const efi::guid* protocol, void* /*registration*/,
                                  void** interface)
    {
        static efi::rng rng = {nullptr, get_rng};
        static efi::tcg2 tcg2 = {nullptr, get_event_log};

        ENTER("LocateProtocol");
        if (*protocol == EFI_RNG_PROTOCOL_GUID)
            return answer(interface, &rng, firmware.has_rng);
        return answer(interface, &tcg2, *protocol == EFI_TCG2_PROTOCOL_GUID && firmware.tpm);
    }

    static status locate_handle(efi::search_type, const efi::guid* protocol, void* /*key*/,
                                uintn* size, efi::handle* handles)
    {
        ENTER("LocateHandle");
        std::vector<efi::handle> found;
        if (*protocol == EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID)
            std::ranges::transform(firmware.displays_, back_inserter(found),
                                   handle_of<fake_display>);
        if (*protocol == EFI_PCI_IO_PROTOCOL_GUID)
            std::ranges::transform(firmware.pci_devices_, back_inserter(found),
                                   handle_of<fake_pci_device>);
        if (found.empty())
            return status::not_found;

        const auto needed = static_cast<uintn>(std::span(found).size_bytes());
        if (std::exchange(*size, needed) < needed)
            return status::buffer_too_small;
        std::ranges::copy(found, handles);
        return status::success;
    }

    static status get_variable(const char16_t* name, const efi::guid* vendor, uint32_t* attributes,
                               uintn* size, void* data)
    {
        ENTER("GetVariable");
        const auto found = firmware.variables.find(name);
        if (found == firmware.variables.end() ||
            *vendor != (name[0] == 'M' ? MOK_VARIABLE_GUID : EFI_GLOBAL_VARIABLE))
            return status::not_found;

        const fake_variable& variable = found->second;
        if (std::exchange(*size, static_cast<uintn>(variable.value.size())) < variable.value.size())
            return status::buffer_too_small;
        std::ranges::copy(variable.value, static_cast<uint8_t*>(data));
        if (attributes)
            *attributes = variable.attributes;
        return status::success;
    }

    // Files

    static efi::file* new_handle(const fake_file* file)
    {
        const efi::file protocol = {1,       open,    close,   nullptr, read,
                                    nullptr, nullptr, nullptr, get_info};
        auto& handles = the_firmware().open_files_;
        handles.push_back({protocol, file, 0});
        return &handles.back().protocol;
    }

    static status open_volume(efi::simple_file_system*, efi::file** root)
    {
        ENTER("OpenVolume");
        *root = new_handle(nullptr);
        return status::success;
    }

    static status open(efi::file*, efi::file** opened, const char16_t* path, uint64_t mode,
                       uint64_t attributes)
    {
        ENTER("Open");
        firmware.require(mode == 1 && attributes == 0, "files are only read");
        firmware.paths_opened.emplace_back(path);
        const auto found = firmware.files.find(path);
        const auto file = found != firmware.files.end() ? found : firmware.files.find(u"*");
        if (file == firmware.files.end())
            return status::not_found;
        *opened = new_handle(&file->second);
        return status::success;
    }

    static status close(efi::file* file)
    {
        fake_firmware& firmware = the_firmware();
        const auto closed = firmware.open_files_.remove_if(
            [file](const auto& handle) { return &handle.protocol == file; });
        firmware.require(closed == 1, "Close takes an open file");
        return firmware.enter("Close");
    }

    static status get_info(efi::file* handle, const efi::guid* type, uintn* size, void* buffer)
    {
        ENTER("GetInfo");
        firmware.require(*type == EFI_FILE_INFO_ID && *size == 592, "there is room for any name");
        const fake_file& file = *device_of<fake_firmware::open_file>(handle).file;
        memset(buffer, 0xee, *size);
        static_cast<efi::file_info*>(buffer)->file_size =
            file.claimed_size.value_or(file.contents.size());
        return status::success;
    }

    static status read(efi::file* handle, uintn* size, void* buffer)
    {
        ENTER("Read");
        auto& [protocol, file, position] = device_of<fake_firmware::open_file>(handle);
        const auto left = static_cast<uintn>(file->contents.size() - position);
        *size = std::min({*size, left, firmware.largest_read});
        std::copy_n(file->contents.data() + position, *size, static_cast<uint8_t*>(buffer));
        position += *size;
        return status::success;
    }

    // The initial RAM disk

    static status locate_device_path(const efi::guid* protocol, const efi::device_path** path,
                                     efi::handle* device)
    {
        constexpr uint8_t agreed[] = {0x04, 0x03, 0x14, 0x00, 0x27, 0xe4, 0x68, 0x55,
                                      0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55,
                                      0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 0x04, 0x00};
        ENTER("LocateDevicePath");
        if (!firmware.initrd || *protocol != EFI_LOAD_FILE2_PROTOCOL_GUID ||
            memcmp(*path, agreed, sizeof agreed) != 0)
            return status::not_found;
        *path += 20 / sizeof **path;
        *device = handle_of(firmware.initrd);
        return status::success;
    }

    static status load_file(efi::load_file2*, const efi::device_path* path, bool boot_policy,
                            uintn* size, void* buffer)
    {
        ENTER("LoadFile");
        firmware.require(path->type == 0x7f && !boot_policy, "LoadFile gets the rest of the path");
        const fake_file& disk = *firmware.initrd;
        const auto needed = static_cast<uintn>(disk.claimed_size.value_or(disk.contents.size()));
        if (std::exchange(*size, needed) < needed)
            return status::buffer_too_small;
        std::ranges::copy(disk.contents, static_cast<uint8_t*>(buffer));
        *size += firmware.initrd_overstatement;
        return status::success;
    }

    // Entropy, whose bytes tell the algorithm, and the TPM

    static status get_rng(efi::rng*, const efi::guid* algorithm, uintn size, uint8_t* seed)
    {
        ENTER("GetRNG");
        std::fill_n(seed, size, algorithm && *algorithm == EFI_RNG_ALGORITHM_RAW ? 'r' : 'd');
        return status::success;
    }

    static status get_event_log(efi::tcg2*, efi::event_log_format format, uint64_t* location,
                                uint64_t* last_entry, uint8_t* truncated)
    {
        ENTER("GetEventLog");
        if (!firmware.tpm->contains(format))
            return status::invalid_parameter;
        *location = firmware.tpm->at(format).location;
        *last_entry = firmware.tpm->at(format).last_entry;
        *truncated = 0;
        return status::success;
    }

    // Displays and the keyboard

    static status query_mode(efi::graphics_output* protocol, uint32_t mode, uintn* size,
                             efi::graphics_mode_info** info)
    {
        ENTER("QueryMode");
        *size = sizeof **info;
        *info = static_cast<efi::graphics_mode_info*>(
            firmware.allocate(*size, efi::memory_type::loader_data));
        **info = device_of<fake_display>(protocol).modes.at(mode);
        return status::success;
    }

    static status set_mode(efi::graphics_output* protocol, uint32_t mode)
    {
        ENTER("SetMode");
        auto& display = device_of<fake_display>(protocol);
        display.state.mode = mode;
        display.state.info = &display.modes.at(mode);
        return status::success;
    }

    static status create_event(efi::event_type type, uintn, void (*)(efi::event, void*), void*,
                               efi::event* created)
    {
        ENTER("CreateEvent");
        firmware.require(type == efi::event_type::timer && !firmware.timer_, "one timer");
        firmware.timer_ = 0;
        *created = reinterpret_cast<efi::event>(&firmware.timer_);
        return status::success;
    }

    static status set_timer(efi::event, efi::timer_delay, uint64_t time)
    {
        ENTER("SetTimer");
        firmware.timer_ = time / 10;
        return status::success;
    }

    static status wait_for_event(uintn count, const efi::event* events, uintn* index)
    {
        ENTER("WaitForEvent");
        firmware.require(count == 2 && events[0] == firmware.system.console_in->wait_for_key,
                         "the key comes before the timer");
        *index = firmware.key_is_pressed ? 0 : 1;
        firmware.microseconds_waited += firmware.key_is_pressed ? 0 : firmware.timer_.value();
        return status::success;
    }

    static status close_event(efi::event event)
    {
        fake_firmware& firmware = the_firmware();
        firmware.require(firmware.timer_ && event == reinterpret_cast<efi::event>(&firmware.timer_),
                         "CloseEvent takes an open event");
        firmware.timer_.reset();
        return firmware.enter("CloseEvent");
    }

    static status read_key_stroke(efi::simple_text_input*, efi::input_key* key)
    {
        ENTER("ReadKeyStroke");
        *key = {0, u' '};
        return status::success;
    }

    static status stall(uintn microseconds)
    {
        ENTER("Stall");
        firmware.microseconds_waited += microseconds;
        return status::success;
    }

    // PCI

    static status get_location(efi::pci_io* protocol, uintn* segment, uintn* bus, uintn* device,
                               uintn* function)
    {
        ENTER("GetLocation");
        *segment = *device = *function = 1;
        *bus = device_of<fake_pci_device>(protocol).bus;
        return status::success;
    }

    static status config_read(efi::pci_io* protocol, efi::pci_width, uint32_t offset, uintn,
                              void* value)
    {
        ENTER("Pci.Read");
        const auto& device = device_of<fake_pci_device>(protocol);
        firmware.require(offset == 0x04 || offset == 0x0a, "a known register is read");
        *static_cast<uint16_t*>(value) = offset == 0x04 ? device.command : device.device_class;
        return status::success;
    }

    static status config_write(efi::pci_io* protocol, efi::pci_width, uint32_t offset, uintn,
                               void* value)
    {
        ENTER("Pci.Write");
        firmware.require(offset == 0x04, "only the command register is written");
        device_of<fake_pci_device>(protocol).command = *static_cast<uint16_t*>(value);
        return status::success;
    }

    static status disconnect_controller(efi::handle controller, efi::handle, efi::handle)
    {
        ENTER("DisconnectController");
        firmware.require(firmware.count("Pci.Write") == 0, "drivers stop while DMA still works");
        device_of<fake_pci_device>(controller).connected = false;
        return status::success;
    }
};

void fake_firmware::add_protocols()
{
    static efi::simple_text_input keyboard = {nullptr, fake_protocols::read_key_stroke,
                                              reinterpret_cast<efi::event>(&keyboard)};
    system.console_in = &keyboard;
    image.device_handle = fake_protocols::handle_of(files);
    boot_services_.handle_protocol = fake_protocols::handle_protocol;
    boot_services_.locate_protocol = fake_protocols::locate_protocol;
    boot_services_.locate_handle = fake_protocols::locate_handle;
    boot_services_.locate_device_path = fake_protocols::locate_device_path;
    boot_services_.create_event = fake_protocols::create_event;
    boot_services_.set_timer = fake_protocols::set_timer;
    boot_services_.wait_for_event = fake_protocols::wait_for_event;
    boot_services_.close_event = fake_protocols::close_event;
    boot_services_.stall = fake_protocols::stall;
    boot_services_.disconnect_controller = fake_protocols::disconnect_controller;
    runtime_services_.get_variable = fake_protocols::get_variable;
}

fake_display& fake_firmware::add_display(const std::vector<efi::graphics_mode_info>& modes,
                                         uint32_t current)
{
    fake_display& display = displays_.emplace_back();
    display.modes = modes;
    display.state = {static_cast<uint32_t>(modes.size()), current, &display.modes.at(current),
                     sizeof modes[0], 0x70000000};
    display.protocol = {fake_protocols::query_mode, fake_protocols::set_mode, nullptr,
                        &display.state};
    return display;
}

fake_pci_device& fake_firmware::add_pci_device(uint32_t bus, uint16_t device_class)
{
    fake_pci_device& device = pci_devices_.emplace_back();
    device.bus = bus;
    device.device_class = device_class;
    device.protocol.get_location = fake_protocols::get_location;
    device.protocol.config_read = fake_protocols::config_read;
    device.protocol.config_write = fake_protocols::config_write;
    return device;
}

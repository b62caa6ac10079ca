// Works on the raw UTF-16 load options, since that is the form in which paths go to the firmware.

#include "efi/files.h"

#include "efi/command_line.h"
#include "efi/console.h"
#include "efi/memory.h"
#include "efi/services.h"
#include "runtime/bytes.h"

#include <string.h>

namespace {

using utf16_text = std::span<const char16_t>;

constexpr size_t longest_path = 255;
using path_buffer = char16_t[longest_path + 1];

struct address_limits {
    uint32_t soft;
    uint32_t hard;
};

// Closed at the end of its scope.
struct open_file {
    efi::file* file = nullptr;

    open_file() = default;
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;

    ~open_file()
    {
        if (file)
            file->close(file);
    }
};

// Moves the options past the next occurrence of the name that has something behind it.
bool skip_past_option(utf16_text& options, utf16_text name)
{
    for (; options.size() > name.size(); options = options.subspan(1)) {
        if (memcmp(options.data(), name.data(), name.size_bytes()) == 0) {
            options = options.subspan(name.size());
            return true;
        }
    }
    return false;
}

void take_path(utf16_text& options, path_buffer& path)
{
    while (!options.empty() && (options.front() == '\\' || options.front() == '/'))
        options = options.subspan(1);

    size_t length = 0;
    while (!options.empty() && length < longest_path) {
        const char16_t unit = options.front();
        options = options.subspan(1);
        if (unit == '\0' || unit == ' ' || unit == '\n')
            break;
        path[length++] = unit == '/' ? u'\\' : unit;
    }
    path[length] = '\0';
}

efi::status open_volume(const efi::loaded_image& image, open_file& volume)
{
    efi::simple_file_system* fs_proto = nullptr;
    if (auto status = handle_protocol(image.device_handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                      result_in(fs_proto));
        failed(status)) {
        stub_log(LEVEL_ERROR "ERROR: Failed to handle fs_proto\n");
        return status;
    }

    efi::file* root = nullptr;
    if (auto status = fs_proto->open_volume(fs_proto, &root); failed(status)) {
        stub_log(LEVEL_ERROR "ERROR: Failed to open volume\n");
        return status;
    }
    volume.file = root;
    return efi::status::success;
}

efi::status get_file_size(efi::file* file, uint64_t& size)
{
    struct {
        efi::file_info fixed;
        path_buffer name;
    } info = {};
    efi::uintn info_size = sizeof info;
    const efi::status status = file->get_info(file, &EFI_FILE_INFO_ID, &info_size, &info);
    size = info.fixed.file_size;
    return status;
}

// Adds room at the end, moving the contents if that takes more pages.
efi::status grow(page_block& buffer, uint64_t extra, address_limits limits)
{
    if (extra > UINT32_MAX - buffer.size)
        return efi::status::out_of_resources;
    const uint32_t new_size = buffer.size + static_cast<uint32_t>(extra);

    if (pages_for(new_size) > pages_for(buffer.size)) {
        uint32_t new_address = 0;
        efi::status status = efi::status::out_of_resources;
        if (limits.soft < limits.hard)
            status = allocate_pages_below(new_size, &new_address, limits.soft);
        if (status == efi::status::out_of_resources)
            status = allocate_pages_below(new_size, &new_address, limits.hard);
        if (failed(status))
            return status;

        if (buffer.size != 0)
            memcpy(pointer_at<void>(new_address), pointer_at<void>(buffer.address), buffer.size);
        free_allocated_pages(buffer.size, buffer.address);
        buffer.address = new_address;
    }
    buffer.size = new_size;
    return efi::status::success;
}

// Fills the buffer from an offset to its end.
efi::status read_all(efi::file* file, const page_block& buffer, uint32_t offset)
{
    while (offset < buffer.size) {
        efi::uintn count = buffer.size - offset;
        if (auto status = file->read(file, &count, pointer_at<void>(buffer.address + offset));
            failed(status))
            return status;
        if (count == 0)
            return efi::status::load_error;
        offset += count;
    }
    return efi::status::success;
}

efi::status append_file(efi::file* volume, const char16_t* path, page_block& buffer,
                        address_limits limits)
{
    efi::file* file = nullptr;
    if (auto status = volume->open(volume, &file, path, efi::file_mode_read, 0); failed(status)) {
        stub_log(LEVEL_ERROR "ERROR: Failed to open file: %ls\n", path);
        return status;
    }
    open_file owner;
    owner.file = file;

    uint64_t file_size = 0;
    if (auto status = get_file_size(file, file_size); failed(status)) {
        stub_log(LEVEL_ERROR "ERROR: Failed to get file info\n");
        return status;
    }

    const uint32_t offset = buffer.size;
    if (auto status = grow(buffer, file_size, limits); failed(status)) {
        stub_log(LEVEL_ERROR "ERROR: Failed to allocate memory for files\n");
        return status;
    }

    const efi::status status = read_all(file, buffer, offset);
    if (failed(status))
        stub_log(LEVEL_ERROR "ERROR: Failed to read file\n");
    return status;
}

} // namespace

efi::status load_files_from_option(const efi::loaded_image& image, const char16_t* option,
                                   uint32_t option_size, uint32_t soft_limit, uint32_t hard_limit,
                                   uint32_t* address, uint32_t* size)
{
    if (!address || !size)
        return efi::status::invalid_parameter;

    const char16_t* load_options = image.load_options;
    uint32_t load_options_size = image.load_options_size;
    adjust_load_options(&load_options, &load_options_size);
    utf16_text options(load_options, load_options ? load_options_size / 2 : 0);

    page_block buffer;
    open_file volume;
    while (skip_past_option(options, {option, option_size / 2})) {
        path_buffer path;
        take_path(options, path);

        efi::status status = volume.file ? efi::status::success : open_volume(image, volume);
        if (!failed(status))
            status = append_file(volume.file, path, buffer, {soft_limit, hard_limit});
        if (failed(status))
            return status;
    }

    *address = buffer.address;
    *size = buffer.size;
    buffer.release();
    return efi::status::success;
}

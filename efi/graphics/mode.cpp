// One routine for each kind of request. The current mode always has the first claim.

#include "efi/graphics/mode.h"

#include "efi/console.h"
#include "efi/graphics/option.h"
#include "efi/graphics/pixels.h"
#include "efi/services.h"

namespace {

using mode_info = efi::graphics_mode_info;

bool query_mode(efi::graphics_output& display, uint32_t mode, mode_info& info)
{
    efi::uintn size = 0;
    mode_info* answer = nullptr;
    if (failed(display.query_mode(&display, mode, &size, &answer)))
        return false;
    info = *answer;
    free_pool(answer);
    return true;
}

// False for the current mode, and for one that cannot be used.
bool query_alternative(efi::graphics_output& display, uint32_t mode, mode_info& info)
{
    return mode != display.state->mode && query_mode(display, mode, info) && is_usable(info.format);
}

uint8_t pixel_bits(const mode_info& info)
{
    return pixel_bits_from_format(info.format, info.masks);
}

uint32_t choose_by_number(efi::graphics_output& display, uint32_t wanted)
{
    if (wanted == display.state->mode)
        return wanted;

    if (wanted >= display.state->max_mode)
        stub_log(LEVEL_ERROR "ERROR: Requested mode is invalid\n");
    else if (mode_info info; !query_mode(display, wanted, info))
        stub_log(LEVEL_ERROR "ERROR: Couldn't get mode information\n");
    else if (!is_usable(info.format))
        stub_log(LEVEL_ERROR "ERROR: Invalid PixelFormat\n");
    else
        return wanted;
    return display.state->mode;
}

bool matches(const mode_info& info, const graphics_option& wanted)
{
    return info.width == wanted.mode_or_width && info.height == wanted.height &&
           (wanted.pixel_format == any_pixel_format ||
            wanted.pixel_format == static_cast<int32_t>(info.format)) &&
           (wanted.depth == any_depth || wanted.depth == pixel_bits(info));
}

uint32_t choose_by_resolution(efi::graphics_output& display, const graphics_option& wanted)
{
    if (matches(*display.state->info, wanted))
        return display.state->mode;

    for (uint32_t mode = 0; mode < display.state->max_mode; ++mode) {
        if (mode_info info; query_alternative(display, mode, info) && matches(info, wanted))
            return mode;
    }
    stub_log(LEVEL_ERROR "ERROR: Couldn't find requested mode\n");
    return display.state->mode;
}

// The area counts first, then the depth.
uint64_t merit(const mode_info& info)
{
    const uint32_t area = info.width * info.height;
    return uint64_t{area} << 8 | pixel_bits(info);
}

uint32_t choose_best(efi::graphics_output& display)
{
    uint32_t best = display.state->mode;
    uint64_t best_merit = merit(*display.state->info);
    for (uint32_t mode = 0; mode < display.state->max_mode; ++mode) {
        if (mode_info info; query_alternative(display, mode, info) && merit(info) > best_merit) {
            best = mode;
            best_merit = merit(info);
        }
    }
    return best;
}

efi::status wait_for_key(uint32_t microseconds, efi::input_key* key)
{
    efi::simple_text_input* keyboard = system_table->console_in;
    if (!keyboard)
        return efi::status::unsupported;

    efi::event timer = nullptr;
    efi::status status =
        boot_services().create_event(efi::event_type::timer, 0, nullptr, nullptr, &timer);
    if (failed(status))
        return status;

    const efi::event events[] = {keyboard->wait_for_key, timer};
    efi::uintn index = 0;
    status =
        boot_services().set_timer(timer, efi::timer_delay::relative, uint64_t{microseconds} * 10);
    if (!failed(status))
        status = boot_services().wait_for_event(std::size(events), events, &index);
    if (!failed(status))
        status = events[index] == timer ? efi::status::timeout
                                        : keyboard->read_key_stroke(keyboard, key);
    boot_services().close_event(timer);
    return status;
}

const char* format_name(efi::pixel_format format)
{
    switch (format) {
    case efi::pixel_format::rgb:
        return "rgb";
    case efi::pixel_format::bgr:
        return "bgr";
    case efi::pixel_format::bit_mask:
        return ""; // its depth is shown instead
    case efi::pixel_format::blt_only:
        return "blt";
    }
    return "xxx";
}

// Without a level, so that "quiet" does not hide what the user asked to see.
void list_modes(efi::graphics_output& display)
{
    constexpr uint32_t ten_seconds = 10'000'000;

    stub_log("Available graphics modes are 0-%u\n", display.state->max_mode - 1);
    console_write("  * = current mode\n  - = unusable mode\n");
    for (uint32_t mode = 0; mode < display.state->max_mode; ++mode) {
        mode_info info;
        if (!query_mode(display, mode, info))
            continue;
        stub_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", mode,
                 mode == display.state->mode ? '*' : ' ', is_usable(info.format) ? ' ' : '-',
                 info.width, info.height, format_name(info.format),
                 info.format == efi::pixel_format::bit_mask ? pixel_bits(info) : 0);
    }

    console_write("\nPress any key to continue (or wait 10 seconds)\n");
    efi::input_key key = {};
    const efi::status status = wait_for_key(ten_seconds, &key);
    if (failed(status) && status != efi::status::timeout) {
        stub_log(LEVEL_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
        boot_services().stall(ten_seconds);
    }
}

} // namespace

uint32_t choose_graphics_mode(efi::graphics_output& display)
{
    switch (graphics_option_record.kind) {
    case graphics_request::mode_number:
        return choose_by_number(display, graphics_option_record.mode_or_width);
    case graphics_request::resolution:
        return choose_by_resolution(display, graphics_option_record);
    case graphics_request::automatic:
        return choose_best(display);
    case graphics_request::list:
        list_modes(display);
        break;
    case graphics_request::none:
        break;
    }
    return display.state->mode;
}

// The load options come from outside: they may be absent, unterminated or not valid UTF-16.

#include "efi/command_line.h"

#include "efi/console.h"
#include "efi/graphics/option.h"
#include "efi/services.h"
#include "efi/text/format.h"
#include "efi/text/scan.h"
#include "efi/text/unicode.h"

#include <string.h>

bool opt_noinitrd = false;
bool opt_novamap = false;
bool opt_disable_pci_dma = false;

namespace {

constexpr uint32_t longest_command_line = 1023;

// In UTF-8 bytes. A line that is too long is cut between two parameters, never within one.
uint32_t command_line_length(const char16_t* next, const char16_t* end)
{
    uint32_t length = 0;
    uint32_t safe_length = 0;
    bool in_quotes = false;
    while (next != end && *next != '\0' && *next != '\n') {
        if (is_high_surrogate(*next) && next + 1 == end)
            break;
        const char32_t character = take_utf16_character(next);
        if (character == '"')
            in_quotes = !in_quotes;
        if (!in_quotes && character < 0x80 && is_white_space(static_cast<char>(character)))
            safe_length = length;

        length += utf8_length(character);
        if (length > longest_command_line) {
            stub_log(LEVEL_ERROR "ERROR: Command line is too long: truncated to %d bytes\n",
                     safe_length);
            return safe_length;
        }
    }
    return length;
}

// "nochunk" is accepted too, and changes nothing.
void apply_efi_options(const char* list)
{
    opt_novamap = option_list_contains(list, "novamap");
    if (option_list_contains(list, "disable_early_pci_dma"))
        opt_disable_pci_dma = true;
    if (option_list_contains(list, "no_disable_early_pci_dma"))
        opt_disable_pci_dma = false;
    if (option_list_contains(list, "debug"))
        log_level = log_level_debug;
}

// "nokaslr" is accepted too: the payload's address is never randomised.
void apply_option(const char* parameter, const char* value)
{
    static constexpr char graphics_prefix[] = "efifb:";

    if (strcmp(parameter, "quiet") == 0)
        log_level = log_level_quiet;
    else if (strcmp(parameter, "noinitrd") == 0)
        opt_noinitrd = true;
    else if (strcmp(parameter, "efi") == 0 && value)
        apply_efi_options(value);
    else if (strcmp(parameter, "video") == 0 && value && starts_with(value, graphics_prefix))
        parse_graphics_option(value + strlen(graphics_prefix));
}

} // namespace

char* convert_load_options(const efi::loaded_image& image, uint32_t* size)
{
    const char16_t* options = image.load_options;
    const uint32_t length =
        options ? command_line_length(options, options + image.load_options_size / 2) : 0;

    pool_buffer<char> line;
    if (failed(line.allocate(length + 1)))
        return nullptr;
    stub_snprintf(line.get(), length + 1, "%.*ls", length, options);
    *size = length + 1;
    return line.release();
}

efi::status parse_boot_options(const char* command_line)
{
    if (!command_line)
        return efi::status::success;

    // The tokenizer writes into its text, and the payload must get the line as it was.
    const auto length = static_cast<uint32_t>(strnlen(command_line, longest_command_line));
    pool_buffer<char> copy;
    if (auto status = copy.allocate(length + 1); failed(status))
        return status;
    memcpy(copy.get(), command_line, length);
    copy.get()[length] = '\0';

    for (char* rest = skip_white_space(copy.get()); *rest != '\0';) {
        char* parameter = nullptr;
        char* value = nullptr;
        rest = next_cmdline_arg(rest, &parameter, &value);
        if (strcmp(parameter, "--") == 0 && !value)
            break;
        apply_option(parameter, value);
    }
    return efi::status::success;
}

void adjust_load_options(const char16_t** /*options*/, uint32_t* /*size*/) {}

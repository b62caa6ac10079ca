// Any bytes as load options, through a whole boot: the conversion, the option parser, the graphics
// options and the search for "dtb=".

#include "tests/support/fake_firmware.h"
#include "tests/support/trees.h"

#include <cstring>

namespace {

// Bytes from 0xe0 up stand for these, so that the fuzzer need not discover them.
std::u16string expand(std::span<const uint8_t> input)
{
    static const std::u16string words[] = {u" quiet",
                                           u" noinitrd",
                                           u" efi=",
                                           u"novamap",
                                           u"debug",
                                           u"disable_early_pci_dma",
                                           u" -- ",
                                           u" dtb=",
                                           u"mode=",
                                           u"auto",
                                           u"list",
                                           u" video=efifb:",
                                           u"800x600",
                                           u"-rgb",
                                           u"-bgr",
                                           u"0x",
                                           u"\xd800",
                                           u"\xdc00",
                                           u"\xdbff",
                                           u"\x7ff",
                                           u"\x800",
                                           u"\xffff",
                                           std::u16string(250, u'a')};

    std::u16string text;
    for (const uint8_t byte : input)
        text += byte >= 0xe0 ? words[byte % std::size(words)] : std::u16string(1, byte);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    static const blob tree = make_tree({});

    fake_firmware firmware;
    firmware.files[u"*"] = {tree};
    firmware.add_display({{0, 640, 480, efi::pixel_format::bgr, {}, 640},
                          {0, 800, 600, efi::pixel_format::rgb, {}, 800}});
    firmware.set_load_options(expand({input, size}));
    firmware.image.load_options_size += size % 2;

    if (failed(firmware.boot()) || !firmware.violations.empty())
        throw std::logic_error("no load options may stop the boot");
    const std::optional<blob> line = find_property(firmware.entered->tree, "/chosen", "bootargs");
    if (line && (line->size() > 1024 || memchr(line->data(), 0, line->size()) != &line->back()))
        throw std::logic_error("the command line is one text of at most 1023 bytes");
    return 0;
}

// The default payload. It reports what it was handed, and whether a kernel could start from that.

#include "demo/host.h"
#include "demo/seal.h"
#include "demo/uefi_report.h"
#include "image/layout.h"
#include "runtime/bytes.h"
#include "runtime/processor.h"
#include "runtime/runtime.h"

#include <libfdt.h>
#include <stddef.h>

#include <algorithm>

// Taken down by start.S.
struct arrival {
    // Assembly code knows these fields only by their offsets, so their order and sizes must change
    // together with start.S.
    uint32_t r0;
    uint32_t r1;
    const void* r2;
    const uint8_t* first_byte;
    uint32_t hash;
};

namespace {

bool is_text(std::span<const uint8_t> value)
{
    // The size test comes first because back() needs a non-empty span, and it also rules out a
    // lone zero byte. A zero inside fails too, so a list of several strings does not count as
    // text.
    return value.size() > 1 && value.back() == 0 &&
           std::all_of(value.begin(), value.end() - 1, [](uint8_t byte) { return byte >= ' '; });
}

void print_property(const char* name, std::span<const uint8_t> value)
{
    print("  %-26s ", name);
    // Of a seed only the length is shown, so that its value does not end up in the output.
    const bool is_secret = strstr(name, "seed") != nullptr;
    // Text is tried before numbers, so the four bytes of "abc" with its terminator print as a
    // string. is_text has checked that terminator, which print_text relies on.
    if (!is_secret && is_text(value)) {
        print_text("\"");
        print_text(reinterpret_cast<const char*>(value.data()));
        print_text("\"");
    } else if (!is_secret && (value.size() == 4 || value.size() == 8)) {
        // Device tree numbers are big-endian, so printing the bytes in order gives the value: 00
        // 00 10 00 becomes 0x00001000.
        print_text("0x");
        for (const uint8_t byte : value)
            print("%02x", byte);
    } else {
        print("(%u bytes)", value.size());
    }
    print_text("\n");
}

// The offset of /chosen, or a negative number.
int report_chosen(const void* tree)
{
    // The order matters: the magic is read only through a pointer that is neither null nor
    // misaligned.
    if (!tree || !is_aligned(tree, 8) || fdt_magic(tree) != FDT_MAGIC) {
        print("no device tree\n");
        return -1;
    }

    const int chosen = fdt_path_offset(tree, "/chosen");
    print(chosen < 0 ? "no /chosen\n" : "/chosen\n");
    // A negative chosen skips the loop, and libfdt ends it with a negative offset after the last
    // property.
    for (int property = chosen < 0 ? chosen : fdt_first_property_offset(tree, chosen);
         property >= 0; property = fdt_next_property_offset(tree, property)) {
        const char* name = nullptr;
        int length = 0;
        const void* value = fdt_getprop_by_offset(tree, property, &name, &length);
        if (value)
            print_property(name, {static_cast<const uint8_t*>(value), static_cast<size_t>(length)});
    }
    return chosen;
}

const char* on_or_off(uint32_t bit)
{
    return bit ? "on" : "off";
}

const char* masked_or_open(uint32_t bit)
{
    return bit ? "masked" : "open";
}

} // namespace

extern "C" [[noreturn]] void demo_main(const arrival& given)
{
    const uint32_t cpsr = read_cpsr();
    const uint32_t mode = cpsr & PSR_MODE_MASK;
    const uint32_t control = read_control_register();
    const uint32_t address = address_of(given.first_byte);
    const uint32_t size = load_le32(given.first_byte + SEAL_LENGTH);
    // The hash that arrived is compared with the one stored in the payload's seal; nothing is
    // hashed here.
    const bool intact = given.hash == load_le32(given.first_byte + SEAL_HASH);

    print("\nKorva demo payload\n");
    print("  address  0x%08x, %u bytes, %s\n", address, size, intact ? "intact" : "DAMAGED");
    print("  r0       0x%08x\n", given.r0);
    print("  r1       0x%08x\n", given.r1);
    print("  r2       0x%08x\n", address_of(given.r2));
    print("  cpsr     0x%08x: %s mode, IRQ %s, FIQ %s\n", cpsr,
          mode == MODE_SVC   ? "SVC"
          : mode == MODE_HYP ? "HYP"
                             : "another",
          masked_or_open(cpsr & PSR_I), masked_or_open(cpsr & PSR_F));
    print("  control  0x%08x: MMU %s, data cache %s, instruction cache %s\n", control,
          on_or_off(control & SCTLR_M), on_or_off(control & SCTLR_C), on_or_off(control & SCTLR_I));

    // The instruction cache is reported above but not judged, since the ARM boot protocol allows
    // it on or off.
    bool right = intact && given.r0 == 0 && !(control & (SCTLR_M | SCTLR_C)) &&
                 address % KERNEL_BASE_ALIGNMENT == PAYLOAD_LOAD_OFFSET;

    libfdt_bind_stack_guard();
    const int chosen = report_chosen(given.r2);
    // An r1 of all ones stands for no machine type.
    const bool has_machine_type = given.r1 != UINT32_MAX;
    // A chosen of 0 or more also proves that the tree passed the checks in report_chosen.
    // report_uefi comes first in the conjunction so that its report is printed even when something
    // else was already wrong.
    if (chosen >= 0 && was_started_by_uefi(given.r2, chosen))
        right = report_uefi(given.r2, chosen, address, size) && !has_machine_type && right;

    // Only UEFI firmware, which never gives a machine type, may choose the mode and the masks.
    if (has_machine_type)
        right = right && (mode == MODE_SVC || mode == MODE_HYP) && cpsr & PSR_I && cpsr & PSR_F;

    print("The hand-over was %s.\n", right ? "right" : "WRONG");
    // The verdict becomes the exit status, so a script can tell the result without reading the
    // text.
    finish(right);
}

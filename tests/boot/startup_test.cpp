// The packed image in QEMU, started as a boot loader would start it.

#include "demo/seal.h"
#include "runtime/bytes.h"
#include "runtime/processor.h"
#include "tests/support/demo_report.h"
#include "tests/support/images.h"
#include "tests/support/trees.h"

#include <gmock/gmock.h>

namespace {

using testing::HasSubstr;

constexpr uint32_t machine_type = 0x1234;
constexpr uint32_t user_mode = 0x10, fiq_mode = 0x11, abort_mode = 0x17, system_mode = 0x1f;

// The same addresses serve a bare processor and, added to virt_ram_base, the virt board.
constexpr uint32_t payload_offset = 0x2008000;
// Well above the demo payload, so an image loaded here can unpack without moving.
constexpr uint32_t clear_offset = 0x5000000;
constexpr uint32_t table_offset = 0x1d000000;
constexpr uint32_t tree_offset = 0x1e000000;

// The words at the start of tests/programs/loader.S.
struct loader_request {
    uint32_t r0;
    uint32_t r1;
    uint32_t r2;
    uint32_t entry;
    // The processor mode in which to enter, with the interrupt masks to set in it; a bare mode
    // leaves interrupts open.
    uint32_t mode_and_masks;
    // The address of a translation table to switch on before entry, or 0 to enter with the MMU
    // off.
    uint32_t translation = 0;
};

// The request lies 32 bytes in, just past the eight words of an ARM vector table. It is written
// after the program, so its words win where the two overlap.
void start_through_loader(emulator& machine, uint32_t loader_address, const loader_request& request)
{
    machine.place(loader_address, test_program("loader"));
    machine.place(loader_address + 32, bytes_of(request));
    machine.start_at(loader_address);
}

// The tree says that RAM starts 32 MiB up, so that there is room to load below the payload.
void place_tree(emulator& machine, uint32_t base)
{
    const tree_node chosen = {"chosen", {{"bootargs", text_value("from the test")}}};
    // The payload goes 0x8000 above the start of RAM, so this base puts it at payload_offset.
    const tree_node memory = memory_node({base + payload_offset - 0x8000, 0x10000000});
    machine.place(base + tree_offset, make_tree({"", {}, {chosen, memory}}));
}

// Puts tree, image and loader in place, ready to run. Code in user mode can get to another mode
// just through an exception, hence the loader at the vectors in that case.
void load(emulator& machine, uint32_t base, const blob& image, uint32_t offset, uint32_t mode)
{
    // The loader doubles as the vector table, for which a bare processor looks at address 0.
    const uint32_t loader_offset = mode == user_mode ? 0 : 0x1f000000;
    place_tree(machine, base);
    machine.place(base + offset, image);
    // Non-zero bytes behind the image show up code that takes the memory there for already
    // cleared.
    machine.place(base + offset + static_cast<uint32_t>(image.size()), blob(0x12000, 0xa5));
    start_through_loader(machine, base + loader_offset,
                         {0xbad, machine_type, base + tree_offset, base + offset, mode});
}

// Runs the demo payload and compares what it reports about its entry. The boot arguments on the
// console show that the tree was still readable by then.
void expect_boot(emulator& machine, uint32_t base, uint32_t mode_and_masks)
{
    const demo_report report = run_demo(machine);
    EXPECT_EQ(report.address, base + payload_offset);
    EXPECT_EQ(report.r1, machine_type);
    EXPECT_EQ(report.r2, base + tree_offset);
    EXPECT_EQ(report.mode_and_masks(), mode_and_masks);
    EXPECT_THAT(machine.console(), HasSubstr("\"from the test\""));
}

// Looks for the copy in memory after the run. It starts at startup_restart, above the end of the
// payload: for 30000 bytes, 0x200f530 + 0x900 is rounded down to 0x200fe00.
bool was_moved(const emulator& machine, uint32_t base, const blob& image, uint32_t offset)
{
    const uint32_t size = word_at(image, size_word_of(image));
    const uint32_t copy = align_down(base + payload_offset + size + 0x900, 0x100);
    const uint32_t restart = symbol("startup_restart");
    // The copy keeps its position within 32 bytes, so the remainder of the old address is added.
    return std::ranges::equal(machine.memory(copy + (offset + restart) % 32, 0x100),
                              std::span(image).subspan(restart, 0x100));
}

class startup_on : public testing::TestWithParam<std::string> {};

TEST_P(startup_on, boots_in_place_and_after_a_move)
{
    const blob image = demo_image();
    // The second offset is the payload's own and the third is the start of RAM, from which the
    // image reaches into the space of the table or payload.
    for (const uint32_t offset : {clear_offset, payload_offset, payload_offset - 0x8000}) {
        emulator machine = emulator::bare(GetParam());
        load(machine, 0, image, offset, MODE_SVC);
        expect_boot(machine, 0, svc_masked);
        EXPECT_EQ(was_moved(machine, 0, image, offset), offset != clear_offset);
    }
}

INSTANTIATE_TEST_SUITE_P(processor, startup_on,
                         testing::Values("sa1100", "sa1110", "ti925t", "arm926", "arm946",
                                         "arm1026", "pxa255", "pxa270", "arm1136-r2", "arm1136",
                                         "arm1176", "arm11mpcore", "cortex-r5", "cortex-r5f",
                                         "cortex-a8", "cortex-a9", "cortex-a7", "cortex-a15",
                                         "max"));

TEST(startup, moves_only_when_it_must)
{
    const blob image = demo_image();
    const auto size = static_cast<uint32_t>(demo_payload().size());
    // The end of the heap touches the start of the table, 0x4000 below the payload. That still
    // fits, and one word more forces a move.
    const uint32_t just_below = payload_offset - 0x4000 - heap_end_of(image);
    // The code from startup_unpack_and_enter on begins right where the payload ends. Lower by one
    // word, it would be overwritten while still needed.
    const uint32_t just_above = payload_offset + size - symbol("startup_unpack_and_enter");
    // These two offsets are the limits at which the caches come on early. They are tried on both
    // sides, as the decision to move must not depend on that.
    const uint32_t code_at_payload = payload_offset - symbol("startup_cache_decision");
    const uint32_t headroom_at_payload = payload_offset - 0x103ff8 - bss_end_of(image);

    const std::pair<uint32_t, bool> cases[] = {
        {0, false}, // the link address
        {just_below, false},
        {just_below + 4, true},
        {just_above, false},
        {just_above - 4, true},
        {code_at_payload, true},
        {code_at_payload - 4, true},
        {headroom_at_payload, false},
        {headroom_at_payload + 4, false},
    };
    for (const auto& [offset, moves] : cases) {
        SCOPED_TRACE(hexadecimal(offset));
        emulator machine = emulator::bare("cortex-a9");
        load(machine, 0, image, offset, MODE_SVC);
        expect_boot(machine, 0, svc_masked);
        EXPECT_EQ(was_moved(machine, 0, image, offset), moves);
    }
}

TEST(startup, moves_clear_of_a_payload_of_21_mb)
{
    const blob image = pack(demo_payload(21'578'468));
    emulator machine = emulator::bare("arm926");
    // The load address is 16 MiB into the payload, which is over 20 MiB long, so unpacking in
    // place would overwrite the image.
    load(machine, 0, image, payload_offset + 0x1000000, MODE_SVC);
    expect_boot(machine, 0, svc_masked);
    // Just the remainder by 32 matters in this argument, and the 16 MiB left out do not change it.
    EXPECT_TRUE(was_moved(machine, 0, image, payload_offset));
}

// The modes are given without masks, so the image itself must mask the interrupts to end up in
// svc_masked.
TEST(startup, goes_to_svc_mode_from_any_other)
{
    for (const uint32_t mode : {fiq_mode, abort_mode, system_mode, user_mode}) {
        SCOPED_TRACE(hexadecimal(mode));
        emulator machine = emulator::bare("arm1176");
        load(machine, 0, demo_image(), payload_offset, mode);
        expect_boot(machine, 0, svc_masked);
    }
}

TEST(startup, passes_on_boot_data_that_are_not_a_tree)
{
    // None, no tree, and a sound tree that is not aligned to 8 bytes. The value must arrive in r2
    // unchanged even though it is not used.
    for (const uint32_t boot_data : {0U, 0x100U, tree_offset + 4}) {
        emulator machine = emulator::bare("sa1100");
        machine.place(0xc000000, demo_image());
        machine.place(tree_offset + 4, make_tree({"", {}, {memory_node({0, 1})}}));
        start_through_loader(machine, 0x1000, {0, machine_type, boot_data, 0xc000000, MODE_SVC});
        const demo_report report = run_demo(machine);
        // Derived from the load address: 0xc000000 rounded down to 128 MiB is 0x8000000, and
        // 0x8000 is added. Had the tree been read, its memory at 0 would give 0x8000.
        EXPECT_EQ(report.address, 0x8008000);
        EXPECT_EQ(report.r2, boot_data);
    }
}

TEST(startup, returns_to_hyp_mode_for_the_payload)
{
    const blob image = demo_image();
    for (const std::string gic : {"2", "3"}) {
        // Once in place and once after a move, since the way back to HYP mode has to survive the
        // copy.
        for (const uint32_t offset : {clear_offset, payload_offset}) {
            SCOPED_TRACE("GICv" + gic + " at " + hexadecimal(offset));
            emulator machine = emulator::virt("virtualization=on,gic-version=" + gic);
            load(machine, virt_ram_base, image, offset, MODE_HYP);
            expect_boot(machine, virt_ram_base, hyp_masked);
            EXPECT_EQ(was_moved(machine, virt_ram_base, image, offset), offset != clear_offset);
        }
    }
}

TEST(hypervisor_stub, clears_the_traps_and_answers_calls)
{
    constexpr uint32_t address = virt_ram_base + clear_offset;
    emulator machine = emulator::virt("virtualization=on");
    machine.place(address, test_program("hypervisor-probe"));
    machine.start_at(address);
    // Stops here if the program reports failure, because its notes would then mean little.
    ASSERT_EQ(machine.run(), 0);

    using notes = std::array<uint32_t, 12>;
    constexpr uint32_t main_id = 0x414fc0f0, affinity = 0x80000000;
    // The notes start at the program's second word and are compared as one array, so their order
    // must match the program.
    EXPECT_EQ(machine.read<notes>(address + 4),
              (notes{0, 0, 0, 0, 3, SCTLR_CP15BEN, main_id, affinity, 0x0badca11, 0, MODE_SVC,
                     MODE_HYP}));
}

TEST(startup, works_under_real_boot_loaders)
{
    for (const bool u_boot : {false, true}) {
        for (const bool hyp : {false, true}) {
            emulator machine = emulator::virt(hyp ? "virtualization=on" : "");
            if (u_boot)
                use_u_boot(machine);
            machine.add_options({"-kernel", build_folder / "demo.img", "-append", "a=b"});
            const demo_report report = run_demo(machine);
            EXPECT_EQ(report.address, virt_ram_base + 0x8000);
            EXPECT_EQ(report.mode_and_masks(), hyp ? hyp_masked : svc_masked);
            // The magic number of a device tree, 0xd00dfeed, is stored big-endian and so reads
            // reversed on a little-endian processor.
            EXPECT_EQ(machine.read(report.r2), 0xedfe0dd0);
            // Shows that the plain entry was taken and not the one through UEFI, which would
            // announce itself.
            EXPECT_THAT(machine.console(), testing::Not(HasSubstr("EFI stub")));
        }
    }
}

// Maps everything one to one, in short descriptors or in long ones.
blob firmware_translation(bool hyp)
{
    blob table;
    // Both forms cover 4 GiB: four long descriptors of 1 GiB or 4096 short ones of 1 MiB. The
    // counter has 64 bits so that the long entries are not cut off.
    for (uint64_t i = 0; i < (hyp ? 4 : 4096); ++i)
        table = std::move(table) +
                (hyp ? little_endian(i << 30 | 0x441, 8) : little_endian(i << 20 | 0xc0e, 4));
    return table;
}

TEST(startup, is_joined_by_the_uefi_stub_in_any_state)
{
    // In SVC mode the masks must come out just as they went in, shown by setting one at a time. In
    // HYP mode the payload gets hyp_masked however it was entered.
    const struct {
        uint32_t entered;
        bool mmu;
        uint32_t handed_over;
    } cases[] = {
        {MODE_SVC | PSR_I, false, MODE_SVC | PSR_I},
        {MODE_SVC | PSR_F, true, MODE_SVC | PSR_F},
        {MODE_HYP, false, hyp_masked},
        {hyp_masked, true, hyp_masked},
    };
    for (const auto& [entered, mmu, handed_over] : cases) {
        SCOPED_TRACE(testing::Message() << hexadecimal(entered) << ", MMU " << mmu);
        const bool hyp = (entered & PSR_MODE_MASK) == MODE_HYP;
        constexpr uint32_t base = virt_ram_base;
        emulator machine = emulator::virt(hyp ? "virtualization=on" : "");
        place_tree(machine, base);
        machine.place(base + clear_offset, demo_image());
        machine.place(base + table_offset, firmware_translation(hyp));
        // Enters at uefi_enter_startup, which takes the payload address, the tree and the tree's
        // size instead of the usual boot arguments.
        start_through_loader(machine, base + 0x1f000000,
                             {base + payload_offset, base + tree_offset, 0x1000,
                              base + clear_offset + symbol("uefi_enter_startup"), entered,
                              mmu ? base + table_offset : 0});

        const demo_report report = run_demo(machine);
        EXPECT_EQ(report.address, base + payload_offset);
        EXPECT_EQ(report.r1, 0xffffffff);
        EXPECT_EQ(report.r2, base + tree_offset);
        EXPECT_EQ(report.mode_and_masks(), handed_over);
        // The last entry of the image's own table lies 4 bytes below the payload. It stays 0 when
        // the firmware's MMU is on, as that table is kept.
        EXPECT_EQ(machine.read(base + payload_offset - 4) != 0, !mmu) << "our own table";
        if (hyp) {
            EXPECT_EQ(report.control & (SCTLR_I | SCTLR_TE), mmu ? SCTLR_I : 0);
        }
    }
}

TEST(startup, halts_on_a_damaged_stream_without_passing_its_bound)
{
    const blob sound = demo_image();
    const auto size = static_cast<uint32_t>(demo_payload().size());
    const uint32_t size_word = size_word_of(sound);
    // The bound is how many bytes may be written: none if the header is wrong, the full size for
    // damage further in, and the shortened size when the size word is 1001 too small.
    const struct {
        uint32_t at;
        blob replacement;
        uint32_t bound;
        std::string message;
    } cases[] = {
        {symbol("payload"), {0}, 0, "Input is not in the XZ format (wrong magic bytes)"},
        {symbol("payload") + 3000, {1, 2, 3}, size, "XZ-compressed data is corrupt"},
        {size_word, little_endian(size - 1001, 4), size - 1001, "XZ-compressed data is corrupt"},
    };
    for (const auto& [at, replacement, bound, message] : cases) {
        blob image = sound;
        std::ranges::copy(replacement, &image[at]);
        const blob untouched(0x10000, 0x5a);

        emulator machine = emulator::bare("cortex-a8");
        // The pattern begins exactly at the bound, so a single byte written too far changes it.
        machine.place(payload_offset + bound, untouched);
        load(machine, 0, image, clear_offset, MODE_SVC);
        // The halted image leaves the address of its message, which is read as a C string below.
        const uint32_t reason = machine.run_until_halt();

        EXPECT_EQ(reinterpret_cast<const char*>(machine.memory(reason, 100).data()), message);
        // The demo prints when it runs, so an empty console shows that the damaged payload was not
        // entered.
        EXPECT_EQ(machine.console(), "");
        EXPECT_TRUE(std::ranges::equal(machine.memory(payload_offset + bound, 0x10000), untouched));
    }
}

// The image decodes bit trees with instructions of its own, which the host tests never run.
TEST(startup, unpacks_every_kind_of_symbol_and_chunk)
{
    // Code-like bytes give varied matches, random bytes do not compress and so end up in stored
    // chunks, and the zeros give very long matches.
    blob payload =
        demo_payload() + code_like_bytes(2 << 20) + random_bytes(200'001) + blob(3 << 20);
    // Must follow the appending, because the seal has to cover the final contents or the demo
    // would report a wrong hand-over.
    seal(payload);
    emulator machine = emulator::bare("sa1100");
    load(machine, 0, pack(payload), clear_offset, MODE_SVC);
    expect_boot(machine, 0, svc_masked);
}

TEST(demo, says_so_when_the_hand_over_is_wrong)
{
    // Each case breaks one thing: r0 is not 0, the interrupts are not masked, or the last byte is
    // changed. The payload is started without the image, so the fault is certain to reach the
    // demo.
    const struct {
        uint32_t r0;
        uint32_t mode;
        uint8_t last_byte;
    } cases[] = {{1, svc_masked, 0}, {0, MODE_SVC, 0}, {0, svc_masked, 1}};

    for (const auto& [r0, mode, last_byte] : cases) {
        blob payload = demo_payload(30'000);
        payload.back() ^= last_byte;
        emulator machine = emulator::bare("cortex-a8");
        machine.place(payload_offset, payload);
        start_through_loader(machine, 0, {r0, 0, 0, payload_offset, mode});
        EXPECT_EQ(machine.run(), 1);
        EXPECT_THAT(machine.console(), HasSubstr("The hand-over was WRONG."));
    }
}

} // namespace

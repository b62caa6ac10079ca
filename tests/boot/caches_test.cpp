// The real image on a model of each kind of processor in the table. QEMU has no caches, so only
// here does a missing clean show.

#include "efi/firmware/guids.h"
#include "efi/firmware/tables.h"
#include "efi/payload_tables.h"
#include "runtime/processor.h"
#include "tests/boot/cache_model.h"
#include "tests/support/images.h"
#include "tests/support/trees.h"

#include <gmock/gmock.h>

namespace {

using namespace cp15;

// The unit chooses which registers the parameterised boot test compares; with none, that test ends
// before it looks at the control register.
enum class protection { none, unified_mpu, split_mpu, old_mmu, armv7_mmu, armv7_without_mmu };

// What a processor is and what the image should do on it. The model is the hardware to run on, and
// routines must equal the set that was reached, with names that lack their caches_ prefix.
struct processor_kind {
    processor_model model;
    protection unit;
    std::set<std::string> routines;
};

// With no routines listed, the boot test demands that none of the cache routines named for the
// other kinds is reached.
processor_kind unmanaged()
{
    return {{UC_CPU_ARM_SA1100, cache_kind::unmanaged, {}, {}}, protection::none, {}};
}

// The base of the kinds with an older MMU. The first argument completes the name of the expected
// clean routine, and the operations come on top of the four given here.
processor_kind old_mmu(const std::string& clean, const std::set<uint32_t>& operations)
{
    processor_kind kind = {{UC_CPU_ARM_SA1100,
                            cache_kind::write_back,
                            {{control, 0}, {ttbr0_or_data_cacheable, 0}, {dacr_or_bufferable, 0}},
                            {invalidate_code, invalidate_both, drain, invalidate_tlbs}},
                           protection::old_mmu,
                           {"enable_armv4_mmu", "disable_armv4_mmu", "clean_" + clean}};
    kind.model.operations.insert(operations.begin(), operations.end());
    return kind;
}

// Cleaned only by being pushed out.
processor_kind armv4(uint32_t cache_type, uint32_t cache_size, uint32_t line_size)
{
    processor_kind kind = old_mmu("armv4_mmu", {invalidate_data});
    // The cache type register describes the cache to software, and the two fields below describe
    // it to the model. Nothing here compares them, so a new entry must keep them in step.
    kind.model.registers[ctr] = cache_type;
    kind.model.cache_size = cache_size;
    kind.model.line_size = line_size;
    return kind;
}

processor_kind armv5tej()
{
    return old_mmu("armv5tej", {test_and_clean});
}

processor_kind arm720t()
{
    processor_kind kind = old_mmu("", {});
    kind.model.cache = cache_kind::write_through;
    // A write-through cache holds no data that memory lacks, so no clean routine is expected here
    // and the name that old_mmu made is taken out again.
    kind.routines.erase("clean_");
    return kind;
}

processor_kind fa526()
{
    processor_kind kind = old_mmu("fa526", {clean_all});
    // Replaced as a whole, because enabling has a routine of its own here while disabling shares
    // the ARMv4 one.
    kind.routines = {"enable_fa526", "disable_armv4_mmu", "clean_fa526"};
    return kind;
}

processor_kind arm11()
{
    processor_kind kind = old_mmu("armv6", {clean_all, clean_unified, instruction_barrier});
    // Alignment checks start switched on, and the boot test expects them to be off by the time of
    // the unpacking.
    kind.model.registers[control] = SCTLR_A | SCTLR_I;
    kind.routines = {"enable_armv6", "disable_armv6", "clean_armv6"};
    return kind;
}

processor_kind arm74x()
{
    // With a protection unit, the registers that hold the table base and the domains on an MMU
    // hold cacheable and bufferable bits instead, hence their double names.
    return {{UC_CPU_ARM_SA1100,
             cache_kind::write_through,
             {{control, 0},
              {ttbr0_or_data_cacheable, 0},
              {dacr_or_bufferable, 0},
              {data_access, 0},
              {data_region_7, 0}},
             {invalidate_unified}},
            protection::unified_mpu,
            {"enable_armv3_mpu", "disable_armv3_mpu", "clean_armv3_mpu"}};
}

processor_kind arm94x(uint32_t cache_size, uint32_t ways, uint32_t line_size)
{
    // Keeps the data-side registers of arm74x and adds the code-side ones. The operations are
    // replaced, not extended, since this cache is split and its data half is written back.
    processor_model model = arm74x().model;
    model.cache = cache_kind::write_back;
    model.line_size = line_size;
    model.cache_size = cache_size;
    // For 4 KiB in 64 ways of 16-byte lines this gives 4096 / 64 / 16 = 4 sets; for 1 MiB in 4
    // ways of 32-byte lines it gives 8192.
    model.sets = cache_size / ways / line_size;
    model.registers.insert({{code_cacheable, 0}, {code_access, 0}, {code_region_7, 0}});
    model.operations = {invalidate_code, invalidate_data, drain, clean_index};
    return {
        model, protection::split_mpu, {"enable_armv4_mpu", "disable_armv4_mpu", "clean_armv4_mpu"}};
}

processor_kind arm946(uint32_t cache_type, uint32_t cache_size)
{
    processor_kind kind = arm94x(cache_size, 4, 32);
    kind.model.registers[ctr] = cache_type;
    // Without a data cache there is nothing to clean by index, yet the routines stay as they are:
    // the clean routine must still be reached and cope with it.
    if (cache_size == 0) {
        kind.model.cache = cache_kind::write_through;
        kind.model.operations.erase(clean_index);
    }
    return kind;
}

processor_kind armv7_without_mmu()
{
    return {{UC_CPU_ARM_CORTEX_A15,
             cache_kind::write_back,
             {{control, SCTLR_A | SCTLR_I | SCTLR_TRE},
              {ctr, 0x8444c004},
              {mmfr0, 0x30},
              {mmfr1, 0},
              {isar4, 0x10000}},
             {invalidate_code, instruction_barrier, invalidate_branches, drain, clean_line},
             64},
            protection::armv7_without_mmu,
            {"enable_armv7", "disable_armv7", "clean_armv7"}};
}

processor_kind armv7()
{
    processor_kind kind = armv7_without_mmu();
    kind.unit = protection::armv7_mmu;
    kind.model.registers[mmfr0] = 5;
    // The value of ttbcr starts non-zero, so the boot test's check that it is 0 passes only if the
    // image writes it.
    kind.model.registers.insert(
        {{ttbr0_or_data_cacheable, 0}, {dacr_or_bufferable, 0}, {ttbcr, 0x80000017}});
    kind.model.operations.insert(invalidate_tlbs);
    return kind;
}

processor_kind armv7_with_hyp_mode()
{
    processor_kind kind = armv7();
    for (const name added :
         {mpidr, pfr1, vpidr, vmpidr, hyp_control, hcr, hdcr, hcptr, hstr, hvbar})
        kind.model.registers[added] = 0;
    return kind;
}

// No ISB instruction, and a cache type register in the old format.
processor_kind arm11_with_cpuid()
{
    // The unit and the routines stay those of armv7, so the same ARMv7 routines must also run on
    // this older instruction set, where the cache is cleaned as a whole instead of line by line.
    processor_kind kind = armv7();
    kind.model.instruction_set = UC_CPU_ARM_1176;
    kind.model.registers[mmfr1] = 0x10030302;
    kind.model.registers[isar4] = 0x1141;
    kind.model.registers.erase(ctr);
    kind.model.operations.erase(clean_line);
    kind.model.operations.insert(clean_all);
    return kind;
}

struct processor {
    const char* name;
    uint32_t main_id;
    processor_kind kind;

    // Several processors share one kind, so the main ID goes into a copy, and the kind itself
    // stays free of it.
    [[nodiscard]] processor_model model() const
    {
        processor_model with_id = kind.model;
        with_id.registers[midr] = main_id;
        return with_id;
    }
};

// GoogleTest finds this by argument-dependent lookup and names the processor in its messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const processor& chip, std::ostream* out)
{
    *out << chip.name;
}

// Must stay above the array, which copies it: objects in one source file that need dynamic
// initialisation get it in the order of their definitions.
const processor cortex_a15 = {"cortex_a15", 0x412fc0f1, armv7_with_hyp_mode()};

// In the order of the table, with at least one for each row.
const processor processors[] = {
    {"arm610", 0x41560610, unmanaged()},
    {"arm710", 0x41047100, unmanaged()},
    {"arm720t", 0x41807202, arm720t()},
    {"arm740t", 0x41807401, arm74x()},
    {"arm940t", 0x41129402, arm94x(4 << 10, 64, 16)},
    {"arm946_without_data_cache", 0x41059461, arm946(0x0f006112, 0)},
    {"arm946_with_4_kib", 0x41059461, arm946(0x0f0d2112, 4 << 10)},
    {"arm946_with_1_mib", 0x41059461, arm946(0x0f2d2112, 1 << 20)},
    {"arm926", 0x41069265, armv5tej()},
    {"other_arm7", 0x41027700, unmanaged()},
    {"sa1100", 0x4401a11b, armv4(0x4401a11b, 32 << 10, 32)},
    {"sa1110", 0x6901b119, armv4(0x6901b119, 8 << 10, 32)},
    {"marvell_69x", 0x56056931, armv4(0x0b1aa1aa, 32 << 10, 32)},
    {"marvell_8xx", 0x56158400, armv5tej()},
    {"other_marvell", 0x56251311, armv5tej()},
    {"fa526", 0x66015261, fa526()},
    {"arm920t", 0x41129200, armv4(0x0d172172, 16 << 10, 32)},
    {"armv4t_with_short_lines", 0x54029252, armv4(0x00105109, 12 << 10, 16)},
    {"xscale", 0x69054117, armv4(0x0b1aa1aa, 32 << 10, 32)},
    {"arm1026", 0x4106a262, armv5tej()},
    {"arm1136", 0x4107b362, arm11()},
    {"arm1176", 0x410fb767, arm11_with_cpuid()},
    cortex_a15,
    {"cortex_r5", 0x411fc153, armv7_without_mmu()},
    {"unknown", 0x12031230, unmanaged()},
};

constexpr uint32_t ram_start = 0x80000000;
constexpr uint32_t ram_size = 4 << 20;
// The 32 KiB below the payload leave room for the 16 KiB translation table, which expect_table
// looks for at 0x80004000.
constexpr uint32_t usual_payload_address = ram_start + 0x8000;
constexpr uint32_t tree_address = ram_start + 0x3f0000;
constexpr uint32_t machine_type = 0x1234;

const blob& payload()
{
    // The first instruction loops on itself, so a machine that enters the payload stays at its
    // first address, where expect_hand_over looks for it. The length of 20005 bytes is no whole
    // number of words.
    static const blob data = little_endian(branch_to_itself, 4) + code_like_bytes(20'001);
    return data;
}

const blob& image()
{
    // Packed once and shared by the tests, so nothing may change it in place.
    static const blob packed = pack(payload());
    return packed;
}

struct machine : cache_model {
    explicit machine(const processor& chip) : cache_model(chip.model())
    {
        add_ram(ram_start, ram_size);
    }

    // Boots from the load address and checks the hand-over. It places no tree, so a test that
    // needs one must put it at tree_address first.
    void boot(uint32_t load_address, uint32_t payload_address = usual_payload_address)
    {
        place(load_address, image());
        // Memory behind the image is made non-zero, so that code which counts on zeros there
        // without writing them goes wrong.
        place(load_address + static_cast<uint32_t>(image().size()), blob(0x800, 0xa5));
        // The first argument is junk on purpose: the payload must find 0 in r0, which the image
        // therefore has to set.
        run(load_address, {0xbad, machine_type, tree_address});
        expect_hand_over(payload_address, machine_type);
    }

    // Runs a single routine of the image, at ram_start. Registers set beforehand keep their
    // values, but whatever lay at ram_start and at tree_address is overwritten.
    void call(const std::string& routine, const std::vector<uint32_t>& arguments = {})
    {
        place(ram_start, image());
        // The payload starts with a branch to itself, so a routine that returns through lr stays
        // there and the run can end.
        place(tree_address, payload());
        set(lr, tree_address);
        run(ram_start + symbol(routine), arguments);
    }

    void expect_hand_over(uint32_t address, uint32_t expected_machine_type)
    {
        // A failed ASSERT leaves just this function, so the caller goes on with its own checks.
        ASSERT_EQ(get(pc), address);
        EXPECT_EQ(get(0), 0);
        EXPECT_EQ(get(1), expected_machine_type);
        EXPECT_EQ(get(2), tree_address);
        EXPECT_TRUE(memory(address, payload().size()) == payload());
        EXPECT_TRUE(is_fit_to_run(address, static_cast<uint32_t>(payload().size())));
        EXPECT_EQ(dirty_lines(), 0);
        // The code cache is not part of this check, because it may stay on for the payload; the
        // boot test compares that bit by itself.
        EXPECT_FALSE(is_on(SCTLR_M | SCTLR_C));
        EXPECT_FALSE(awaits_barrier());
    }

    // Tries the names of all the kinds, not just the expected ones, so a routine meant for another
    // processor shows up as an extra. The address must be the one the image ran at, so this does
    // not suit an image that has moved.
    [[nodiscard]] std::set<std::string> routines_run(uint32_t load_address) const
    {
        std::set<std::string> all;
        for (const processor& chip : processors)
            all.insert(chip.kind.routines.begin(), chip.kind.routines.end());
        std::erase_if(all, [&](const std::string& name) {
            return !control_at.contains(load_address + symbol("caches_" + name));
        });
        return all;
    }

    // RAM is 256 MiB from the table's own, and the image's two.
    void expect_table(uint32_t payload_address, uint32_t load_address, uint32_t ram_flags)
    {
        // The table has 4096 entries of 4 bytes, which makes 0x4000 bytes that end where the
        // payload starts.
        const uint32_t table = payload_address - 0x4000;
        ASSERT_EQ(registers[ttbr0_or_data_cacheable], table);
        // The image's two sections are counted from 0x1000 past its start. Loaded at 0xa00fef00,
        // that is 0xa00fff00, so they are 0xa00 and 0xa01.
        const uint32_t code = (load_address + 0x1000) >> 20;
        for (uint32_t section = 0; section < 4096; ++section) {
            // The subtraction is unsigned, so a section below the start wraps to a huge number and
            // one comparison checks both ends. With a table at 0x80004000, sections 0x800 to 0x8ff
            // count as RAM.
            const bool is_ram = section - (table >> 20) < 256 || section - code < 2;
            // An ASSERT, so that a wrong table gives one failure and not thousands.
            ASSERT_EQ(word(table + 4 * section), section << 20 | (is_ram ? ram_flags : 0xc12));
        }
    }
};

class caches : public testing::TestWithParam<processor> {};

TEST_P(caches, are_on_for_the_unpacking_and_set_up_as_this_processor_needs)
{
    // Clear of the payload and its table, so the image is unpacked without moving and its symbols
    // are found at the load address.
    constexpr uint32_t load_address = ram_start + 0x200000;
    const processor_kind& kind = GetParam().kind;
    machine board(GetParam());
    board.boot(load_address);
    EXPECT_EQ(board.routines_run(load_address), kind.routines);

    // Throws if unpack_payload was not reached at this address, so an image that moves
    // unexpectedly fails here.
    const uint32_t unpacking = board.control_at.at(load_address + symbol("unpack_payload"));
    auto& registers = board.registers;
    switch (kind.unit) {
    case protection::none:
        return;
    case protection::split_mpu:
        EXPECT_EQ(registers[code_region_7], 0x3f);
        EXPECT_EQ(registers[code_cacheable], 0x80);
        EXPECT_EQ(registers[code_access], 0xc000);
        // A split unit has the data registers of the unified one as well, so those are compared
        // too.
        [[fallthrough]];
    case protection::unified_mpu:
        EXPECT_EQ(registers[data_region_7], 0x3f);
        EXPECT_EQ(registers[ttbr0_or_data_cacheable], 0x80);
        EXPECT_EQ(registers[dacr_or_bufferable], 0x80);
        EXPECT_EQ(registers[data_access], 0xc000);
        break;
    case protection::old_mmu:
        board.expect_table(usual_payload_address, load_address, 0xc1e);
        EXPECT_EQ(registers[dacr_or_bufferable], 0xffffffff);
        EXPECT_FALSE(board.tlbs_stale);
        break;
    case protection::armv7_mmu:
        board.expect_table(usual_payload_address, load_address, 0xc0e);
        EXPECT_EQ(registers[dacr_or_bufferable], 0xfffffffd);
        EXPECT_EQ(registers[ttbcr], 0);
        EXPECT_FALSE(board.tlbs_stale);
        break;
    case protection::armv7_without_mmu:
        break;
    }

    const uint32_t unit_on = kind.unit == protection::armv7_without_mmu ? 0 : SCTLR_M;
    // The unified cache has no separate switch for code, so that bit must stay clear.
    const uint32_t code_cache_on = kind.unit == protection::unified_mpu ? 0 : SCTLR_I;
    // The mask also holds A and TRE, which are missing from the expected value: where the model
    // starts with them set, the image has to clear them.
    EXPECT_EQ(unpacking & (SCTLR_M | SCTLR_A | SCTLR_C | SCTLR_W | SCTLR_I | SCTLR_TRE),
              unit_on | SCTLR_C | SCTLR_W | code_cache_on);
    EXPECT_EQ(registers[control] & SCTLR_I, code_cache_on);
}

TEST_P(caches, let_a_moved_image_run_whether_they_were_on_for_the_move_or_not)
{
    // The first address is the payload's own and the second is just 32 KiB below it, so from both
    // the image must move, and unpack_payload may not run at the old address.
    for (const uint32_t load_address : {usual_payload_address, ram_start}) {
        machine board(GetParam());
        board.registers[control] |= SCTLR_I; // a loader may leave it on
        board.boot(load_address);
        EXPECT_FALSE(board.control_at.contains(load_address + symbol("unpack_payload")));
    }
}

INSTANTIATE_TEST_SUITE_P(on, caches, testing::ValuesIn(processors));

TEST(caches_of_a_known_size, are_cleaned_to_the_last_entry)
{
    for (const processor& chip : processors) {
        const uint32_t size = chip.kind.model.cache_size;
        if (size == 0)
            continue;
        machine board(chip);
        board.registers[control] = SCTLR_C;
        // As many bytes as the cache holds, far enough up that the image placed by call does not
        // overlap them. If the clean stops one entry early, a dirty line is left.
        board.mark_dirty(ram_start + 0x100000, size);
        board.call("caches_clean_range");
        EXPECT_EQ(board.dirty_lines(), 0) << chip.name;
    }
}

// Checks the two limits to the byte: the caches come on before the restart if the code still to
// run starts at the payload or above, or if the image ends far enough below the table.
TEST(caches_on_armv7, wait_just_while_the_table_could_land_on_the_image)
{
    constexpr uint32_t payload_address = ram_start + 0x208000;
    const uint32_t at_code = payload_address - symbol("startup_cache_decision");
    // Here the end of bss lies 0x103ff8 bytes below the payload, which is 0xffff8 below the start
    // of the table. One word higher and the caches must wait.
    const uint32_t at_headroom = payload_address - 0x103ff8 - bss_end_of(image());
    const std::pair<uint32_t, bool> cases[] = {
        {at_code, true}, {at_code - 4, false}, {at_headroom + 4, false}, {at_headroom, true}};

    for (const auto& [load_address, on_at_once] : cases) {
        machine board(cortex_a15);
        // One byte of RAM is enough to set the start: 0x80200000 and the usual 0x8000 make the
        // expected payload address 0x80208000.
        board.place(tree_address, make_tree({"", {}, {memory_node({ram_start + 0x200000, 1})}}));
        board.boot(load_address, payload_address);
        const uint32_t control_then = board.control_at.at(load_address + symbol("startup_restart"));
        EXPECT_EQ((control_then & SCTLR_C) != 0, on_at_once) << hexadecimal(load_address);
    }
}

TEST(caches_on_armv7, keep_an_image_outside_the_window_executable)
{
    // The second has its first instructions in one MiB and the cache routines in the next.
    for (const uint32_t load_address : {0xa0100000U, 0xa00fef00U}) {
        machine board(cortex_a15);
        board.add_ram(0xa0000000, ram_size);
        // RAM is said to start at 0x80000000, so the table and its window go there. The image's
        // section 0xa00 is 512 sections further up, outside the 256 of the window.
        board.place(tree_address, make_tree({"", {}, {memory_node({ram_start, ram_size})}}));
        board.boot(load_address);
        board.expect_table(usual_payload_address, load_address, 0xc0e);
    }
}

TEST(caches_on_armv7, end_their_table_at_the_top_of_memory)
{
    machine board(cortex_a15);
    // This RAM ends exactly at 4 GiB. From section 0xf80 just 128 of the usual 256 sections
    // remain, and the second section of the image would be number 4096, so filling must stop at
    // the end of the table.
    board.add_ram(0xf8000000, 0x8000000);
    board.boot(0xfff00000, 0xf8008000);
    board.expect_table(0xf8008000, 0xfff00000, 0xc0e);
}

TEST(caches_on_armv7, clean_just_the_lines_of_a_range)
{
    // Lines are 64 bytes and the end is exclusive: 0x103f to 0x1041 touches two lines, 0x1000 to
    // 0x1040 one. The fourth range would fail under a signed comparison, and in the last an end of
    // 0 means the top of memory.
    const struct {
        uint32_t start;
        uint32_t end;
        std::vector<uint32_t> lines;
    } cases[] = {
        {0x103f, 0x1041, {0x1000, 0x1040}},
        {0x1000, 0x1040, {0x1000}},
        {0x1000, 0x1000, {}},
        {0x7fffffc0, 0x80000001, {0x7fffffc0, 0x80000000}},
        {0xffffff81, 0, {0xffffff80, 0xffffffc0}},
    };
    for (const auto& [start, end, lines] : cases) {
        machine board(cortex_a15);
        board.call("caches_clean_range", {start, end});
        EXPECT_EQ(board.lines_cleaned, lines);
    }
}

TEST(caches_on_armv7, give_up_what_the_firmware_left_in_them_after_a_uefi_start)
{
    constexpr uint32_t load_address = ram_start + 0x200000;
    // No whole number of lines, so the last, partly used line of the tree has to be cleaned as
    // well.
    constexpr uint32_t tree_size = 1001;
    constexpr uint32_t firmware_table = ram_start + 0x300000;
    constexpr uint32_t all_on = SCTLR_M | SCTLR_C | SCTLR_I;
    const auto size = static_cast<uint32_t>(image().size());
    const uint32_t data_start = word_at(image(), symbol("startup_link_record") + 12);

    const std::pair<name, uint32_t> cases[] = {
        {control, all_on}, {control, 0}, {hyp_control, all_on}, {hyp_control, 0}};
    // Each pass runs with everything on or off, once under the normal control register and once
    // under that of HYP mode.
    for (const auto& [control_register, value] : cases) {
        SCOPED_TRACE(hexadecimal(control_register) + " = " + hexadecimal(value));
        machine board(cortex_a15);
        board.in_hyp_mode = control_register == hyp_control;
        // Set before the real value, which overwrites it outside HYP mode. In HYP mode it stays as
        // a decoy, and read_control_register must not return it.
        board.registers[control] = SCTLR_CP15BEN; // which is of no help in HYP mode
        board.registers[control_register] = value;
        board.registers[ttbr0_or_data_cacheable] = firmware_table;
        board.call("read_control_register");
        EXPECT_EQ(board.get(0), value);

        board.place(load_address, image());
        if (value == all_on) {
            board.mark_short_of_memory(load_address, size);
            // From data_start to its end the image is dirty, as is the tree, so both must be
            // written back before the caches go off.
            board.mark_dirty(load_address + data_start, size - data_start);
            board.mark_dirty(tree_address, tree_size);
        }
        board.run(load_address + symbol("uefi_enter_startup"),
                  {usual_payload_address, tree_address, tree_size});
        board.expect_hand_over(usual_payload_address, 0xffffffff);
        EXPECT_EQ(board.in_hyp_mode, control_register == hyp_control);
        // The payload starts with its data cache off, so it sees just what has reached memory.
        EXPECT_TRUE(board.is_in_memory(tree_address, tree_size));
        // If the firmware left everything on, its table stays in use; otherwise the image must
        // have put its own in place.
        EXPECT_EQ(board.registers[ttbr0_or_data_cacheable] == firmware_table, value == all_on);
    }
}

TEST(hypervisor_stub, opens_the_gic_registers_where_it_can_and_survives_a_move)
{
    constexpr uint32_t untouched = 0x400;
    // If the registers exist but refuse the write, icc_hsre stays 0 and the stub must then leave
    // ich_hcr at its old value.
    const struct {
        bool present;
        bool refused;
        uint32_t final_icc_hsre;
        uint32_t final_ich_hcr;
    } cases[] = {{false, false, 0, 0}, {true, false, 9, 0}, {true, true, 0, untouched}};

    for (const auto& [present, refused, final_icc_hsre, final_ich_hcr] : cases) {
        processor chip = cortex_a15;
        chip.kind.model.refuses_gic_registers = refused;
        machine board(chip);
        if (present) {
            board.registers[pfr1] = 1 << 28;
            board.registers.insert({{icc_hsre, 0}, {ich_hcr, untouched}});
        }
        board.in_hyp_mode = true;
        // The image sits where the payload goes, so it has to move, and must still get back to HYP
        // mode afterwards.
        board.boot(usual_payload_address);
        EXPECT_TRUE(board.in_hyp_mode);
        // Where the registers are absent, this lookup creates them as 0, which is why the first
        // case expects zeros.
        EXPECT_EQ(board.registers[icc_hsre], final_icc_hsre);
        EXPECT_EQ(board.registers[ich_hcr], final_ich_hcr);
    }
}

// Also the debug host, so that the demo can run.
struct demo_machine : machine {
    // Holds a branch to itself, where a semihosting call other than the one for text is sent to
    // end the run.
    static constexpr uint32_t end_of_run = ram_start;
    std::string console;

    demo_machine() : machine(cortex_a15) { place(end_of_run, little_endian(branch_to_itself, 4)); }

    // Stands in for the semihosting host: r0 holds the operation and r1 the address of the text.
    // The call itself is skipped by moving pc on.
    void before_instruction(uint32_t address, uint32_t instruction) override
    {
        constexpr uint32_t write_text = 4;
        if (instruction != (0xef000000 | SEMIHOSTING_CALL))
            return machine::before_instruction(address, instruction);
        // The text is taken as a C string, so its closing zero must lie within the 256 bytes
        // fetched.
        if (get(0) == write_text)
            console += reinterpret_cast<const char*>(memory(get(1), 256).data());
        set(pc, get(0) == write_text ? address + 4 : end_of_run);
    }
};

TEST(demo, reads_nothing_that_the_firmware_may_have_left_in_the_cache)
{
    // Each of the four straddles two lines.
    constexpr uint32_t map = ram_start + 0x100030, system = map + 0x100, tables = map + 0x200,
                       record = map + 0x308;
    // Addresses are 64-bit values in two cells, high word first. The map size equals the
    // descriptor size, so the map has one entry.
    const tree_node chosen = {"chosen",
                              {{"korva,uefi-system-table", cells({0, system})},
                               {"korva,uefi-mmap-start", cells({0, map})},
                               {"korva,uefi-mmap-size", cells({40})},
                               {"korva,uefi-mmap-desc-size", cells({40})}}};
    // The demo has to follow these from one to the next: the system table points to a list of one
    // entry, and that entry to the record with the cpsr value.
    const std::pair<uint32_t, blob> left_in_cache[] = {
        {map, bytes_of(efi::memory_descriptor{efi::memory_type::loader_data, 0, ram_start, 0,
                                              ram_size / efi::page_size, 0})},
        {system, little_endian(efi::system_table_signature, 0x40) + little_endian(1, 4) +
                     little_endian(tables, 4)},
        {tables, bytes_of(CPU_STATE_TABLE_GUID) + little_endian(record, 4)},
        {record, bytes_of(cpu_state_record{0, 0, 0x1d3, 0})},
    };

    demo_machine board;
    for (const auto& [address, contents] : left_in_cache) {
        board.place(address, contents);
        board.mark_dirty(address, static_cast<uint32_t>(contents.size()));
    }
    board.place(tree_address, make_tree({"", {}, {chosen}}));
    board.place(usual_payload_address, demo_payload());
    // The demo is entered directly, without the packed image, with the machine type that a UEFI
    // start passes on.
    board.run(usual_payload_address, {0, 0xffffffff, tree_address});
    // The value 0x1d3 comes from the record, so printing it shows that the whole chain was read
    // correctly although its lines were dirty.
    EXPECT_THAT(board.console, testing::EndsWith("processor state, cpsr 0x000001d3 at the exit\n"
                                                 "The hand-over was right.\n"));
}

} // namespace

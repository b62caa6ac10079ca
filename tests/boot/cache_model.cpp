// A written line is dirty, then being cleaned, and in memory after a drain. From ARMv6 on, an
// invalidation takes a drain and then a synchronisation, and a register's change the latter. An
// instruction barrier, an exception and the return from one all synchronise.

#include "tests/boot/cache_model.h"

#include "runtime/processor.h"

#include <utility>

namespace {

constexpr uint32_t zero_flag = 1 << 30;
// In a first-level section descriptor, as before_instruction reads it.
constexpr uint32_t execute_never = 1 << 4;
constexpr uint32_t gic_registers_enabled = 1 << 0;

// Instructions, with r0 where they name a register.
constexpr uint32_t dsb = 0xf57ff04f;
constexpr uint32_t isb = 0xf57ff06f;
constexpr uint32_t hvc = 0xe1400070;
constexpr uint32_t eret = 0xe160006e;
constexpr uint32_t mrs_cpsr = 0xe10f0000;
constexpr uint32_t mrs_spsr = 0xe14f0000;
constexpr uint32_t msr_spsr = 0xe16ff000;
constexpr uint32_t msr_elr_hyp = 0xe12ef300;

} // namespace

cache_model::cache_model(const processor_model& model)
    : traced_processor(model.instruction_set), registers(model.registers), model_(model)
{
}

void cache_model::mark_dirty(uint32_t start, uint32_t size)
{
    for (uint32_t address = start; address != start + size; ++address) {
        fill(address / model_.line_size);
        dirty_.insert(address / model_.line_size);
    }
}

void cache_model::mark_short_of_memory(uint32_t start, uint32_t size)
{
    for (uint32_t address = start; address != start + size; ++address)
        short_of_memory_.insert(address / model_.line_size);
}

bool cache_model::has_any(const std::set<uint32_t>& lines, uint32_t start, uint32_t size) const
{
    // The set is ordered, so if the first line at or after the start is beyond the last byte's
    // line, none lies between. The size must be at least 1.
    const auto first = lines.lower_bound(start / model_.line_size);
    return first != lines.end() && *first <= (start + size - 1) / model_.line_size;
}

bool cache_model::is_cached_only(uint32_t start, uint32_t size) const
{
    // Lines short of memory can still be reached through the data cache, so they count only while
    // it is off. Dirty lines and those being cleaned count either way.
    return has_any(dirty_, start, size) || has_any(being_cleaned_, start, size) ||
           (!is_on(SCTLR_C) && has_any(short_of_memory_, start, size));
}

bool cache_model::is_in_memory(uint32_t start, uint32_t size) const
{
    return !is_cached_only(start, size) && !has_any(in_write_buffer_, start, size);
}

bool cache_model::is_fit_to_run(uint32_t start, uint32_t size) const
{
    return is_in_memory(start, size) && !has_any(stale_as_code_, start, size);
}

bool cache_model::awaits_barrier() const
{
    return !awaiting_drain_.empty() || !awaiting_synchronisation_.empty() || !old_values_.empty();
}

bool cache_model::is_on(uint32_t control_bits) const
{
    // This looks at the value last written, even if it is not synchronised yet; in_effect gives
    // the one that still governs. An unmanaged model stops at the first test, so it needs no
    // control register.
    return model_.cache != cache_kind::unmanaged && registers.at(mode_control()) & control_bits;
}

bool cache_model::has_barriers() const
{
    // Having this operation marks a model as ARMv6 or later, where effects wait for barriers.
    return model_.operations.contains(cp15::instruction_barrier);
}

uint32_t cache_model::mode_control() const
{
    return in_hyp_mode ? cp15::hyp_control : cp15::control;
}

uint32_t cache_model::in_effect(uint32_t name) const
{
    return old_values_.contains(name) ? old_values_.at(name) : registers.at(name);
}

bool cache_model::condition_holds(uint32_t instruction) const
{
    const uint32_t flags = get(cpsr);
    const bool zero = flags & zero_flag;
    const bool carry = flags & 1 << 29;
    // These are EQ, NE, LS and AL. With another condition, at() throws.
    const std::map<uint32_t, bool> conditions = {
        {0x0, zero}, {0x1, !zero}, {0x9, !carry || zero}, {0xe, true}};
    return conditions.at(instruction >> 28);
}

void cache_model::before_instruction(uint32_t address, uint32_t instruction)
{
    if (!is_fit_to_run(address, 4))
        return fault("a fetch of code that may not be what was written");
    // The table has one four-byte entry for each megabyte: an address of 0x48012345 uses entry
    // 0x480, at offset 0x1200. HYP mode does not use this table, so it is left out.
    if (registers.contains(cp15::ttbcr) && !in_hyp_mode && is_on(SCTLR_M) &&
        word(registers[cp15::ttbr0_or_data_cacheable] + (address >> 20) * 4) & execute_never)
        return fault("a fetch from memory that is not executable");
    // try_emplace keeps an existing entry, so code in a loop retains the value from its first
    // pass.
    control_at.try_emplace(address,
                           model_.cache == cache_kind::unmanaged ? 0 : registers[mode_control()]);

    // The mask picks out MRC and MCR on coprocessor 15 and ignores the condition. Unicorn does not
    // run them: the pc is moved past them once they have been played.
    if ((instruction & 0x0f000f10) == 0x0e000f10) {
        access_cp15(instruction);
        set(pc, address + 4);
    } else if (instruction == dsb) {
        drain();
    } else if (instruction == isb) {
        synchronise();
    } else if (registers.contains(cp15::hvbar)) {
        play_hyp_mode(address, instruction);
    }
}

// Unicorn stays in SVC mode throughout, and runs whatever is not played here.
void cache_model::play_hyp_mode(uint32_t address, uint32_t instruction)
{
    if (!in_hyp_mode && instruction != hvc)
        return;
    // Unicorn's CPSR says SVC, 0x13, even while HYP mode is played. The exclusive or with 0x09
    // turns that into 0x1a, so the code sees the mode it expects.
    const uint32_t status = in_hyp_mode ? get(cpsr) ^ (MODE_SVC ^ MODE_HYP) : get(cpsr);
    uint32_t next = address + 4;

    if (instruction == hvc) {
        hyp_spsr_ = status;
        hyp_return_address_ = next;
        // A call from SVC mode enters at offset 0x14, one from HYP mode itself at 0x08. This must
        // come before the next two lines, which change the mode and put a newly written vector
        // base into effect.
        next = in_effect(cp15::hvbar) + (in_hyp_mode ? 0x08 : 0x14);
        in_hyp_mode = true;
        synchronise();
    } else if (instruction == eret) {
        next = hyp_return_address_;
        // The saved status decides the mode, so code can drop to SVC mode by writing SPSR before
        // the return.
        in_hyp_mode = (hyp_spsr_ & PSR_MODE_MASK) == MODE_HYP;
        synchronise();
    } else if ((instruction & ~0xf000U) == mrs_cpsr) {
        set(instruction >> 12 & 15, status);
    } else if ((instruction & ~0xf000U) == mrs_spsr) {
        set(instruction >> 12 & 15, hyp_spsr_);
    } else if ((instruction & ~15U) == msr_spsr) {
        hyp_spsr_ = get(instruction & 15);
    } else if ((instruction & ~15U) == msr_elr_hyp) {
        hyp_return_address_ = get(instruction & 15);
    } else {
        // Unicorn runs this one itself, so the pc must stay where it is.
        return;
    }
    set(pc, next);
}

void cache_model::before_access(uint32_t address, bool write)
{
    const uint32_t line = address / model_.line_size;
    // Tested before the sets change, so that the access is judged by the state it finds.
    if (!is_on(SCTLR_C) && is_cached_only(address, 1))
        return fault("an access past the cache to data that are still in it");
    if (model_.cache != cache_kind::write_back)
        return;

    // Reads bring a line in as well, and may thereby push another one out.
    if (is_on(SCTLR_C))
        fill(line);
    // With the cache off, a write waits in the write buffer until a drain.
    if (write)
        (is_on(SCTLR_C) ? dirty_ : in_write_buffer_).insert(line);
    // Either cache being on is enough for an older copy of the line to be fetched as code.
    if (write && is_on(SCTLR_C | SCTLR_I))
        stale_as_code_.insert(line);
}

// Each set takes its ways in turn.
void cache_model::fill(uint32_t line)
{
    // With no cache size there are no entries to run out of. A resident line keeps its place and
    // does not advance the turn of its set.
    if (model_.cache_size == 0 || !resident_.insert(line).second)
        return;
    const uint32_t ways = model_.cache_size / model_.line_size / model_.sets;
    const uint32_t set_number = line % model_.sets;
    const uint64_t way = fills_of_set_[set_number]++ % ways;
    // The way goes into the top bits and the set above the offset within a line. With 4 ways and
    // 32-byte lines, way 3 of set 5 gives 0xc0000000 + 0xa0 = 0xc00000a0. The shift by 32 needs
    // the 64-bit type.
    const auto key = static_cast<uint32_t>((way << 32) / ways + set_number * model_.line_size);

    // A taken entry has its old line written back as by a clean, so that line still needs a drain
    // to reach memory. The exchange stores the new line and yields the old one, which is no longer
    // resident.
    if (const auto [entry, was_free] = entries_.try_emplace(key, line); !was_free) {
        clean(entry->second);
        resident_.erase(std::exchange(entry->second, line));
    }
}

void cache_model::clean(uint32_t line)
{
    short_of_memory_.erase(line);
    if (dirty_.erase(line) != 0)
        being_cleaned_.insert(line);
}

bool cache_model::has(uint32_t name, bool read) const
{
    // Operations can only be written, except for test and clean, which is a read that delivers
    // flags.
    if (model_.operations.contains(name))
        return read == (name == cp15::test_and_clean);
    // Names from vpidr upwards exist in HYP mode alone. ich_hcr also needs the enable bit of
    // icc_hsre to be in effect, so a synchronisation must come between setting that bit and the
    // access.
    return registers.contains(name) && (name < cp15::vpidr || in_hyp_mode) &&
           (name != cp15::ich_hcr || in_effect(cp15::icc_hsre) & gic_registers_enabled);
}

void cache_model::access_cp15(uint32_t instruction)
{
    // This packs the fields as the cp15 names do: 0xee070f9a has CRn 7, CRm 10 and opc2 4, which
    // gives 0x7a4, a drain.
    const uint32_t name = (instruction >> 21 & 7) << 12 | (instruction >> 16 & 15) << 8 |
                          (instruction & 15) << 4 | (instruction >> 5 & 7);
    const unsigned number = instruction >> 12 & 15;
    const bool read = instruction & 1 << 20;

    if (!has(name, read))
        return fault("coprocessor access " + hexadecimal(name) + ", which is undefined here,");
    if (!condition_holds(instruction))
        return;

    if (model_.operations.contains(name))
        operate(name, get(number));
    else if (read)
        set(number, registers[name]);
    else
        write_register(name, get(number));
}

void cache_model::write_register(uint32_t name, uint32_t value)
{
    // Only a change of the M bit from 0 to 1 is checked; writing the register again with the MMU
    // on passes by.
    if (name == cp15::control && value & ~registers[name] & SCTLR_M &&
        model_.operations.contains(cp15::invalidate_tlbs)) {
        if (!is_in_memory(registers[cp15::ttbr0_or_data_cacheable], 0x4000))
            fault("the MMU going on before its table is in memory");
        // This must precede the recording of the old value below, or this very write would count
        // as awaiting a barrier.
        if (tlbs_stale || awaits_barrier())
            fault("the MMU going on with stale TLBs or settings");
        // Translations may be cached once the MMU is on, so going on again later takes another
        // invalidation.
        tlbs_stale = true;
    }
    // The write is dropped without a fault, so code finds out by reading the register back.
    if (name == cp15::icc_hsre && model_.refuses_gic_registers)
        return;

    // After two writes without a synchronisation, the value from before the first is still the one
    // in effect, hence try_emplace. Reads return the new value at once.
    if (has_barriers())
        old_values_.try_emplace(name, registers[name]);
    registers[name] = value;
}

void cache_model::after_barriers(const effect& completion)
{
    if (has_barriers())
        awaiting_drain_.push_back(completion);
    else
        completion();
}

void cache_model::drain()
{
    being_cleaned_.clear();
    in_write_buffer_.clear();
    // A drain only moves effects on to the next queue; they happen at the synchronisation after
    // it.
    for (const effect& completion : std::exchange(awaiting_drain_, {}))
        awaiting_synchronisation_.push_back(completion);
}

void cache_model::synchronise()
{
    // Effects that have not been drained stay in their own queue, so a synchronisation before the
    // drain does not complete them.
    old_values_.clear();
    for (const effect& completion : std::exchange(awaiting_synchronisation_, {}))
        completion();
}

// A line that has yet to reach memory could be fetched again in its old form. Before ARMv6 nothing
// is fetched that early, so it is enough that the line has left the data cache.
void cache_model::invalidate_code()
{
    // What stays stale is settled now, not when the barriers complete, so cleaning or draining a
    // line after the invalidation does not make up for the wrong order.
    std::set<uint32_t> still_stale = stale_as_code_;
    std::erase_if(still_stale, [this](uint32_t line) {
        return has_barriers() ? is_in_memory(line * model_.line_size, 1) : !dirty_.contains(line);
    });
    after_barriers([this, still_stale] { stale_as_code_ = still_stale; });
}

void cache_model::operate(uint32_t operation, uint32_t operand)
{
    const bool is_barrier = operation == cp15::drain || operation == cp15::instruction_barrier;
    // The enable bit must be set in both the written value and the one in effect: turning it on
    // takes a synchronisation first, while turning it off counts immediately.
    if (is_barrier && model_.instruction_set == UC_CPU_ARM_CORTEX_A15 &&
        !(is_on(SCTLR_CP15BEN) && in_effect(mode_control()) & SCTLR_CP15BEN))
        fault("a barrier that has not been enabled");
    if ((operation == cp15::invalidate_data || operation == cp15::invalidate_both) &&
        !dirty_.empty())
        fault("an invalidation that loses dirty lines");

    switch (operation) {
    case cp15::invalidate_code:
    case cp15::invalidate_both:
        invalidate_code();
        break;
    case cp15::drain:
        drain();
        break;
    case cp15::instruction_barrier:
        synchronise();
        break;
    case cp15::clean_all:
        short_of_memory_.clear();
        being_cleaned_.merge(dirty_);
        // merge leaves behind lines that were already being cleaned, so the rest has to be
        // cleared.
        dirty_.clear();
        break;
    case cp15::clean_line:
        lines_cleaned.push_back(operand);
        clean(operand / model_.line_size);
        break;
    case cp15::clean_index:
        // The operand is a key as fill builds it; an entry that was never filled has nothing to
        // clean.
        if (entries_.contains(operand))
            clean(entries_[operand]);
        break;
    case cp15::test_and_clean:
        // One line is cleaned at a time, and the zero flag is set when none is left, so the code
        // has to loop until then. With three dirty lines, the third pass sets it.
        if (!dirty_.empty())
            clean(*dirty_.begin());
        set(cpsr, (get(cpsr) & ~zero_flag) | (dirty_.empty() ? zero_flag : 0));
        break;
    case cp15::invalidate_tlbs:
        // A table walk may undo it at once if the MMU is still on, or the table still changing.
        if (!(in_effect(cp15::control) & SCTLR_M) && in_write_buffer_.empty())
            after_barriers([this] { tlbs_stale = false; });
        break;
    // Other operations that the model has, such as invalidating the branch predictor, change
    // nothing that is tracked here.
    default:
        break;
    }
}

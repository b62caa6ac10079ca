// A written line is dirty, then cleaned into the write buffer, then drained to memory.

#include "tests/boot/cache_model.h"

#include "runtime/processor.h"

namespace {

constexpr uint32_t zero_flag = 1 << 30;
constexpr uint32_t execute_never = 1 << 4;

} // namespace

cache_model::cache_model(const processor_model& model)
    : traced_processor(model.instruction_set), registers(model.registers), model_(model)
{
}

void cache_model::mark_dirty(uint32_t start, uint32_t size)
{
    for (uint32_t address = start; address != start + size; ++address)
        dirty_.insert(address / model_.line_size);
}

void cache_model::mark_short_of_memory(uint32_t start, uint32_t size)
{
    for (uint32_t address = start; address != start + size; ++address)
        short_of_memory_.insert(address / model_.line_size);
}

bool cache_model::has_any(const std::set<uint32_t>& lines, uint32_t start, uint32_t size) const
{
    const auto first = lines.lower_bound(start / model_.line_size);
    return first != lines.end() && *first <= (start + size - 1) / model_.line_size;
}

bool cache_model::is_in_memory(uint32_t start, uint32_t size) const
{
    return !has_any(dirty_, start, size) && !has_any(in_write_buffer_, start, size) &&
           (is_on(SCTLR_C) || !has_any(short_of_memory_, start, size));
}

bool cache_model::is_fit_to_run(uint32_t start, uint32_t size) const
{
    return is_in_memory(start, size) && !has_any(stale_as_code_, start, size);
}

bool cache_model::is_on(uint32_t control_bits) const
{
    return model_.cache != cache_kind::unmanaged && registers.at(cp15::control) & control_bits;
}

bool cache_model::condition_holds(uint32_t instruction) const
{
    const uint32_t flags = get(cpsr);
    const bool zero = flags & zero_flag;
    const bool carry = flags & 1 << 29;
    const std::map<uint32_t, bool> conditions = {
        {0x0, zero}, {0x1, !zero}, {0x9, !carry || zero}, {0xe, true}};
    return conditions.at(instruction >> 28);
}

void cache_model::before_instruction(uint32_t address, uint32_t instruction)
{
    if (!is_fit_to_run(address, 4))
        return fault("a fetch of code that may not be what was written");
    if (registers.contains(cp15::ttbcr) && is_on(SCTLR_M) &&
        word(registers[cp15::ttbr0_or_data_cacheable] + (address >> 20) * 4) & execute_never)
        return fault("a fetch from memory that is not executable");
    control_at.try_emplace(address,
                           model_.cache == cache_kind::unmanaged ? 0 : registers[cp15::control]);

    if ((instruction & 0x0f000f10) == 0x0e000f10) {
        if (condition_holds(instruction))
            access_cp15(instruction);
        set(pc, address + 4);
    }
}

void cache_model::before_access(uint32_t address, bool write)
{
    const uint32_t line = address / model_.line_size;
    if (!is_on(SCTLR_C) && !is_in_memory(address, 1))
        return fault("an access past the cache to data that are still in it");
    if (model_.cache != cache_kind::write_back)
        return;

    if (write && is_on(SCTLR_C | SCTLR_I))
        stale_as_code_.insert(line);
    if (!is_on(SCTLR_C))
        return;
    if (write)
        dirty_.insert(line);
    if (model_.cache_size != 0 && resident_.insert(line).second) {
        fill_order_.push_back(line);
        if (fill_order_.size() > model_.cache_size / model_.line_size) {
            clean(fill_order_.front());
            resident_.erase(fill_order_.front());
            fill_order_.pop_front();
        }
    }
}

void cache_model::access_cp15(uint32_t instruction)
{
    const uint32_t name = (instruction >> 21 & 7) << 12 | (instruction >> 16 & 15) << 8 |
                          (instruction & 15) << 4 | (instruction >> 5 & 7);
    const unsigned number = instruction >> 12 & 15;
    const bool read = instruction & 1 << 20;

    if (model_.operations.contains(name) && read == (name == cp15::test_and_clean))
        operate(name, get(number));
    else if (!registers.contains(name))
        fault("coprocessor access " + hexadecimal(name) + ", which this processor lacks,");
    else if (read)
        set(number, registers[name]);
    else if (name == cp15::control)
        write_control(get(number));
    else
        registers[name] = get(number);
}

void cache_model::write_control(uint32_t value)
{
    const bool has_tlbs = model_.operations.contains(cp15::invalidate_tlbs);
    if (has_tlbs && value & SCTLR_M && !is_on(SCTLR_M) && tlbs_stale)
        fault("the MMU going on with stale TLBs");
    if (is_on(SCTLR_M) && !(value & SCTLR_M))
        tlbs_stale = true;
    registers[cp15::control] = value;
}

void cache_model::clean(uint32_t line)
{
    short_of_memory_.erase(line);
    if (dirty_.erase(line) != 0)
        in_write_buffer_.insert(line);
}

void cache_model::operate(uint32_t operation, uint32_t operand)
{
    const bool is_barrier = operation == cp15::drain || operation == cp15::instruction_barrier;
    if (is_barrier && model_.instruction_set == UC_CPU_ARM_CORTEX_A15 && !is_on(SCTLR_CP15BEN))
        fault("a barrier that has not been enabled");
    if ((operation == cp15::invalidate_data || operation == cp15::invalidate_both) &&
        !dirty_.empty())
        fault("an invalidation that loses dirty lines");

    switch (operation) {
    case cp15::invalidate_code:
    case cp15::invalidate_both:
        // A line that is still dirty could be fetched again in its old form.
        std::erase_if(stale_as_code_, [this](uint32_t line) { return !dirty_.contains(line); });
        break;
    case cp15::drain:
        in_write_buffer_.clear();
        break;
    case cp15::clean_all:
        short_of_memory_.clear();
        in_write_buffer_.merge(dirty_);
        dirty_.clear();
        break;
    case cp15::clean_line:
        lines_cleaned.push_back(operand);
        clean(operand / model_.line_size);
        break;
    case cp15::clean_index:
        // 8 segments of 64 entries; a line has been put in the entry that its address suggests.
        for (const uint32_t line : std::set(dirty_)) {
            if (operand == (line / 8 % 64 << 26 | line % 8 << 5))
                clean(line);
        }
        break;
    case cp15::test_and_clean:
        if (!dirty_.empty())
            clean(*dirty_.begin());
        set(cpsr, (get(cpsr) & ~zero_flag) | (dirty_.empty() ? zero_flag : 0));
        break;
    case cp15::invalidate_tlbs:
        tlbs_stale = false;
        break;
    default:
        break;
    }
}

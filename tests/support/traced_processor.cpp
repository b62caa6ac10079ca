// A fault cannot be thrown through Unicorn, so it is kept until the run has stopped.

#include "tests/support/traced_processor.h"

#include "tests/support/images.h"

#include <sanitizer/lsan_interface.h>

#include <bit>

namespace {

// Runs ARM code in Unicorn and lets a derived class watch it through virtual methods. The
// constructor registers two static hooks with this as their user data, which is how they find the
// object again. Memory must be mapped by add_ram() before place() or run() uses it. The code hook
// records the current instruction, which gives the messages their address, and stops at a branch
// to itself; run() then decides from the kept fault, the engine's error and the final pc whether
// the run succeeded.
void check(uc_err error, const std::string& where = "")
{
    if (error != UC_ERR_OK)
        throw std::runtime_error(uc_strerror(error) + where);
}

// Unicorn's ids for r0 to r12 are consecutive, but the others do not follow them, so 13 to 16
// index the table: 16 takes others[3], the CPSR.
int register_id(unsigned number)
{
    constexpr int others[] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_CPSR};
    return number < 13 ? UC_ARM_REG_R0 + static_cast<int>(number) : others[number - 13];
}

} // namespace

// The model must be set before the first hook, since Unicorn accepts one only until it has set
// itself up.
traced_processor::traced_processor(uc_cpu_arm model)
{
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &engine_));
    // Unicorn's own macro for this is valid only in C.
    check(
        uc_ctl(engine_, std::bit_cast<uc_control_type>(UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1)), model));

    uc_hook hook = 0;
    {
        // The first hook makes Unicorn set itself up, and version 2.1 never frees 32 bytes of that.
        const __lsan::ScopedDisabler not_our_leak;
        // The range from 1 to 0, with its start past its end, makes the hook cover all addresses.
        check(uc_hook_add(engine_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(code_hook), this, 1,
                          0));
    }
    check(uc_hook_add(engine_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void*>(memory_hook), this, 1, 0));
}

traced_processor::~traced_processor()
{
    uc_close(engine_);
}

void traced_processor::add_ram(uint32_t base, uint32_t size)
{
    check(uc_mem_map(engine_, base, size, UC_PROT_ALL));
}

void traced_processor::place(uint32_t address, std::span<const uint8_t> contents)
{
    check(uc_mem_write(engine_, address, contents.data(), contents.size()));
}

blob traced_processor::memory(uint32_t address, size_t size) const
{
    blob contents(size);
    check(uc_mem_read(engine_, address, contents.data(), size));
    return contents;
}

uint32_t traced_processor::word(uint32_t address) const
{
    uint32_t value = 0;
    check(uc_mem_read(engine_, address, &value, sizeof value));
    return value;
}

uint32_t traced_processor::get(unsigned number) const
{
    uint32_t value = 0;
    check(uc_reg_read(engine_, register_id(number), &value));
    return value;
}

void traced_processor::set(unsigned number, uint32_t value)
{
    check(uc_reg_write(engine_, register_id(number), &value));
}

uint32_t traced_processor::run(uint32_t start, const std::vector<uint32_t>& arguments)
{
    for (unsigned i = 0; i < arguments.size(); ++i)
        set(i, arguments[i]);
    // There is no time limit, but a limit of 50 million instructions. Reaching it is no error to
    // Unicorn, so the check of the instruction at pc below is what detects an endless run.
    const uc_err error = uc_emu_start(engine_, start, UINT32_MAX, 0, 50'000'000);
    // The kept fault comes first, because it names the cause, while the engine may report a mere
    // stop as success.
    if (!fault_.empty())
        throw std::runtime_error(fault_);
    check(error, " at " + hexadecimal(current_instruction_));
    if (word(get(pc)) != branch_to_itself)
        throw std::runtime_error("still running at " + hexadecimal(current_instruction_));
    return get(0);
}

void traced_processor::fault(const std::string& what)
{
    // The first fault is kept, so that a later one raised before the engine stops cannot hide it.
    if (fault_.empty())
        fault_ = what + " at " + hexadecimal(current_instruction_);
    uc_emu_stop(engine_);
}

void traced_processor::code_hook(uc_engine* engine, uint64_t address, uint32_t /*size*/, void* self)
{
    auto& processor = *static_cast<traced_processor*>(self);
    processor.current_instruction_ = static_cast<uint32_t>(address);
    const uint32_t instruction = processor.word(processor.current_instruction_);
    if (instruction == branch_to_itself)
        uc_emu_stop(engine);
    else
        processor.before_instruction(processor.current_instruction_, instruction);
}

void traced_processor::memory_hook(uc_engine* /*engine*/, uc_mem_type type, uint64_t address,
                                   int size, int64_t /*value*/, void* self)
{
    auto& processor = *static_cast<traced_processor*>(self);
    // Accesses wider than a word need only word alignment: 8 bytes at 0x1004 pass, but 4 bytes at
    // 0x1002 are a fault.
    if (address % static_cast<uint64_t>(std::min(size, 4)) != 0)
        processor.fault("an unaligned access");
    processor.before_access(static_cast<uint32_t>(address), type == UC_MEM_WRITE);
}

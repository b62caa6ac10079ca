// A processor whose coprocessor 15, caches and HYP mode are played by the test. It is as unkind as
// the architecture allows: nothing leaves a cache unless it is cleaned or pushed out, nothing is
// complete before its barrier, and what the processor lacks traps even if its condition fails.
#pragma once

#include "tests/support/traced_processor.h"

#include <functional>
#include <map>
#include <set>

// An operation or register, as 0x<opc1><CRn><CRm><opc2>.
namespace cp15 {
enum name : uint32_t {
    midr = 0x000,
    ctr = 0x001,
    mpidr = 0x005,
    pfr1 = 0x011,
    mmfr0 = 0x014,
    mmfr1 = 0x015,
    isar4 = 0x024,
    control = 0x100,
    ttbr0_or_data_cacheable = 0x200,
    code_cacheable = 0x201,
    ttbcr = 0x202,
    dacr_or_bufferable = 0x300,
    data_access = 0x500,
    code_access = 0x501,
    data_region_7 = 0x670,
    code_region_7 = 0x671,
    invalidate_unified = 0x700,
    invalidate_code = 0x750,
    instruction_barrier = 0x754,
    invalidate_branches = 0x756,
    invalidate_data = 0x760,
    invalidate_both = 0x770,
    drain = 0x7a4,
    clean_all = 0x7e0,
    clean_line = 0x7e1,
    clean_index = 0x7e2,
    test_and_clean = 0x7e3,
    clean_unified = 0x7f0,
    invalidate_tlbs = 0x870,

    // From here on in HYP mode alone
    vpidr = 0x4000,
    vmpidr = 0x4005,
    hyp_control = 0x4100,
    hcr = 0x4110,
    hdcr = 0x4111,
    hcptr = 0x4112,
    hstr = 0x4113,
    hvbar = 0x4c00,
    icc_hsre = 0x4c95,
    ich_hcr = 0x4cb0,
};
} // namespace cp15

enum class cache_kind { unmanaged, write_through, write_back };

struct processor_model {
    uc_cpu_arm instruction_set;
    cache_kind cache;
    std::map<uint32_t, uint32_t> registers; // those that it has, at reset
    std::set<uint32_t> operations;          // those that it has
    uint32_t line_size = 32;
    uint32_t cache_size = 0; // 0: so large that nothing is ever pushed out
    uint32_t sets = 1;
    bool refuses_gic_registers = false; // as secure firmware may
};

class cache_model : public traced_processor {
public:
    explicit cache_model(const processor_model& model);

    std::map<uint32_t, uint32_t> registers;
    // For each instruction that has run, the control register at its first time.
    std::map<uint32_t, uint32_t> control_at;
    std::vector<uint32_t> lines_cleaned;
    bool tlbs_stale = true;
    bool in_hyp_mode = false;

    // As firmware leaves what it wrote. Code has got far enough to be fetched with the caches on.
    void mark_dirty(uint32_t start, uint32_t size);
    void mark_short_of_memory(uint32_t start, uint32_t size);

    [[nodiscard]] bool is_in_memory(uint32_t start, uint32_t size) const;
    [[nodiscard]] bool is_fit_to_run(uint32_t start, uint32_t size) const;
    [[nodiscard]] size_t dirty_lines() const { return dirty_.size(); }
    [[nodiscard]] bool awaits_barrier() const;
    // Any of these bits, in the control register of the current mode.
    [[nodiscard]] bool is_on(uint32_t control_bits) const;

protected:
    void before_instruction(uint32_t address, uint32_t instruction) override;

private:
    using effect = std::function<void()>;

    void before_access(uint32_t address, bool write) override;
    void fill(uint32_t line);
    void clean(uint32_t line);
    void play_hyp_mode(uint32_t address, uint32_t instruction);
    void access_cp15(uint32_t instruction);
    void write_register(uint32_t name, uint32_t value);
    void operate(uint32_t operation, uint32_t operand);
    void invalidate_code();
    void after_barriers(const effect& completion);
    void drain();
    void synchronise();
    [[nodiscard]] bool has(uint32_t name, bool read) const;
    [[nodiscard]] bool has_barriers() const;
    [[nodiscard]] uint32_t mode_control() const;
    [[nodiscard]] uint32_t in_effect(uint32_t name) const;
    [[nodiscard]] bool condition_holds(uint32_t instruction) const;
    [[nodiscard]] bool is_cached_only(uint32_t start, uint32_t size) const;
    [[nodiscard]] bool has_any(const std::set<uint32_t>& lines, uint32_t start,
                               uint32_t size) const;

    processor_model model_;

    // The line in each entry. An entry's key is the operand that names it in a clean by index.
    std::map<uint32_t, uint32_t> entries_;
    std::map<uint32_t, uint32_t> fills_of_set_;
    std::set<uint32_t> resident_;
    std::set<uint32_t> dirty_;
    std::set<uint32_t> short_of_memory_;
    std::set<uint32_t> being_cleaned_;
    std::set<uint32_t> in_write_buffer_;
    std::set<uint32_t> stale_as_code_;

    std::vector<effect> awaiting_drain_;
    std::vector<effect> awaiting_synchronisation_;
    std::map<uint32_t, uint32_t> old_values_; // of registers whose change is not yet synchronised

    uint32_t hyp_spsr_ = 0;
    uint32_t hyp_return_address_ = 0;
};

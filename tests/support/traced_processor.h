// A processor under Unicorn, where a test sees every instruction and every access to memory.
#pragma once

#include "tests/support/system.h"

#include <unicorn/unicorn.h>

class traced_processor {
public:
    explicit traced_processor(uc_cpu_arm model);
    traced_processor(const traced_processor&) = delete;
    virtual ~traced_processor();

    void add_ram(uint32_t base, uint32_t size);
    void place(uint32_t address, std::span<const uint8_t> contents);
    [[nodiscard]] blob memory(uint32_t address, size_t size) const;
    [[nodiscard]] uint32_t word(uint32_t address) const;

    // Registers are numbered 0 to 15; 16 is the CPSR.
    static constexpr unsigned sp = 13, lr = 14, pc = 15, cpsr = 16;
    [[nodiscard]] uint32_t get(unsigned number) const;
    void set(unsigned number, uint32_t value);

    // Runs with the arguments in r0 and on until a branch to itself, and returns r0.
    // Throws for an exception, an unaligned access, or a call of fault().
    uint32_t run(uint32_t start, const std::vector<uint32_t>& arguments);

protected:
    virtual void before_instruction(uint32_t /*address*/, uint32_t /*instruction*/) {}
    virtual void before_access(uint32_t /*address*/, bool /*write*/) {}
    void fault(const std::string& what);

private:
    static void code_hook(uc_engine*, uint64_t address, uint32_t size, void* self);
    static void memory_hook(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t,
                            void* self);

    uc_engine* engine_ = nullptr;
    uint32_t current_instruction_ = 0;
    std::string fault_;
};

// Running the demo payload as a witness.
#pragma once

#include "tests/support/emulator.h"

struct demo_report {
    uint32_t address;
    uint32_t r1;
    uint32_t r2;
    uint32_t cpsr;
    uint32_t control;

    // The mode, and the masks for IRQ and FIQ.
    [[nodiscard]] uint32_t mode_and_masks() const { return cpsr & 0xdf; }
};

constexpr uint32_t svc_masked = 0xd3;
constexpr uint32_t hyp_masked = 0xda;

// Runs the machine, and checks what must hold for every hand-over.
demo_report run_demo(emulator& machine);

// Adds the firmware's flash to a virt machine.
void use_edk2(emulator& machine);
void use_u_boot(emulator& machine);

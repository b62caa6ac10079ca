// The processor's modes, control bits and coprocessor 15, by name, for assembly and C++ alike.
#pragma once

#define PSR_MODE_MASK 0x1f
#define PSR_PRIVILEGED_MASK 0x03 // both bits are clear in User mode alone
#define PSR_F (1 << 6)
#define PSR_I (1 << 7)
#define PSR_A (1 << 8)

#define MODE_SVC 0x13
#define MODE_HYP 0x1a

// SCTLR; HSCTLR shares M, C, CP15BEN, I and TE with it.
#define SCTLR_M (1 << 0)       // MMU or MPU
#define SCTLR_A (1 << 1)       // alignment faults
#define SCTLR_C (1 << 2)       // data cache
#define SCTLR_W (1 << 3)       // write buffer
#define SCTLR_P (1 << 4)       // 32-bit exception handlers
#define SCTLR_D (1 << 5)       // 32-bit data addresses
#define SCTLR_CP15BEN (1 << 5) // from ARMv7: barriers through coprocessor 15
#define SCTLR_ITD (1 << 7)
#define SCTLR_SED (1 << 8)
#define SCTLR_I (1 << 12)  // instruction cache
#define SCTLR_RR (1 << 14) // round-robin replacement
#define SCTLR_WXN (1 << 19)
#define SCTLR_UWXN (1 << 20)
#define SCTLR_U (1 << 22)   // unaligned access
#define SCTLR_TRE (1 << 28) // TEX remap
#define SCTLR_TE (1 << 30)  // exceptions in Thumb state

#define ID_MMFR0_VMSA_MASK 0xf
#define CTR_DMINLINE_SHIFT 16 // from ARMv7

#define SEMIHOSTING_CALL 0x123456

#ifdef __ASSEMBLER__

// Identification
#define MIDR 0, c0, c0, 0
#define CTR 0, c0, c0, 1
#define MPIDR 0, c0, c0, 5
#define ID_PFR1 0, c0, c1, 1
#define ID_MMFR0 0, c0, c1, 4
#define ID_MMFR1 0, c0, c1, 5
#define ID_ISAR4 0, c0, c2, 4

// Control and translation
#define SCTLR 0, c1, c0, 0
#define TTBR0 0, c2, c0, 0
#define TTBCR 0, c2, c0, 2
#define DACR 0, c3, c0, 0
#define INVALIDATE_TLBS 0, c8, c7, 0

// Protection units before ARMv6. A unified one has the data registers alone.
#define MPU_DATA_CACHEABLE 0, c2, c0, 0
#define MPU_CODE_CACHEABLE 0, c2, c0, 1
#define MPU_BUFFERABLE 0, c3, c0, 0
#define MPU_DATA_ACCESS 0, c5, c0, 0
#define MPU_CODE_ACCESS 0, c5, c0, 1
#define MPU_DATA_REGION_7 0, c6, c7, 0
#define MPU_CODE_REGION_7 0, c6, c7, 1

// Cache maintenance and barriers
#define INVALIDATE_ARMV3_CACHE 0, c7, c0, 0
#define INVALIDATE_ICACHE 0, c7, c5, 0
#define INSTRUCTION_BARRIER 0, c7, c5, 4
#define INVALIDATE_BRANCH_PREDICTOR 0, c7, c5, 6
#define INVALIDATE_DCACHE 0, c7, c6, 0
#define INVALIDATE_BOTH_CACHES 0, c7, c7, 0
#define DRAIN_WRITE_BUFFER 0, c7, c10, 4 // the data synchronisation barrier of ARMv6 and later
#define CLEAN_INVALIDATE_DCACHE 0, c7, c14, 0
#define CLEAN_INVALIDATE_DCACHE_LINE 0, c7, c14, 1
#define CLEAN_INVALIDATE_DCACHE_INDEX 0, c7, c14, 2
#define TEST_CLEAN_INVALIDATE_DCACHE 0, c7, c14, 3
#define CLEAN_INVALIDATE_UNIFIED_CACHE 0, c7, c15, 0

// HYP mode
#define VPIDR 4, c0, c0, 0
#define VMPIDR 4, c0, c0, 5
#define HSCTLR 4, c1, c0, 0
#define HCR 4, c1, c1, 0
#define HDCR 4, c1, c1, 1
#define HCPTR 4, c1, c1, 2
#define HSTR 4, c1, c1, 3
#define HVBAR 4, c12, c0, 0
#define ICC_HSRE 4, c12, c9, 5
#define ICH_HCR 4, c12, c11, 0

#else

#include <stdint.h>

extern "C" {
uint32_t read_cpsr();
// The control register that governs the current mode: HSCTLR in HYP mode, otherwise SCTLR.
uint32_t read_control_register();
uint32_t read_id_mmfr0();
}

#endif

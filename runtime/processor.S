@ The system registers that C++ code reads.

#include "runtime/assembly.inc"

        .text

routine read_cpsr
        mrs     r0, cpsr
        ret
end_routine read_cpsr

routine read_control_register
        mrs     r0, cpsr
        test_hyp_mode r0, r0
        beq     1f
        cp15_read r0, SCTLR
        ret
1:      cp15_read r0, HSCTLR
        ret
end_routine read_control_register

routine read_id_mmfr0
        cp15_read r0, ID_MMFR0
        ret
end_routine read_id_mmfr0

@ Laid over the start of the benchmark's payload. Leaves the time since reset just below itself.

#include "tests/programs/program.inc"

start:  read_timer r0
        adr     r1, start
        str     r0, [r1, #-4]
        exit_emulator

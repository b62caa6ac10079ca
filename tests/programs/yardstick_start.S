@ A stack and a clock for yardstick.cpp.

#include "tests/programs/program.inc"

start:  adr     sp, start
        bl      yardstick_main
        exit_emulator

routine timer_ticks
        read_timer r0
        ret
end_routine timer_ticks

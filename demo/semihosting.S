@ The one way to reach the emulator that works on every processor and in every privileged mode.

#include "runtime/assembly.inc"

        .text

@ In: r0 = operation, r1 = its argument. On real hardware the SVC would overwrite lr.
routine semihosting_call
        mov     ip, lr
        svc     SEMIHOSTING_CALL
        mov     pc, ip
end_routine semihosting_call

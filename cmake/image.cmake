# The ARM build: korva.o, which is the image without a payload, and the demo payload.

set(ARMEL_LIBFDT ${BUILD_ROOT}/armel/libfdt-dev/usr)
set(LIBFDT ${ARMEL_LIBFDT}/lib/arm-linux-gnueabi/libfdt.a)
include_directories(SYSTEM ${ARMEL_LIBFDT}/include)
add_compile_definitions(_POSIX_C_SOURCE=200809L) # for the declaration of strnlen

# Hidden symbols in a position-independent program are all reached relative to the PC.
set(FREESTANDING
  -ffreestanding -fbuiltin -fpie -include ${PROJECT_SOURCE_DIR}/runtime/hidden.h
  -fno-short-enums -fno-exceptions -fno-rtti -fno-threadsafe-statics -Wno-psabi)
add_compile_options(-march=armv4 -marm -mfloat-abi=soft
  "$<$<COMPILE_LANGUAGE:CXX>:-Os;${FREESTANDING}>")

# For code with a single way in, which is marked [[gnu::used]]. Compiled as one whole it is a
# tenth smaller.
function(add_whole_program name)
  add_library(${name} OBJECT ${ARGN})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  target_compile_options(${name} PRIVATE
    -fwhole-program -fmerge-all-constants -fno-move-loop-invariants)
endfunction()

add_library(runtime OBJECT
  runtime/division.cpp
  runtime/memory.cpp
  runtime/processor.S
  runtime/stack_guard.S
  runtime/string.cpp)
target_compile_options(runtime PRIVATE -fno-builtin) # or memset's loop becomes a call of memset

add_library(boot OBJECT ${BOOT_SOURCES}
  boot/caches/clean.S
  boot/caches/disable.S
  boot/caches/dispatch.S
  boot/caches/enable.S
  boot/halt.cpp
  boot/hand_over.S
  boot/hypervisor.S
  boot/startup.S
  boot/uefi_reentry.S
  image/header.S)

add_whole_program(unpacker ${UNPACKER_SOURCES})

# The only code that is built for speed. Scheduling it early would cost registers that it needs.
add_library(inner_loops OBJECT ${INNER_LOOP_SOURCES})
target_compile_options(inner_loops PRIVATE -O2 -fno-schedule-insns)

# ARMv5T, because firmware may be Thumb code. The stub runs before the start-up clears the
# zero-initialised data, so its variables go into the file.
add_whole_program(efi ${EFI_SOURCES})
target_compile_options(efi PRIVATE -march=armv5t -fno-zero-initialized-in-bss)

add_custom_command(OUTPUT image.ld
  COMMAND ${CMAKE_ASM_COMPILER} -E -P -x c -I ${PROJECT_SOURCE_DIR}
          ${PROJECT_SOURCE_DIR}/image/image.ld -o image.ld
  DEPENDS image/image.ld image/layout.h
  VERBATIM)

# korva.elf has the symbols for a debugger. korva.o comes into being only if the check passes.
set(IMAGE_LIBRARIES boot unpacker inner_loops runtime efi)
list(TRANSFORM IMAGE_LIBRARIES REPLACE ".+" "$<TARGET_OBJECTS:\\0>" OUTPUT_VARIABLE IMAGE_OBJECTS)
add_custom_command(OUTPUT korva.o korva.elf
  COMMAND ${CMAKE_LINKER} --relocatable -z noexecstack ${IMAGE_OBJECTS} ${LIBFDT} -o unchecked.o
  COMMAND ${PROJECT_SOURCE_DIR}/image/check korva.elf image.ld unchecked.o
  COMMAND ${CMAKE_OBJCOPY} --strip-debug unchecked.o korva.o
  DEPENDS ${IMAGE_LIBRARIES} ${IMAGE_OBJECTS}
          ${ARM_BUILD}/image.ld image/check image/link.options
  COMMENT "Linking and checking korva.o"
  COMMAND_EXPAND_LISTS VERBATIM)
add_custom_target(korva ALL DEPENDS korva.o)

# Builds NAME.bin, a flat binary, from the remaining arguments.
function(add_flat_program name)
  set(script ${PROJECT_SOURCE_DIR}/demo/flat.ld)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX SUFFIX .elf LINK_DEPENDS ${script})
  target_link_options(${name} PRIVATE -nostdlib -T ${script}
    LINKER:--gc-sections,--fix-v4bx,-z,noexecstack,--no-warn-rwx-segments,--fatal-warnings)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${name}.bin
    BYPRODUCTS ${name}.bin
    VERBATIM)
endfunction()

add_flat_program(unsealed-demo
  demo/host.cpp
  demo/main.cpp
  demo/semihosting.S
  demo/start.S
  demo/uefi_report.cpp
  demo/write_back.S
  efi/text/format.cpp)
target_link_libraries(unsealed-demo runtime ${LIBFDT})

@ The first 4 KiB of the file, which boot loaders and UEFI firmware each read in their own way,
@ and the extension table. Every offset and size here comes from the linker script.

#include "image/layout.h"

#define PE_MACHINE_ARM_THUMB_MIXED      0x01c2
#define PE_FILE_EXECUTABLE              0x0002
#define PE_FILE_NO_LINE_NUMBERS         0x0004
#define PE_FILE_32_BIT                  0x0100
#define PE_FILE_NO_DEBUG                0x0200
#define PE_MAGIC_PE32                   0x010b
#define PE_SUBSYSTEM_EFI_APPLICATION    10
#define PE_DIRECTORY_COUNT              6
#define PE_SECTION_CODE                 0x00000020
#define PE_SECTION_DATA                 0x00000040
#define PE_SECTION_EXECUTE              0x20000000
#define PE_SECTION_READ                 0x40000000
#define PE_SECTION_WRITE                0x80000000

@ The image is linked at 0, so a section's address is also its offset in the file.
.macro pe_section name, start, size_in_memory, size_in_file, characteristics
0:      .ascii  "\name"
        .org    0b + 8
        .word   \size_in_memory, \start
        .word   \size_in_file, \start
        .word   0, 0, 0                         @ no relocations, no line numbers
        .word   \characteristics
.endm

        .section .header, "ax"
        .global image_entry, image_header
image_entry:
        @ This instruction begins with the bytes "MZ"; its repetition undoes it.
        eor     r5, r5, #0x4d000
        eor     r5, r5, #0x4d000
        .rept   6
        mov     r0, r0
        .endr
        b       startup

image_header:
        .word   0x016f2818                      @ boot-image magic
        .word   0                               @ start address: runs wherever it is loaded
        .word   data_end                        @ end address: the length of the file
        .word   0x04030201                      @ byte order
        .word   0x45454545                      @ "the next word locates an extension table"
        .word   image_extension_table
        .word   pe_header - image_entry         @ e_lfanew

pe_header:
        .ascii  "PE\0\0"
        .short  PE_MACHINE_ARM_THUMB_MIXED
        .short  2                               @ NumberOfSections
        .word   0                               @ TimeDateStamp
        .word   0, 0                            @ no symbol table
        .short  pe_sections - pe_optional_header
        .short  PE_FILE_EXECUTABLE | PE_FILE_NO_LINE_NUMBERS | PE_FILE_32_BIT | PE_FILE_NO_DEBUG

pe_optional_header:
        .short  PE_MAGIC_PE32
        .byte   0x02, 0x14                      @ linker version
        .word   pe_code_size                    @ SizeOfCode
        .word   pe_data_size                    @ SizeOfInitializedData
        .word   0                               @ SizeOfUninitializedData
        .word   uefi_boot_entry                 @ AddressOfEntryPoint
        .word   code_start                      @ BaseOfCode
        .word   data_start                      @ BaseOfData
        .word   0                               @ ImageBase
        .word   PE_SECTION_ALIGNMENT
        .word   PE_FILE_ALIGNMENT
        .short  0, 0                            @ operating-system version
        .short  1, 0                            @ image version
        .short  0, 0                            @ subsystem version
        .word   0                               @ Win32VersionValue
        .word   pe_image_size                   @ SizeOfImage
        .word   code_start                      @ SizeOfHeaders
        .word   0                               @ CheckSum
        .short  PE_SUBSYSTEM_EFI_APPLICATION
        .short  0                               @ DllCharacteristics
        .word   0, 0, 0, 0                      @ stack and heap, reserved and committed
        .word   0                               @ LoaderFlags
        .word   PE_DIRECTORY_COUNT
        .space  PE_DIRECTORY_COUNT * 8          @ no imports, exports or relocations

pe_sections:
        pe_section .text, code_start, pe_code_size, pe_code_size, \
                   (PE_SECTION_CODE | PE_SECTION_EXECUTE | PE_SECTION_READ)
        pe_section .data, data_start, pe_data_size, pe_data_file_size, \
                   (PE_SECTION_DATA | PE_SECTION_READ | PE_SECTION_WRITE)

        .word   0xe320f000, 0xe320f000          @ two A32 NOPs close the headers

@ Tells a boot loader how much memory the start needs. Tags are {length in words, name, values}.
        .section .extension_table, "a"
        .balign 4
        .global image_extension_table
image_extension_table:
0:      .word   (1f - 0b) / 4
        .ascii  "KLSZ"
        .word   unpacked_size_word
        .word   payload_bss_size
        .word   PAYLOAD_LOAD_OFFSET
        .word   UNPACK_HEAP_SIZE
1:      .word   0

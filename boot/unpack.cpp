// Drives the XZ decoder over the payload and puts its refusals into words.

#include "boot/unpack.h"

#include "boot/global_addresses.h"
#include "boot/halt.h"
#include "boot/xz/container.h"
#include "runtime/bytes.h"

namespace {

const char* failure_message(xz_result result)
{
    switch (result) {
    case xz_result::out_of_memory:
        return "XZ decompressor ran out of memory";
    case xz_result::wrong_format:
        return "Input is not in the XZ format (wrong magic bytes)";
    case xz_result::unsupported_options:
        return "Input was encoded with settings that are not supported by this XZ decoder";
    case xz_result::corrupt_data:
    case xz_result::output_full:
        return "XZ-compressed data is corrupt";
    default:
        return "Bug in the XZ decompressor";
    }
}

} // namespace

int32_t xz_unpack(const uint8_t* input, uint32_t input_size, uint8_t* output, uint32_t output_size,
                  void (*on_error)(const char* message))
{
    build_crc32_table(*global_address_table.crc32_table);

    xz_result result = xz_result::out_of_memory;
    if (xz_decoder* decoder = xz_decoder_create()) {
        xz_io_buffers io = {input, 0, input_size, output, 0, output_size};
        result = xz_decoder_run(*decoder, io);
        xz_decoder_release(decoder);
    }
    if (result == xz_result::end_of_stream)
        return 0;
    on_error(failure_message(result));
    return -1;
}

[[gnu::used]] void unpack_payload(uint8_t* output, uintptr_t heap_start, uintptr_t heap_end,
                                  uint32_t /*machine_type*/)
{
    const global_addresses& global = global_address_table;
    *global.heap_start = heap_start;
    *global.heap_end = heap_end;

    startup_print("Uncompressing Korva...");
    const auto input_size = static_cast<uint32_t>(global.input_end - global.input_start);
    const uint32_t output_size = load_le32(global.input_end - sizeof(uint32_t));
    if (xz_unpack(global.input_start, input_size, output, output_size, global.error_halt) != 0)
        error_halt("decompressor returned an error");
    startup_print(" done, booting the kernel.\n");
}

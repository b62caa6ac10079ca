// The conversion waits for the end of the block: until then the output is LZMA's dictionary and
// must stay as the encoder saw it.

#include "boot/xz/branch_filter.h"

#include "runtime/bytes.h"

namespace {

constexpr uint8_t arm_filter_id = 0x07;
constexpr uint8_t branch_with_link_always = 0xeb;
constexpr uint32_t instruction_size = 4;
constexpr uint32_t pipeline_offset = 8;

// Byte by byte: the words are aligned to the block, which may start at any address.
bool is_branch(const uint8_t* word)
{
    return word[3] == branch_with_link_always;
}

// Most words are not branches, so they are passed two at a time.
uint8_t* find_branch(uint8_t* word, const uint8_t* end)
{
    for (auto pairs = static_cast<uint32_t>(end - word) / (2 * instruction_size); pairs != 0;
         --pairs) {
        if (is_branch(word) || is_branch(word + instruction_size))
            break;
        word += 2 * instruction_size;
    }
    return word == end || is_branch(word) ? word : word + instruction_size;
}

} // namespace

xz_result branch_filter_reset(branch_filter_state& filter, uint8_t id)
{
    if (id != arm_filter_id)
        return xz_result::unsupported_options;
    filter.type = id;
    filter.result = xz_result::in_progress;
    filter.position = 0;
    return xz_result::in_progress;
}

xz_result branch_filter_run(branch_filter_state& filter, lzma2_decoder& lzma2, xz_io_buffers& io)
{
    const uint32_t start = io.output_position;
    filter.result = lzma2_decode_chunks(lzma2, io);
    if (filter.result == xz_result::end_of_stream)
        filter.position += arm_branch_filter(filter, io.output + start, io.output_position - start);
    return filter.result;
}

uint32_t arm_branch_filter(const branch_filter_state& filter, uint8_t* buffer, uint32_t size)
{
    const uint32_t examined = align_down(size, instruction_size);
    uint8_t* const end = buffer + examined;
    for (uint8_t* word = buffer; (word = find_branch(word, end)) != end; word += instruction_size) {
        const uint32_t pc =
            filter.position + static_cast<uint32_t>(word - buffer) + pipeline_offset;
        const uint32_t target = load_le16(word) | uint32_t{word[2]} << 16;
        const uint32_t offset = target - pc / instruction_size;
        word[0] = static_cast<uint8_t>(offset);
        word[1] = static_cast<uint8_t>(offset >> 8);
        word[2] = static_cast<uint8_t>(offset >> 16);
    }
    return examined;
}

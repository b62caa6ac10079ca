// Korva's decoder against liblzma. Random bytes would stop at the first CRC, so an input is a
// recipe: settings and data for the real encoder, and damage to do to what it makes of them.

#include "boot/xz/lzma2.h"
#include "tests/support/xz_streams.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <memory>

namespace {

constexpr uint32_t dictionary_size = 4096;
constexpr size_t first_block = 12;

void require(bool condition, const char* rule)
{
    if (!condition)
        throw std::logic_error(rule);
}

struct patch {
    size_t offset;
    uint8_t change;
};

void damage(const std::vector<patch>& patches, blob& stream)
{
    for (const auto& [offset, change] : patches)
        stream[offset % stream.size()] ^= change;
}

// The stream's flags, and the header of its first block if that is whole.
std::span<uint8_t> headers_of(blob& stream)
{
    const size_t end = first_block + (stream[first_block] + size_t{1}) * 4;
    return std::span(stream).first(stream[first_block] != 0 && end <= stream.size() ? end
                                                                                    : first_block);
}

void repair_header_crcs(blob& stream)
{
    const std::span headers = headers_of(stream);
    std::ranges::copy(crc32_field(headers.subspan(6, 2)), &headers[8]);
    if (headers.size() > first_block) {
        const std::span block = headers.subspan(first_block);
        std::ranges::copy(crc32_field(block.first(block.size() - 4)), block.last(4).begin());
    }
}

void compare_streams(blob sound, const std::vector<patch>& patches, size_t cut, size_t room)
{
    blob stream = sound;
    damage(patches, stream);
    repair_header_crcs(stream);
    const bool same_settings = std::ranges::equal(headers_of(stream), headers_of(sound));
    stream.resize(stream.size() - std::min(cut, stream.size()));

    unpacked ours = run_korva(stream, room);
    if (const std::optional<blob> theirs = run_liblzma(stream, room)) {
        if (ours.result == xz_result::unsupported_options && !same_settings)
            return;
        require(ours.result == xz_result::end_of_stream, "what liblzma accepts, we accept");
        ours.output.resize(ours.io.output_position);
        require(ours.output == *theirs, "what both accept is identical");
    }
}

// Without a container, what the two produce can be compared even where both fail in the end.
void compare_chunks(const blob& lzma2, size_t room)
{
    const auto decoder = std::make_unique<lzma2_decoder>();
    blob output(room);
    xz_io_buffers io = {lzma2.data(),  0, static_cast<uint32_t>(lzma2.size()),
                        output.data(), 0, static_cast<uint32_t>(room)};
    require(lzma2_decoder_reset(*decoder, 0) == xz_result::in_progress, "4 KiB is supported");
    const bool complete = lzma2_decode_chunks(*decoder, io) == xz_result::end_of_stream;

    const lzma2_output theirs = run_liblzma_on_lzma2(lzma2, dictionary_size, room);
    require(!theirs.complete || (complete && io.output_position == theirs.data.size()),
            "chunks that liblzma accepts, we accept");

    const size_t common = std::min<size_t>(io.output_position, theirs.data.size());
    require(std::equal(output.data(), output.data() + common, theirs.data.data()),
            "both produce the same, as far as both get");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* recipe, size_t size)
{
    FuzzedDataProvider take(recipe, size);
    const int layer = take.ConsumeIntegralInRange(0, 2);

    encoder_settings settings = {.dictionary_size = dictionary_size};
    settings.lc = take.ConsumeIntegralInRange(0U, 4U);
    settings.lp = take.ConsumeIntegralInRange(0U, 4 - settings.lc);
    settings.pb = take.ConsumeIntegralInRange(0U, 4U);
    const size_t piece = take.ConsumeBool() ? take.ConsumeIntegralInRange(200U, 3000U) : 0;
    const bool branch_filter = take.ConsumeBool();
    settings.crc32 = take.ConsumeBool();

    std::vector<patch> patches(take.ConsumeIntegralInRange(0U, 4U));
    for (patch& next : patches)
        next = {take.ConsumeIntegral<uint16_t>(), take.ConsumeIntegral<uint8_t>()};
    const size_t cut = take.ConsumeBool() ? take.ConsumeIntegral<uint8_t>() : 0;
    const size_t shortfall = take.ConsumeBool() ? take.ConsumeIntegral<uint8_t>() : 0;
    const int copies = take.ConsumeIntegralInRange(1, 4);

    const blob rest = take.ConsumeRemainingBytes<uint8_t>();
    blob data;
    for (int i = 0; i < copies; ++i)
        data = std::move(data) + rest;
    const size_t room = data.size() - std::min(shortfall, data.size());

    if (layer == 0) {
        settings.branch_filter = branch_filter;
        settings.block_size = piece;
        compare_streams(encode_xz(data, settings), patches, cut, room);
    } else if (layer == 1) {
        settings.chunk_size = piece;
        blob lzma2 = encode_lzma2(data, settings);
        damage(patches, lzma2);
        compare_chunks({lzma2.data(), lzma2.data() + lzma2.size() - std::min(cut, lzma2.size())},
                       room + 1);
    } else if (!rest.empty()) {
        // Any bytes at all as packed data, with history enough for wild distances to be valid.
        const auto properties =
            static_cast<uint8_t>((settings.pb * 5 + settings.lp) * 9 + settings.lc);
        blob history = data;
        history.resize(dictionary_size + 1, 'h');
        compare_chunks(stored_chunk(1, history) +
                           lzma_chunk(0xc0, 1 + piece * 4, {properties}, blob{0} + rest),
                       20'000 - shortfall * 50);
    }
    return 0;
}

// The image's own string, memory and division routines, run on an ARMv4 against the host's.

#include "tests/support/images.h"
#include "tests/support/traced_processor.h"
#include "tests/support/trees.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class runtime : public testing::Test, protected traced_processor {
protected:
    static constexpr uint32_t first = 0x100000;
    static constexpr uint32_t second = 0x110000;
    static constexpr uint32_t caller = 0x1f0000;

    runtime() : traced_processor(UC_CPU_ARM_SA1100)
    {
        add_ram(0, 0x200000);
        place(0, demo_image());
        place(caller, little_endian(branch_to_itself, 4));
    }

    uint32_t call(const std::string& name, const std::vector<uint32_t>& arguments)
    {
        set(sp, caller);
        set(lr, caller);
        return run(symbol(name), arguments);
    }

    std::string halt_message(const std::string& name, const std::vector<uint32_t>& arguments)
    {
        const blob text = memory(call(name, arguments), 100);
        EXPECT_NE(get(pc), caller);
        return reinterpret_cast<const char*>(text.data());
    }
};

int sign(int64_t number)
{
    const auto value = static_cast<int32_t>(number);
    return (value > 0) - (value < 0);
}

TEST_F(runtime, copies_and_fills_at_any_alignment_and_overlap)
{
    const blob before = random_bytes(80);
    for (const uint32_t size : {0U, 1U, 3U, 4U, 5U, 8U, 27U}) {
        for (uint32_t to = 0; to < 10; ++to) {
            const auto expect = [&](const char* name, uint32_t source, auto host_twin) {
                blob expected = before;
                host_twin(expected.data());
                place(first, before);
                EXPECT_EQ(call(name, {first + to, source, size}), first + to);
                EXPECT_EQ(memory(first, before.size()), expected)
                    << name << ' ' << to << ' ' << size;
            };
            for (uint32_t from = 0; from < 10; ++from) {
                expect("memmove", first + from,
                       [=](uint8_t* at) { memmove(at + to, at + from, size); });
                expect("memcpy", first + 40 + from,
                       [=](uint8_t* at) { memcpy(at + to, at + 40 + from, size); });
            }
            expect("memset", 0x1a5, [=](uint8_t* at) { memset(at + to, 0xa5, size); });
        }
    }
}

TEST_F(runtime, compares_and_searches_as_the_c_library_does)
{
    const std::string texts[] = {"", "a", "ab", "abab", "aabac", "ac", "b", "a\xff", "\xff"};
    for (const std::string& left : texts) {
        for (const std::string& right : texts) {
            SCOPED_TRACE(testing::Message() << "'" << left << "' and '" << right << "'");
            const char* a = left.c_str();
            const char* b = right.c_str();
            const auto moved = [a](const void* found) {
                return found ? first + (static_cast<const char*>(found) - a) : 0;
            };
            const auto common = static_cast<uint32_t>(std::min(left.size(), right.size()) + 1);
            const uint32_t character = static_cast<uint8_t>(b[0]);
            place(first, text_value(left));
            place(second, text_value(right));

            EXPECT_EQ(call("strlen", {first}), left.size());
            EXPECT_EQ(call("strnlen", {first, 2}), strnlen(a, 2));
            EXPECT_EQ(sign(call("strcmp", {first, second})), sign(strcmp(a, b)));
            EXPECT_EQ(sign(call("strncmp", {first, second, 2})), sign(strncmp(a, b, 2)));
            EXPECT_EQ(sign(call("memcmp", {first, second, common})), sign(memcmp(a, b, common)));
            EXPECT_EQ(call("memchr", {first, character, common}), moved(memchr(a, b[0], common)));
            EXPECT_EQ(call("strrchr", {first, character}), moved(strrchr(a, b[0])));
            EXPECT_EQ(call("strstr", {first, second}), moved(strstr(a, b)));
        }
    }
}

TEST_F(runtime, divides)
{
    const uint32_t numbers[] = {1, 2, 3, 48, 4800, 0x7fffffff, 0x80000000, 0x80000001, 0xffffffff};
    for (const uint32_t dividend : numbers) {
        for (const uint32_t divisor : numbers)
            EXPECT_EQ(call("__aeabi_uidiv", {dividend - 1, divisor}), (dividend - 1) / divisor);
    }
}

TEST_F(runtime, halts_with_the_reason_in_r0)
{
    EXPECT_EQ(halt_message("__aeabi_uidiv", {1, 0}), "Attempting division by 0!");
    EXPECT_EQ(halt_message("__stack_chk_fail", {}), "detected buffer overflow");
}

// libfdt is built for ARMv5, so each way through it that the probe can take is a risk.
TEST_F(runtime, lets_the_memory_probe_survive_any_damaged_byte_of_a_tree_on_armv4)
{
    constexpr uint32_t header_size = 40;
    const blob tree =
        make_tree({"", {{"#size-cells", cells({1})}}, {memory_node({0x40000000, 1})}});
    call("libfdt_bind_stack_guard", {});
    place(first, tree);
    EXPECT_EQ(call("dt_memory_start", {0, first}), 0x40000000);
    place(first + 4, tree);
    EXPECT_EQ(call("dt_memory_start", {0, first + 4}), 0);

    // Steps of 4 keep the offsets aligned; the header's high bytes would lead out of RAM.
    for (uint32_t at = 3; at < tree.size(); at += at < header_size - 1 ? 4 : 1) {
        for (const int change : {0x04, 0x10, 0xfc}) {
            blob damaged = tree;
            damaged[at] ^= static_cast<uint8_t>(change);
            place(first, damaged);
            EXPECT_NO_THROW(call("dt_memory_start", {0, first})) << at << ' ' << change;
            EXPECT_EQ(get(pc), caller) << at << ' ' << change;
        }
    }
}

} // namespace

// The start of RAM, from the guess and the tree.

#include "boot/memory_probe.h"
#include "tests/support/trees.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t guess = 0x88000000;

// The cell counts here tell how many 32-bit words make up an address and a size in the reg
// property of the children.
tree_node root(uint32_t address_cells, uint32_t size_cells, const std::vector<tree_node>& children)
{
    return {"",
            {{"#address-cells", cells({address_cells})}, {"#size-cells", cells({size_cells})}},
            children};
}

// Changes its own copy, so a node such as low can be varied in one case and reused in the next.
tree_node with(tree_node node, const std::string& name, const blob& value)
{
    node.properties[name] = value;
    return node;
}

// A range that contains the guess wins over a lower one. Otherwise the lowest base below 4 GiB is
// taken, rounded up to 2 MiB: 0x40100000 becomes 0x40200000, while 0xffe00001 would round past 32
// bits and leaves the guess.
TEST(memory_probe, keeps_the_guess_or_finds_the_lowest_base)
{
    const tree_node low = memory_node({0x40000000, 0x1000000});
    const tree_node around = memory_node({0x80000000, 0x40000000});
    // Ends are exclusive: 0x80000000 and 0x8000000 bytes stop at the guess without containing it.
    // Absent or too short counts act as 1, and bytes after the last complete entry are ignored. A
    // usable-memory property replaces reg even when it holds no complete entry.
    const struct {
        const char* name;
        tree_node tree;
        uint32_t expected;
    } cases[] = {
        {"no memory", root(1, 1, {}), guess},
        {"contained, after a lower range", root(1, 1, {low, around}), guess},
        {"at a base", root(1, 1, {low, memory_node({guess, 1})}), guess},
        {"at an end", root(1, 1, {memory_node({0x80000000, 0x8000000})}), 0x80000000},
        {"lowest, rounded up", root(1, 1, {memory_node({0x60000000, 1, 0x40100000, 1})}),
         0x40200000},
        {"at 0", root(1, 1, {memory_node({0, 1})}), 0},
        {"highest base", root(1, 1, {memory_node({0xffe00000, 1})}), 0xffe00000},
        {"too high to round", root(1, 1, {memory_node({0xffe00001, 1})}), guess},
        {"empty range", root(1, 1, {memory_node({0, 0}), low}), 0x40000000},
        {"4 GiB long", root(1, 2, {memory_node({0x80000000, 1, 0})}), guess},
        {"end wraps 64 bits", root(1, 2, {memory_node({0x80000000, ~0U, ~0U})}), guess},
        {"long, but above", root(1, 2, {memory_node({0x90000000, ~0U, ~0U})}), 0x90000000},
        {"above 4 GiB", root(2, 1, {memory_node({1, 0, ~0U, 0, 0x90000000, 1})}), 0x90000000},
        {"counts absent", {"", {}, {low}}, 0x40000000},
        {"count too short", with(root(1, 1, {low}), "#size-cells", {0, 2}), 0x40000000},
        {"no address cells", root(0, 1, {low}), guess},
        {"no size cells", root(1, 0, {low}), guess},
        {"three address cells", root(3, 1, {memory_node({0, 0, 0x40000000, 1})}), guess},
        {"three size cells", root(1, 3, {memory_node({0x40000000, 0, 0, 1})}), guess},
        {"incomplete tail", root(1, 1, {with(low, "reg", cells({0x40000000, 1, 0}) + blob{1, 1})}),
         0x40000000},
        {"nested", root(1, 1, {{"soc", {}, {low}}}), 0x40000000},
        {"only named memory", root(1, 1, {{"memory", {{"reg", cells({0, 1})}}}}), guess},
        {"another type", root(1, 1, {with(low, "device_type", text_value("memory2"))}), guess},
        {"usable memory decides",
         root(1, 1, {with(around, "korva,usable-memory", cells({0x90000000, 1}))}), 0x90000000},
        {"even if too short", root(1, 1, {with(around, "korva,usable-memory", cells({0})), low}),
         0x40000000},
    };
    for (const auto& [name, tree, expected] : cases)
        EXPECT_EQ(dt_memory_start(guess, make_tree(tree).data()), expected) << name;
}

TEST(memory_probe, keeps_the_guess_without_a_usable_tree)
{
    // Says that memory starts at 0, so a tree that is wrongly accepted gives 0 and not the guess.
    const blob tree = make_tree(root(1, 1, {memory_node({0, 1})}));
    blob future_version = tree;
    // The last byte of the big-endian field for the oldest compatible version, so the tree claims
    // to need a reader of version 99.
    future_version[27] = 99;

    EXPECT_EQ(dt_memory_start(guess, nullptr), guess);
    EXPECT_EQ(dt_memory_start(guess, blob{5, 0, 0, 0}.data()), guess);
    // A sound tree, but 4 bytes into its buffer; the startup test passes one at tree_offset + 4 in
    // the same way.
    EXPECT_EQ(dt_memory_start(guess, (blob(4) + tree).data() + 4), guess);
    EXPECT_EQ(dt_memory_start(guess, future_version.data()), guess);
}

} // namespace

// Device trees to hand in, and a way to look into those that come out.
#pragma once

#include "tests/support/system.h"

#include <map>
#include <optional>

struct tree_node {
    std::string name;
    std::map<std::string, blob> properties = {};
    std::vector<tree_node> children = {};
};

blob cells(const std::vector<uint32_t>& values);
blob text_value(const std::string& text);
tree_node memory_node(const std::vector<uint32_t>& ranges);

blob make_tree(const tree_node& root, int reservations = 0);

std::optional<blob> find_property(const void* tree, const char* path, const char* name);

// A big-endian property of /chosen; throws unless it is there and has this size.
uint64_t chosen_number(const void* tree, const char* name, size_t size);

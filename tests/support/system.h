// Files and processes. Whatever goes wrong here throws.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

using blob = std::vector<uint8_t>;
using command_line = std::vector<std::string>;

template <typename T>
std::vector<T> operator+(std::vector<T> first, const std::vector<T>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

inline const std::filesystem::path source_folder = KORVA_SOURCE_FOLDER;
inline const std::filesystem::path build_folder = source_folder / "build";

blob read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::span<const uint8_t> contents);
void write_file(const std::filesystem::path& path, std::string_view text);

template <typename Record>
blob bytes_of(const Record& record)
{
    const auto* first = reinterpret_cast<const uint8_t*>(&record);
    return {first, first + sizeof record};
}

blob little_endian(uint64_t value, size_t size);
std::string hexadecimal(uint64_t value);

// Removed, with all that is in it, at the end of its scope.
struct scratch_folder {
    std::filesystem::path path;

    scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    ~scratch_folder();

    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// A child that outlives neither this object nor this process.
class process {
public:
    explicit process(const command_line& command, const std::filesystem::path& folder = ".");
    process(const process&) = delete;
    ~process();

    // True once it has ended.
    bool wait(int milliseconds);
    [[nodiscard]] int exit_status() const { return exit_status_; }
    // Standard output and standard error so far.
    [[nodiscard]] std::string output() const;

private:
    pid_t id_;
    int output_file_;
    int exit_status_ = -1;
};

struct command_result {
    int exit_status;
    std::string output;
};

command_result run_command(const command_line& command, const std::filesystem::path& folder = ".");

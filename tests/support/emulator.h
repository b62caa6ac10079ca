// One run of QEMU. The machine's RAM is mapped here too, so a test can place things in it
// beforehand and look at all that the payload was left.
#pragma once

#include "tests/support/system.h"

#include <cstring>

constexpr uint32_t virt_ram_base = 0x40000000;

class emulator {
public:
    static constexpr uint32_t ram_size = 512 << 20;

    // A processor with nothing but RAM, at 0.
    static emulator bare(const std::string& processor);
    // QEMU's virt board with a Cortex-A15; the properties are added to its -M option.
    static emulator virt(const std::string& properties = "");

    emulator(const emulator&) = delete;
    ~emulator();

    void add_options(const command_line& options) { command_ = command_ + options; }
    void start_at(uint32_t address);

    // Both throw outside RAM.
    void place(uint32_t address, std::span<const uint8_t> contents);
    [[nodiscard]] std::span<uint8_t> memory(uint64_t address, uint64_t size) const;

    template <typename T = uint32_t>
    [[nodiscard]] T read(uint64_t address) const
    {
        T value;
        std::memcpy(&value, memory(address, sizeof value).data(), sizeof value);
        return value;
    }

    // Runs until the emulator is ended from within, and returns its exit status. If the processor
    // halts or hangs instead, this throws, with the console's output and the registers.
    int run();
    // The other way round; returns r0.
    uint32_t run_until_halt();

    [[nodiscard]] const std::string& console() const { return console_; }

private:
    enum class ending { exited, halted, hung };

    emulator(const std::string& machine, const std::string& processor, uint32_t ram_base);
    void run_until(ending expected);
    [[nodiscard]] uint32_t register_value(const std::string& name) const;

    command_line command_;
    uint32_t ram_base_;
    int ram_file_;
    uint8_t* ram_;
    int exit_status_ = -1;
    std::string console_;
    std::string registers_;
};

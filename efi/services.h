// The stub's way to the firmware: the system table, common services, and pool memory with an owner.
#pragma once

#include "efi/firmware/guids.h"
#include "efi/firmware/tables.h"

#include <span>
#include <utility>

extern efi::system_table* system_table;

inline const efi::boot_services& boot_services()
{
    return *system_table->boot;
}

// The first configuration table with this GUID, or null.
void* find_config_table(const efi::guid& id);

// Null removes the table.
efi::status install_config_table(const efi::guid& id, void* table);

[[nodiscard]] efi::status allocate_pool(efi::memory_type type, efi::uintn size, void** memory);
void free_pool(void* memory);

[[nodiscard]] efi::status handle_protocol(efi::handle handle, const efi::guid& protocol,
                                          void** interface);
[[nodiscard]] efi::status locate_protocol(const efi::guid& protocol, void** interface);

// Fills a list of the given size in bytes; with size 0, asks what size is needed.
[[nodiscard]] efi::status locate_handles(const efi::guid& protocol, efi::uintn& size,
                                         efi::handle* handles = nullptr);

// Passes a typed pointer where the firmware wants the address of a void*.
template <typename T>
void** result_in(T*& pointer)
{
    return reinterpret_cast<void**>(&pointer);
}

// Pool memory that goes back to the firmware at the end of its scope, unless it is released.
// Inlined, so that the destructor vanishes wherever the buffer is known to be empty.
template <typename T>
class pool_buffer {
public:
    explicit pool_buffer(T* memory = nullptr) : memory_(memory) {}
    pool_buffer(const pool_buffer&) = delete;
    pool_buffer& operator=(const pool_buffer&) = delete;

    [[gnu::always_inline]] ~pool_buffer()
    {
        if (memory_)
            free_pool(memory_);
    }

    [[nodiscard, gnu::always_inline]] efi::status
    allocate(efi::uintn size = sizeof(T), efi::memory_type type = efi::memory_type::loader_data)
    {
        void* memory;
        const efi::status status = allocate_pool(type, size, &memory);
        if (!failed(status))
            memory_ = static_cast<T*>(memory);
        return status;
    }

    T* release() { return std::exchange(memory_, nullptr); }
    [[nodiscard]] T* get() const { return memory_; }
    [[nodiscard]] std::span<T> first_bytes(efi::uintn size) const
    {
        return {memory_, size / sizeof(T)}; // NOLINT(bugprone-sizeof-expression): T may be a handle
    }
    T* operator->() const { return memory_; }
    T& operator*() const { return *memory_; }
    explicit operator bool() const { return memory_ != nullptr; }

private:
    T* memory_;
};

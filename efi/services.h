// The stub's way to the firmware: the system table, typed look-ups, and pool memory with an owner.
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

// Passes a typed pointer where the firmware wants the address of a void*.
template <typename T>
void** as_result(T*& pointer)
{
    return reinterpret_cast<void**>(&pointer);
}

template <typename Interface>
[[nodiscard]] efi::status handle_protocol(efi::handle handle, const efi::guid& protocol,
                                          Interface*& interface)
{
    return boot_services().handle_protocol(handle, &protocol, as_result(interface));
}

template <typename Interface>
[[nodiscard]] efi::status locate_protocol(const efi::guid& protocol, Interface*& interface)
{
    return boot_services().locate_protocol(&protocol, nullptr, as_result(interface));
}

// Fills a list of the given size in bytes; with size 0, asks what size is needed.
[[nodiscard]] inline efi::status locate_handles(const efi::guid& protocol, efi::uintn& size,
                                                efi::handle* handles = nullptr)
{
    return boot_services().locate_handle(efi::search_type::by_protocol, &protocol, nullptr, &size,
                                         handles);
}

// Pool memory that goes back to the firmware at the end of its scope, unless it is released.
template <typename T>
class pool_buffer {
public:
    explicit pool_buffer(T* memory = nullptr) : memory_(memory) {}
    pool_buffer(const pool_buffer&) = delete;
    pool_buffer& operator=(const pool_buffer&) = delete;

    ~pool_buffer()
    {
        if (memory_)
            boot_services().free_pool(memory_);
    }

    [[nodiscard]] efi::status allocate(efi::uintn size = sizeof(T),
                                       efi::memory_type type = efi::memory_type::loader_data)
    {
        void* memory = nullptr;
        const efi::status status = boot_services().allocate_pool(type, size, &memory);
        if (!failed(status))
            memory_ = static_cast<T*>(memory);
        return status;
    }

    // The buffer is still this owner's to free; release it to leave it to the payload.
    [[nodiscard]] efi::status install_as(const efi::guid& table) const
    {
        return boot_services().install_configuration_table(&table, memory_);
    }

    T* release() { return std::exchange(memory_, nullptr); }
    [[nodiscard]] T* get() const { return memory_; }
    [[nodiscard]] std::span<T> first_bytes(efi::uintn size) const { return {memory_, size / sizeof(T)}; }
    T* operator->() const { return memory_; }
    T& operator*() const { return *memory_; }
    explicit operator bool() const { return memory_ != nullptr; }

private:
    T* memory_;
};

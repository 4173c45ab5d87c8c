#pragma once
// HostBuffer<T>: the one owner of host memory. An array of `count` T in a block taken with
// QuorvaneHost::allocate and given back with QuorvaneHost::release when the owner goes, on every
// path (a return, an early failure, an exception passing through). Every work image, accumulation
// image, grid, table and working array of the effects is built on it (WorkImage in pixel_array.h,
// GammaTable in gamma_table.h, and the passes' own arrays), so no pass writes an owner of its own.
//
//     HostBuffer<double> sums(host, 4 * std::int64_t(width));
//     if (!sums)
//         return host.status_out_of_memory();
//
// - The byte count is formed in 64 bits. A count of 0 or less, or one whose bytes exceed
//   QuorvaneHost::max_allocation_bytes, never reaches allocate: the buffer is empty (null data,
//   false), as it is when the host refuses the block. So a block is never shorter than asked.
// - Plain values (trivially copyable T: pixels, sums, records) are left as the host hands them
//   over, uninitialised: the passes write what they read. Other element types are
//   default-constructed in place and destroyed before the block goes back, so a buffer may hold
//   owners (a table of blocks taken as they are needed).
// - Move-only: a moved-from buffer is empty, so the block is released exactly once. A default
//   buffer is empty and has no host.

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "framework/quorvane_host.h"

template <class T>
class HostBuffer {
    static_assert(std::is_nothrow_default_constructible<T>::value &&
                      std::is_nothrow_destructible<T>::value,
                  "host buffers hold elements that construct and go without throwing");

public:
    HostBuffer() = default;

    HostBuffer(QuorvaneHost& host, std::int64_t count) : host_(&host)
    {
        if (count <= 0 || std::uint64_t(count) > QuorvaneHost::max_allocation_bytes / sizeof(T))
            return;
        data_ = static_cast<T*>(host.allocate(std::uint64_t(count) * sizeof(T)));
        if (data_ == nullptr)
            return;
        count_ = count;
        if constexpr (!std::is_trivially_copyable<T>::value)
            for (std::int64_t i = 0; i < count_; ++i)
                new (data_ + i) T();
    }

    ~HostBuffer() { reset(); }

    HostBuffer(HostBuffer&& other) noexcept
        : host_(other.host_), data_(std::exchange(other.data_, nullptr)),
          count_(std::exchange(other.count_, 0))
    {
    }

    HostBuffer& operator=(HostBuffer&& other) noexcept
    {
        if (this != &other) {
            reset();
            host_ = other.host_;
            data_ = std::exchange(other.data_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }

    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    // Whether the buffer holds a block.
    explicit operator bool() const { return data_ != nullptr; }

    T* data() const { return data_; }
    // Elements held: the count asked for, or 0 without a block.
    std::int64_t size() const { return count_; }
    T& operator[](std::int64_t i) const { return data_[i]; }

    // Gives the block back now (the buffer is empty afterwards).
    void reset()
    {
        if (data_ == nullptr)
            return;
        if constexpr (!std::is_trivially_copyable<T>::value)
            for (std::int64_t i = 0; i < count_; ++i)
                data_[i].~T();
        host_->release(data_);
        data_ = nullptr;
        count_ = 0;
    }

private:
    QuorvaneHost* host_ = nullptr;
    T* data_ = nullptr;
    std::int64_t count_ = 0;
};

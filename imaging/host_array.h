#pragma once
// HostArray<T>: an array of `count` trivially copyable T in a block from the host, released when
// the owner goes, so a pass gives its working memory back on every path.
//
// The byte count is formed in 64 bits; a count of 0 or less, or one whose bytes the host could
// not address (above QuorvaneHost::max_allocation_bytes), gives no block. Check an array with
// `if (!array)` and return the host's out-of-memory status when the host had no block. The
// memory is not initialised.

#include <cstdint>
#include <type_traits>

#include "framework/quorvane_host.h"

template <class T>
class HostArray {
    static_assert(std::is_trivially_copyable<T>::value, "host arrays hold plain values");

public:
    HostArray(QuorvaneHost& host, std::int64_t count) : host_(&host)
    {
        if (count > 0 && std::uint64_t(count) <= QuorvaneHost::max_allocation_bytes / sizeof(T))
            data_ = static_cast<T*>(host.allocate(std::uint64_t(count) * sizeof(T)));
    }
    ~HostArray()
    {
        if (data_ != nullptr)
            host_->release(data_);
    }
    HostArray(const HostArray&) = delete;
    HostArray& operator=(const HostArray&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    T* data() const { return data_; }

private:
    QuorvaneHost* host_;
    T* data_ = nullptr;
};

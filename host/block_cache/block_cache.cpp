/*
 * Keeps large memory blocks that were released and hands them out again. Blocks of at least
 * smallest_block bytes go into a multimap keyed by size, guarded by one mutex, until the total
 * held would pass the capacity. allocate reuses a kept block only when its size matches exactly;
 * every other request goes to malloc, and every other release goes to free.
 */
#include "host/block_cache/block_cache.h"

#include <cstdlib>

namespace testhost {

BlockCache::BlockCache(std::size_t capacity) : capacity_(capacity) {}

BlockCache::~BlockCache()
{
    for (auto& kept : blocks_)
        std::free(kept.second);
}

BlockCache& BlockCache::shared()
{
    static BlockCache cache(block_cache_capacity());
    return cache;
}

void* BlockCache::allocate(std::size_t bytes)
{
    if (bytes >= smallest_block) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto kept = blocks_.find(bytes);
        if (kept != blocks_.end()) {
            void* block = kept->second;
            blocks_.erase(kept);
            held_ -= bytes;
            return block;
        }
    }
    // malloc(0) may return null, so a zero-byte request asks for one byte instead.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void BlockCache::release(void* block, std::size_t bytes)
{
    if (block == nullptr)
        return;
    if (bytes >= smallest_block) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The check is written as a subtraction so that held_ + bytes cannot overflow. held_ never
        // passes capacity_, so the difference cannot wrap, and a zero capacity keeps nothing.
        if (bytes <= capacity_ - held_) {
            blocks_.emplace(bytes, block);
            held_ += bytes;
            return;
        }
    }
    std::free(block);
}

std::size_t BlockCache::held_bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

std::size_t block_cache_capacity()
{
#if defined(__SANITIZE_ADDRESS__)
    return 0;
#else
    return std::size_t(1) << 30;
#endif
}

}  // namespace testhost

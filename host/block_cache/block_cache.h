// Large blocks of host memory a plug-in has given back, kept for its next request of the same
// size: the memory behind both the memory suite and the image-memory suite.
//
// A plug-in asks for the same blocks every frame (work images, accumulation images, tables of a
// frame's size). Freed at once, each comes back as fresh pages the kernel must fault in one by
// one, serialised across the render's threads: about a tenth of a 1080p frame. Applications keep
// such blocks in a cache of their own, and so does the test host: a kept block is handed out
// again only for exactly its size, and the cache holds at most `capacity` bytes (a block that
// would pass it is freed). A kept block holds whatever its last user wrote; a plug-in must not
// read memory it has not written, and the tests that render twice catch one that does.
// Sanitizer builds keep nothing, so a use after release still stops at once. Thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>

namespace testhost {

class BlockCache {
public:
    // Blocks smaller than this go straight back to the system.
    static constexpr std::size_t smallest_block = std::size_t(1) << 20;

    explicit BlockCache(std::size_t capacity);
    ~BlockCache();
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // The process's cache, of block_cache_capacity() bytes.
    static BlockCache& shared();

    // A block of `bytes` bytes (at least one), aligned for any type: a kept one of exactly that
    // size, else a new one; null when the system has no memory.
    void* allocate(std::size_t bytes);
    // Keeps `block`, from allocate(bytes), or frees it.
    void release(void* block, std::size_t bytes);

    std::size_t held_bytes() const;

private:
    mutable std::mutex mutex_;
    std::multimap<std::size_t, void*> blocks_;
    std::size_t held_ = 0;
    std::size_t capacity_;
};

// The shared cache's capacity in this build: 1 GiB, 0 under AddressSanitizer.
std::size_t block_cache_capacity();

}  // namespace testhost

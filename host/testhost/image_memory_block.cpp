/*
 * Allocates image memory from the shared block cache with 15 spare bytes and points aligned at the
 * first 16-byte boundary inside it; the destructor returns the whole storage. Oversized requests
 * and cache failures throw std::bad_alloc.
 */
#include "host/testhost/image_memory_block.h"

#include "host/block_cache/block_cache.h"

#include <cstdint>
#include <new>

namespace testhost {

ImageMemoryBlock::ImageMemoryBlock(void* block_owner, std::size_t size)
    : owner(block_owner), bytes(size)
{
    // Locked image memory is 16-byte aligned, so allocate 15 spare bytes to align within.
    constexpr std::size_t kAlignment = 16;
    if (size > SIZE_MAX - (kAlignment - 1))
        throw std::bad_alloc();
    storage_bytes = size + kAlignment - 1;
    storage = static_cast<unsigned char*>(BlockCache::shared().allocate(storage_bytes));
    if (storage == nullptr)
        throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t>(storage);
    // An address ending in 0x8 moves 8 bytes; an address already aligned moves 0 because of the
    // outer modulo.
    aligned = storage + ((kAlignment - address % kAlignment) % kAlignment);
}

ImageMemoryBlock::~ImageMemoryBlock() { BlockCache::shared().release(storage, storage_bytes); }

}  // namespace testhost

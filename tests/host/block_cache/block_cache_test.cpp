// The test host's cache of large blocks: what it keeps, what it hands out again, its bound, and
// the two memory suites on it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/block_cache/block_cache.h"
#include "host/testhost/test_host.h"
#include "ofxImageEffect.h"
#include "ofxMemory.h"

using namespace testhost;

namespace {

// MiB is 1048576 bytes; the sizes below are built from it to sit just either side of the
// one-mebibyte threshold and of each capacity.
constexpr std::size_t MiB = std::size_t(1) << 20;

}  // namespace

TEST(BlockCache, HandsAKeptBlockOutAgainForExactlyItsSize)
{
    BlockCache cache(8 * MiB);
    void* block = cache.allocate(2 * MiB);
    ASSERT_NE(block, nullptr);
    // Giving the block back keeps it, so held_bytes counts its 2 MiB out of the 8 MiB capacity.
    cache.release(block, 2 * MiB);
    EXPECT_EQ(cache.held_bytes(), 2 * MiB);
    // Neither one byte less nor a larger size takes the kept block; both are given back too,
    // leaving 2 MiB, 2 MiB - 1 and 4 MiB held, 8 MiB - 1 in all.
    for (std::size_t other : {2 * MiB - 1, 4 * MiB}) {
        void* fresh = cache.allocate(other);
        EXPECT_NE(fresh, block);
        cache.release(fresh, other);
    }
    // Only an exact size match returns the kept block, which then leaves held_bytes (6 MiB - 1
    // remain).
    void* again = cache.allocate(2 * MiB);
    EXPECT_EQ(again, block);
    void* second = cache.allocate(2 * MiB);  // the kept block is handed out once only
    EXPECT_NE(second, block);
    cache.release(again, 2 * MiB);
    cache.release(second, 2 * MiB);
    // 2 MiB - 1, 4 MiB and 2 MiB kept; the second 2 MiB would pass the capacity.
    EXPECT_EQ(cache.held_bytes(), 8 * MiB - 1);
}

TEST(BlockCache, FreesSmallBlocksAndWhatWouldPassItsCapacity)
{
    // Each case allocates two blocks, gives back first then second, and states held_bytes
    // afterwards; e.g. 5 MiB then 4 MiB under 8 MiB keeps the 5 and frees the 4, since 9 MiB would
    // pass the capacity.
    struct Case {
        const char* what;
        std::size_t capacity;
        std::size_t first, second;  // sizes given back in turn
        std::size_t held;           // bytes kept after both
    } cases[] = {
        {"a block below a mebibyte", 8 * MiB, MiB - 1, MiB, MiB},
        {"both fit", 8 * MiB, 3 * MiB, 5 * MiB, 8 * MiB},
        {"the second would pass the capacity", 8 * MiB, 5 * MiB, 4 * MiB, 5 * MiB},
        {"a block larger than the whole capacity", 4 * MiB, 5 * MiB, 2 * MiB, 2 * MiB},
        {"no capacity", 0, 2 * MiB, 2 * MiB, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockCache cache(c.capacity);
        void* first = cache.allocate(c.first);
        void* second = cache.allocate(c.second);
        cache.release(first, c.first);
        cache.release(second, c.second);
        EXPECT_EQ(cache.held_bytes(), c.held);
    }  // the cache frees what it holds (LeakSanitizer checks)
}

TEST(BlockCache, TheMemorySuitesReuseALargeBlockOnlyOnceItIsFree)
{
    TestHost host;
    // With a zero capacity nothing is kept, so block reuse is only checked when caching; every
    // other check holds either way.
    const bool caching = block_cache_capacity() > 0;

    auto* memory = static_cast<const OfxMemorySuiteV1*>(host.fetch_suite(kOfxMemorySuite, 1));
    ASSERT_NE(memory, nullptr);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(memory->memoryAlloc(nullptr, 3 * MiB, &first), kOfxStatOK);
    ASSERT_EQ(memory->memoryAlloc(nullptr, 3 * MiB, &second), kOfxStatOK);
    EXPECT_NE(first, second);  // a live block is never handed out twice
    // Freeing first while second stays live lets the next 3 MiB request take first back from the
    // cache.
    ASSERT_EQ(memory->memoryFree(first), kOfxStatOK);
    void* again = nullptr;
    ASSERT_EQ(memory->memoryAlloc(nullptr, 3 * MiB, &again), kOfxStatOK);
    if (caching) {
        EXPECT_EQ(again, first);
    }
    EXPECT_EQ(memory->memoryFree(again), kOfxStatOK);
    EXPECT_EQ(memory->memoryFree(second), kOfxStatOK);
    EXPECT_EQ(memory->memoryFree(second), kOfxStatErrBadHandle);  // given back twice
    // Every block allocated above has been freed, so the host's leak record comes back empty.
    EXPECT_TRUE(host.take_leaked_memory(nullptr).empty());

    auto* images = static_cast<const OfxImageEffectSuiteV1*>(
        host.fetch_suite(kOfxImageEffectSuite, 1));
    ASSERT_NE(images, nullptr);
    OfxImageMemoryHandle block = nullptr;
    void* data = nullptr;
    ASSERT_EQ(images->imageMemoryAlloc(nullptr, 5 * MiB, &block), kOfxStatOK);
    ASSERT_EQ(images->imageMemoryLock(block, &data), kOfxStatOK);
    ASSERT_EQ(images->imageMemoryUnlock(block), kOfxStatOK);
    // Lock yields the data pointer; unlocking and freeing the handle puts the 5 MiB block back for
    // the next request of that size.
    ASSERT_EQ(images->imageMemoryFree(block), kOfxStatOK);
    void* data_again = nullptr;
    ASSERT_EQ(images->imageMemoryAlloc(nullptr, 5 * MiB, &block), kOfxStatOK);
    ASSERT_EQ(images->imageMemoryLock(block, &data_again), kOfxStatOK);
    if (caching) {
        EXPECT_EQ(data_again, data);
    }
    // Fresh or reused, image memory starts on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data_again) % 16, 0u);
    ASSERT_EQ(images->imageMemoryUnlock(block), kOfxStatOK);
    EXPECT_EQ(images->imageMemoryFree(block), kOfxStatOK);
}

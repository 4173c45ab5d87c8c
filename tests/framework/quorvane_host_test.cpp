/*
 * Exercises the host wrapper when no host application is attached. It checks the fallback answers,
 * the rule for how many worker threads are reported, and the allocator's refusal of impossible
 * sizes. It also checks the IterateCallback wrapper, which binds a member function or any
 * callable, and the default iterate, which spreads chunks over a pool. Expected thread counts come
 * from limit_thread_count, so the host and that free function are held to one rule.
 */
#include "framework/quorvane_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "framework/platform.h"

namespace {

TEST(QuorvaneHostTest, HostlessDefaults)
{
    // Without a host, time is 0, frame rate is 1, clip names are fixed, and progress reports
    // success for any arguments.
    QuorvaneHost host("label", "grouping", 1, 2, 3, "text");
    EXPECT_EQ(host.time(), 0.0);
    EXPECT_EQ(host.frame_rate(), 1.0);
    EXPECT_EQ(host.source_clip_name(), "Source");
    EXPECT_EQ(host.output_clip_name(), "Output");
    EXPECT_TRUE(host.parameters().empty());
    EXPECT_EQ(host.status_ok(), 0);
    EXPECT_EQ(host.status_out_of_memory(), 1);
    EXPECT_EQ(host.reserved_value(), 0.0);
    EXPECT_EQ(host.reserved_flag(), 0);
    EXPECT_EQ(host.progress(5, 0, 3), host.status_ok());

    // The sentinel values show that time_range writes nothing when no host supplies a range.
    double first = -7.0, last = -9.0;
    host.time_range(&first, &last);
    EXPECT_EQ(first, -7.0);
    EXPECT_EQ(last, -9.0);

    // PixelRect is initialised in x1, x2, y1, y2 order, and adjust_region must hand the region
    // back unchanged.
    PixelRect region{1, 2, 3, 4};
    host.adjust_region("Output", region, PixelRect{}, nullptr, nullptr, ClipGeometry{});
    EXPECT_EQ(region.x1, 1);
    EXPECT_EQ(region.x2, 2);
    EXPECT_EQ(region.y1, 3);
    EXPECT_EQ(region.y2, 4);
}

TEST(QuorvaneHostTest, ThreadCountRule)
{
    struct Case {
        int processors, requested, expected;
    };
    // The rule: a non-positive processor count counts as 1, and a non-positive request means all
    // processors. The result is capped by the processor count and by 1024, so {5000, -1} gives
    // 1024, {8, 100} gives 8 and {-4, 3} gives 1.
    const Case cases[] = {
        {8, 0, 8},    {8, -1, 8},      {8, 3, 3},       {8, 100, 8},     {1, 5, 1},
        {0, -1, 1},   {-4, 3, 1},      {5000, -1, 1024}, {5000, 2000, 1024},
        {5000, 7, 7}, {1024, -1, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.processors << " processors, requested "
                                          << c.requested);
        EXPECT_EQ(limit_thread_count(c.processors, c.requested), c.expected);
    }

    QuorvaneHost host;
    const int processors = available_processor_count();
    // The real processor count differs between machines, so the host is compared against the same
    // rule rather than fixed numbers, and never reports fewer than one thread.
    for (int requested : {-1, 0, 1, 2, 1000000}) {
        int count = -5;
        EXPECT_EQ(host.thread_count(&count, requested), host.status_ok());
        EXPECT_EQ(count, limit_thread_count(processors, requested));
        EXPECT_GE(count, 1);
    }
    // A null output pointer is tolerated and still reports success.
    EXPECT_EQ(host.thread_count(nullptr, 4), host.status_ok());
}

TEST(QuorvaneHostTest, AllocateGivesWholeBlocksOrNull)
{
    QuorvaneHost host;
    unsigned char* block = static_cast<unsigned char*>(host.allocate(4096));
    ASSERT_NE(block, nullptr);
    // Writing the first and last byte checks that all 4096 requested bytes are usable.
    block[0] = 1;
    block[4095] = 2;
    host.release(block);
    host.release(nullptr);

    // Sizes no block can have are refused, never truncated to something short.
    EXPECT_EQ(host.allocate(unallocatable_bytes), nullptr);
    EXPECT_EQ(host.allocate(QuorvaneHost::max_allocation_bytes + 1), nullptr);
    // A byte count that a 32-bit int would have wrapped to a small value stays large.
    const std::uint64_t wrapped = image_byte_count(70000, 70000, 20);
    EXPECT_GT(wrapped, std::uint64_t{UINT32_MAX});
}

// A pass in the shape of the imaging filters: a virtual chunk function on a base class.
class ChunkBase {
public:
    virtual ~ChunkBase() = default;
    // The base returns 99, so any case that yields 352 proves the call went through the override.
    virtual int render_chunk(int, int, int) { return 99; }
    int normalize_chunk(int index, int, int) { return 100 + index; }
    int const_chunk(int index, int count, int) const { return index * count; }
};

class ChunkDerived : public ChunkBase {
public:
    int render_chunk(int index, int count, int worker) override
    {
        return index + 10 * count + 100 * worker;
    }
};

TEST(QuorvaneHostTest, IterateCallbackCallsAnyMemberOnTheObject)
{
    ChunkDerived derived;
    ChunkBase& base = derived;
    const ChunkDerived& constant = derived;
    struct Case {
        const char* what;
        IterateCallback callback;
        int expected;  // for (2, 5, 3)
    };
    // For (2, 5, 3) the override gives 2 + 10·5 + 100·3 = 352, normalize_chunk gives 100 + 2 =
    // 102, and const_chunk gives 2·5 = 10. The const case shows a const object binds to a const
    // member.
    const Case cases[] = {
        {"virtual through base pointer", IterateCallback(base, &ChunkBase::render_chunk), 352},
        {"virtual named on derived", IterateCallback(derived, &ChunkDerived::render_chunk), 352},
        {"plain base member on derived", IterateCallback(derived, &ChunkBase::normalize_chunk),
         102},
        {"const member", IterateCallback(constant, &ChunkBase::const_chunk), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(static_cast<bool>(c.callback));
        EXPECT_EQ(c.callback(2, 5, 3), c.expected);
    }

    int calls = 0;
    auto counting = [&calls](int index, int count, int worker) {
        ++calls;
        return index - count - worker;
    };
    // of wraps any callable: 2 - 5 - 3 = -6, and the counter shows it ran exactly once.
    const IterateCallback wrapped = IterateCallback::of(counting);
    EXPECT_EQ(wrapped(2, 5, 3), -6);
    EXPECT_EQ(calls, 1);

    // An empty callback converts to false and returns 0 when called, the same value as status_ok.
    const IterateCallback empty;
    EXPECT_FALSE(static_cast<bool>(empty));
    EXPECT_EQ(empty(0, 1, 0), 0);
}

TEST(QuorvaneHostTest, DefaultIterateRunsEveryChunkOnceOnThePool)
{
    QuorvaneHost host;
    constexpr int chunks = 500;
    // One atomic counter per chunk catches both skipped and repeated chunks, even when pool
    // threads run them at once.
    std::vector<std::atomic<int>> runs(chunks);
    std::atomic<int> wrong_count{0};
    auto chunk = [&](int index, int count, int) {
        if (count != chunks)
            wrong_count.fetch_add(1);
        runs[index].fetch_add(1);
        return 0;
    };
    EXPECT_EQ(host.iterate(chunks, IterateCallback::of(chunk)), host.status_ok());
    for (int i = 0; i < chunks; ++i)
        EXPECT_EQ(runs[i].load(), 1) << "chunk " << i;
    EXPECT_EQ(wrong_count.load(), 0);

    // Failures come back through the default iterate too.
    auto failing = [](int index, int, int) { return index == 3 ? 7 : 0; };
    // Only chunk 3 fails, and its code 7 reaches the caller unchanged. Zero chunks gives success
    // with nothing run.
    EXPECT_EQ(host.iterate(10, IterateCallback::of(failing)), 7);
    EXPECT_EQ(host.iterate(0, IterateCallback::of(failing)), host.status_ok());
}

}  // namespace

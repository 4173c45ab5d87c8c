// HostBuffer: the one owner of host memory. Sizes that cannot be asked for never reach the host,
// a refusal gives an empty buffer, and every block goes back exactly once on every path.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "imaging/host_buffer.h"
#include "tests/common/fake_host.h"

namespace {

TEST(HostBuffer, TakesExactlyTheBytesAskedForAndGivesThemBack)
{
    FakeHost host;
    {
        HostBuffer<double> sums(host, 7);
        ASSERT_TRUE(sums);
        EXPECT_EQ(sums.size(), 7);
        EXPECT_EQ(host.outstanding_bytes(), 7u * sizeof(double));
        sums[6] = 2.5;
        EXPECT_EQ(sums.data()[6], 2.5);

        HostBuffer<double> moved(std::move(sums));
        EXPECT_FALSE(sums);
        EXPECT_EQ(sums.data(), nullptr);
        EXPECT_EQ(moved.size(), 7);

        HostBuffer<double> other(host, 3);
        other = std::move(moved);  // other's own block goes back first
        EXPECT_EQ(host.outstanding_allocations(), 1);
        EXPECT_EQ(other.size(), 7);
        other.reset();
        EXPECT_FALSE(other);
        EXPECT_EQ(host.outstanding_allocations(), 0);
    }
    EXPECT_EQ(host.outstanding_allocations(), 0);
    EXPECT_EQ(host.unknown_releases(), 0);
}

TEST(HostBuffer, SizesThatCannotBeAskedForNeverReachTheHost)
{
    struct Case {
        const char* what;
        std::int64_t count;
    };
    // 2^61 doubles are 2^64 bytes: the product would wrap to 0 in 64 bits.
    const Case cases[] = {{"none", 0},
                          {"negative", -5},
                          {"bytes beyond any block", std::int64_t(1) << 61},
                          {"the largest count", INT64_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        HostBuffer<double> buffer(host, c.count);
        EXPECT_FALSE(buffer);
        EXPECT_EQ(buffer.size(), 0);
        EXPECT_EQ(host.allocation_calls(), 0);
    }
}

TEST(HostBuffer, ARefusedBlockGivesAnEmptyBufferAndNothingToRelease)
{
    FakeHost host;
    host.fail_allocation(1);
    {
        HostBuffer<float> table(host, 32768);
        EXPECT_FALSE(table);
        EXPECT_EQ(table.size(), 0);
    }
    EXPECT_EQ(host.failed_allocations(), 1);
    EXPECT_EQ(host.outstanding_allocations(), 0);
    EXPECT_EQ(host.unknown_releases(), 0);
}

TEST(HostBuffer, ReleasesOnAnExceptionPassingThrough)
{
    FakeHost host;
    try {
        HostBuffer<int> index(host, 100);
        ASSERT_TRUE(index);
        throw std::runtime_error("a failure above the pass");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(host.outstanding_allocations(), 0);
}

TEST(HostBuffer, HoldsOwnersThatTakeTheirBlocksLater)
{
    // A table of blocks taken as they are needed: the elements start empty and every block a
    // slot took goes back with the table, after the elements' own blocks.
    FakeHost host;
    {
        HostBuffer<HostBuffer<unsigned char>> slots(host, 4);
        ASSERT_TRUE(slots);
        for (std::int64_t k = 0; k < slots.size(); ++k)
            EXPECT_FALSE(slots[k]);
        slots[1] = HostBuffer<unsigned char>(host, 64);
        slots[3] = HostBuffer<unsigned char>(host, 16);
        EXPECT_EQ(host.outstanding_allocations(), 3);
        EXPECT_EQ(host.outstanding_bytes(), 4 * sizeof(HostBuffer<unsigned char>) + 80);
    }
    EXPECT_EQ(host.outstanding_allocations(), 0);
    EXPECT_EQ(host.unknown_releases(), 0);
}

}  // namespace

#include "imaging/pixel_dispatch.h"

#include <type_traits>

#include <gtest/gtest.h>

TEST(PixelDispatch, EachHandledDepthGetsItsPixelType)
{
    const auto body = [](auto tag) {
        using Pixel = typename decltype(tag)::type;
        if (std::is_same<Pixel, Pixel8>::value)
            return 108;
        if (std::is_same<Pixel, Pixel16>::value)
            return 116;
        if (std::is_same<Pixel, PixelFloat>::value)
            return 132;
        return -1;
    };
    EXPECT_EQ(dispatch_depth(8, body), 108);
    EXPECT_EQ(dispatch_depth(16, body), 116);
    EXPECT_EQ(dispatch_depth(32, body), 132);
}

TEST(PixelDispatch, OtherDepthsRenderNothing)
{
    int calls = 0;
    const auto body = [&](auto) {
        ++calls;
        return 99;
    };
    for (int bits : {0, 1, 12, 24, 64, -8}) {
        SCOPED_TRACE(bits);
        EXPECT_FALSE(is_handled_depth(bits));
        EXPECT_EQ(dispatch_depth(bits, body), status_depth_not_handled);
        EXPECT_EQ(dispatch_depth(bits, body, 7), 7);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(status_depth_not_handled, 0);
}

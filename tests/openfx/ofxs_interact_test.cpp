// Overlay actions reach the interact written on the support layer.

#include "tests/openfx/support_fixture.h"

namespace {

using namespace supporttest;

TEST_F(SupportLayerTest, OverlayDrawsAndDragsItsPoint)
{
    start();
    testhost::Instance& instance = create();
    testhost::Overlay* overlay = instance.overlay(128, 128);
    ASSERT_NE(overlay, nullptr);
    overlay->set_view({0.0, 0.0, 1920.0, 1080.0});

    EXPECT_EQ(overlay->draw(), kOfxStatOK);
    EXPECT_GT(overlay->drawn_pixel_count(), 0);

    // A press far from the point is not taken; one on it starts a drag.
    EXPECT_EQ(overlay->pen_down({0.0, 0.0}), kOfxStatReplyDefault);
    EXPECT_EQ(overlay->pen_up({0.0, 0.0}), kOfxStatReplyDefault);
    EXPECT_EQ(overlay->pen_down({960.0, 540.0}, 0.75), kOfxStatOK);
    // 15 x 8.4375 canonical units per viewport pixel; viewport rows count from the top.
    EXPECT_TRUE(reported(*host_, "penDown 960 540 at 64 63 pressure 0.75"));
    const int redraws = overlay->redraw_requests();
    EXPECT_EQ(overlay->pen_motion({1000.0, 600.0}), kOfxStatOK);
    EXPECT_EQ(instance.value(fixture::kCenter).numbers, (std::vector<double>{1000.0, 600.0}));
    EXPECT_GT(overlay->redraw_requests(), redraws);  // ImageEffect::redrawOverlays reached it
    EXPECT_EQ(overlay->pen_up({1000.0, 600.0}), kOfxStatOK);

    // Keys and focus are left to the host.
    EXPECT_EQ(overlay->key_down(0x61, "a"), kOfxStatReplyDefault);
    EXPECT_TRUE(reported(*host_, "keyDown 97 a"));
    EXPECT_EQ(overlay->key_up(0x61, "a"), kOfxStatReplyDefault);
    EXPECT_EQ(overlay->gain_focus(), kOfxStatReplyDefault);
    EXPECT_EQ(overlay->lose_focus(), kOfxStatReplyDefault);
}

TEST_F(SupportLayerTest, OverlayExceptionsAllBecomeAFailure)
{
    start();
    testhost::Instance& instance = create();
    testhost::Overlay* overlay = instance.overlay(64, 64);
    ASSERT_NE(overlay, nullptr);
    // Unlike the effect entry, the interact entry has no finer mapping: out of memory and a
    // suite status both reach the host as a plain failure.
    for (int key : {fixture::kKeyThrowMemory, fixture::kKeyThrowSuite}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(overlay->key_down(key, ""), kOfxStatFailed);
    }
    // The interact is still there and working.
    EXPECT_EQ(overlay->draw(), kOfxStatOK);
    instance.clear_diagnostics();
}

}  // namespace

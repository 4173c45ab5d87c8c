/*
 * Checks that request_whole_source replaces the asked region with the whole source rectangle only
 * for the clip whose name matches the host's source clip name exactly, and otherwise leaves the
 * region as it was. A subclassed host shows that the match follows source_clip_name() rather than
 * a fixed "Source".
 */
#include "framework/whole_source_region.h"

#include <gtest/gtest.h>

namespace {

// A host whose source clip carries another name, as a binding may give it.
class RenamedSourceHost : public QuorvaneHost {
public:
    // With this name, "Source" becomes an ordinary clip and only "Plate" gets the whole source.
    std::string source_clip_name() override { return "Plate"; }
};

TEST(WholeSourceRegion, TheSourceClipAsksForTheWholeSourceAndOtherClipsKeepTheirRegion)
{
    QuorvaneHost host;
    const PixelRect source{-3, 640, 0, 480};
    const PixelRect asked{10, 30, 5, 20};
    struct Case {
        const char* clip;
        bool whole;
    } cases[] = {{"Source", true}, {"Output", false}, {"alternative layer", false},
                 {"Sourc", false}, {"Source ", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        // Reset on every case so that one case's change cannot carry into the next.
        PixelRect region = asked;
        request_whole_source(host, c.clip, region, source);
        const PixelRect expected = c.whole ? source : asked;
        EXPECT_EQ(region.x1, expected.x1);
        EXPECT_EQ(region.x2, expected.x2);
        EXPECT_EQ(region.y1, expected.y1);
        EXPECT_EQ(region.y2, expected.y2);
    }

    RenamedSourceHost renamed;
    PixelRect region = asked;
    request_whole_source(renamed, "Source", region, source);
    EXPECT_EQ(region.x2, asked.x2);
    // The region is not reset here, because the "Source" call above left it as asked.
    request_whole_source(renamed, "Plate", region, source);
    EXPECT_EQ(region.x2, source.x2);
}

}  // namespace

// The describe walk through the test host: pages and their layout, groups, ranges and slider
// increments per host, clips.

#include <cfloat>
#include <cmath>

#include "tests/framework/ofx/binding_fixture.h"

using namespace binding_test;

namespace {

const char* const filter = "OfxImageEffectContextFilter";
// The effect's label. It names the first page, and later pages append " Page N" to it.
const char* const label = "QV Binding Test";
// The child entry that the layout puts after each full column.
const std::string skip_column = "OfxParamPageSkipColumn";

// The entries of the test effect that the walk counts, in list order ("excluded" is skipped):
// group ends are "", layers start with "@" (both take a row but are no page children).
const std::vector<std::string>& counted_entries()
{
    // Built once, on the first call. 60 entries: 20 head entries, three ranges of seven, the
    // selection group end, seven channel entries, six bias entries and five tail entries.
    static const std::vector<std::string> entries = [] {
        std::vector<std::string> e = {"show", "origin", "failure", "status", "chunks",
                                      "failing chunk", "work blocks", "report", "mark origin",
                                      "adjust region", "unbounded", "blend mode",
                                      "light color group", "low color", "high color",
                                      "color balance", "", "selection group", "selection enable",
                                      "@selection layer"};
        for (const char* range : {"lightness", "hue", "saturation"}) {
            const std::string key = range;
            for (const char* field : {" group", " start", " end", " climax", " soften", " offset"})
                e.push_back(key + field);
            e.push_back("");
        }
        // Closes the selection group after the three range group ends.
        e.push_back("");
        for (const char* name : {"channel group", "channel enable", "channel red",
                                 "channel green", "channel blue", "channel alpha", ""})
            e.push_back(name);
        for (const char* name : {"bias group", "bias enable", "bias hue", "bias saturation",
                                 "bias lightness", ""})
            e.push_back(name);
        for (const char* name : {"@extra layer", "outside color", "antialias",
                                 "outside x assume", "outside y assume"})
            e.push_back(name);
        return e;
    }();
    return entries;
}

// Page children as the layout rule gives them: `rows` counted entries per column, a skip-column
// marker after each full column, a new page after `columns` columns while pages remain; what
// does not fit stays on the last page without markers.
std::vector<std::vector<std::string>> expected_pages(int rows, int columns, int max_pages)
{
    // Starts with one page. row and column hold the position of the next entry.
    std::vector<std::vector<std::string>> pages(1);
    int row = 1, column = 1;
    bool overflow = false;
    for (const std::string& entry : counted_entries()) {
        // Group ends and layers take a row but add no child.
        if (!entry.empty() && entry[0] != '@')
            pages.back().push_back(entry);
        // Once the layout overflows, entries just append to the last page. Otherwise a column ends
        // after its rows-th entry; with rows 7, that is after entries 7, 14, 21 and so on.
        if (overflow || ++row <= rows)
            continue;
        // The marker is added before the page limit is checked, so the last page's final full
        // column still gets one before the overflow entries follow it.
        pages.back().push_back(skip_column);
        row = 1;
        if (++column <= columns)
            continue;
        // At the limit no new page opens. With max 2 pages, rows 10 and columns 2, entries 41 to
        // 60 land on page 2 after its second marker.
        if (static_cast<int>(pages.size()) >= max_pages) {
            overflow = true;
            continue;
        }
        // A new page also opens after the very last entry if it completes a page. So rows 10 and
        // columns 2 fill three pages of 20 with the 60 entries and leave a fourth page empty.
        pages.emplace_back();
        column = 1;
    }
    return pages;
}

// Index 0 gives the label itself; index 1 gives the label plus " Page 2".
std::string page_name(std::size_t index)
{
    return index == 0 ? std::string(label) : std::string(label) + " Page " + std::to_string(index + 1);
}

}  // namespace

TEST(DescribeWalk, CountsEveryEntryButTheExcludedOne)
{
    // The fixture above is what the layout tests rely on.
    LoadedPlugin loaded;
    const testhost::ContextDescription& d = loaded.plugin().describe_in_context(filter);
    // The excluded entry is not described at all.
    EXPECT_EQ(d.param("excluded"), nullptr);
    EXPECT_EQ(counted_entries().size(), 60u);
    for (const std::string& entry : counted_entries()) {
        if (entry.empty())
            continue;
        // Layers are checked as clips, under the name without its "@".
        if (entry[0] == '@')
            EXPECT_NE(d.clip(entry.substr(1)), nullptr) << entry;
        else
            EXPECT_NE(d.param(entry), nullptr) << entry;
    }
}

TEST(DescribeWalk, LaysEntriesOutOnPagesByRowsColumnsAndPageLimit)
{
    struct Case {
        const char* what;
        int max_pages, rows, columns;
    };
    // With rows 7 and columns 2, a page holds 14 entries, so 60 entries fill four pages and put
    // four on a fifth. With one row and four columns, page 3 overflows after entry 12 and takes
    // the other 48.
    const Case cases[] = {
        {"longer than one page, last page part filled", 10, 7, 2},
        {"exactly fills three pages: the fourth is defined and empty", 10, 10, 2},
        {"one page holds everything", 10, 40, 2},
        {"page limit reached: the rest stays on the last page", 2, 10, 2},
        {"one page allowed", 1, 5, 3},
        {"one row per column", 3, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testhost::HostProfile profile = testhost::HostProfile::generic();
        // The host's page grid and limit are set in the profile before the plugin loads.
        profile.max_pages = c.max_pages;
        profile.page_rows = c.rows;
        profile.page_columns = c.columns;
        LoadedPlugin loaded(profile);
        const testhost::ContextDescription& d = loaded.plugin().describe_in_context(filter);

        const auto expected = expected_pages(c.rows, c.columns, c.max_pages);
        // ASSERT, because the loop below indexes the host's pages by the expected count.
        ASSERT_EQ(d.page_order.size(), expected.size());
        // The host never receives more pages than its limit.
        EXPECT_LE(static_cast<int>(d.page_order.size()), c.max_pages);
        for (std::size_t p = 0; p < expected.size(); ++p) {
            SCOPED_TRACE(p);
            EXPECT_EQ(d.page_order[p], page_name(p));
            const testhost::ParamDescription* page = d.param(page_name(p));
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->type, "OfxParamTypePage");
            // Children are the counted entries plus the skip-column markers, in layout order.
            EXPECT_EQ(page->children, expected[p]);
        }
        // On pages, groups are label rows and nothing has a parent.
        const testhost::ParamDescription* group = d.param("lightness group");
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->type, "OfxParamTypeString");
        EXPECT_EQ(group->properties.get_string("OfxParamPropStringMode"), "OfxParamStringIsLabel");
        EXPECT_EQ(group->label, "-> Lightness...");
        EXPECT_EQ(d.param("lightness start")->parent, "");
    }
}

TEST(DescribeWalk, HostsWithoutUsablePagesGetNestedGroups)
{
    struct Case {
        const char* what;
        testhost::HostProfile profile;
    };
    // Each of these profiles differs from the generic one in a single page setting, and each falls
    // back to nested groups.
    testhost::HostProfile no_pages = testhost::HostProfile::generic();
    no_pages.max_pages = 0;
    testhost::HostProfile unlimited = testhost::HostProfile::generic();
    unlimited.max_pages = -1;
    testhost::HostProfile no_rows = testhost::HostProfile::generic();
    no_rows.page_rows = 0;
    testhost::HostProfile negative_rows = testhost::HostProfile::generic();
    negative_rows.page_rows = -4;
    testhost::HostProfile negative_columns = testhost::HostProfile::generic();
    negative_columns.page_columns = -1;
    const Case cases[] = {
        {"Fusion, whatever its page counts", testhost::HostProfile::fusion()},
        {"Nuke (no page grid)", testhost::HostProfile::nuke()},
        {"page count 0", no_pages},
        {"page count -1", unlimited},
        {"row count 0", no_rows},
        {"row count negative", negative_rows},
        {"column count negative", negative_columns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedPlugin loaded(c.profile);
        const testhost::ContextDescription& d = loaded.plugin().describe_in_context(filter);
        // No pages at all, not even the one named by the label.
        EXPECT_TRUE(d.page_order.empty());
        EXPECT_EQ(d.param(label), nullptr);
        const testhost::ParamDescription* group = d.param("lightness group");
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->type, "OfxParamTypeGroup");
        // The lightness group nests in the selection group, which is itself top level.
        EXPECT_EQ(group->parent, "selection group");
        EXPECT_EQ(d.param("selection group")->parent, "");
        EXPECT_EQ(d.param("lightness start")->parent, "lightness group");
        // A group end closes the innermost group only.
        EXPECT_EQ(d.param("hue start")->parent, "hue group");
        EXPECT_EQ(d.param("hue group")->parent, "selection group");
        EXPECT_EQ(d.param("channel red")->parent, "channel group");
        // After the selection, channel and bias group ends, later entries are top level again.
        EXPECT_EQ(d.param("outside color")->parent, "");
        EXPECT_EQ(d.param("show")->parent, "");
    }
}

TEST(DescribeWalk, RangesAndIncrementsFollowTheHost)
{
    // One double parameter's ranges as the definition gives them, and the increment expected on
    // hosts for which the effect sets one.
    struct Param {
        const char* name;
        double display_min, display_max, min, max;  // as the definition gives them
        double increment;                           // on the hosts that get one
    };
    const Param params[] = {
        {"lightness start", 0, 255, -DBL_MAX, DBL_MAX, 1.0},
        {"lightness soften", 0, 3, 0, DBL_MAX, 0.01},
        {"color balance", -1, 1, -1, 1, 0.005},
        {"lightness offset", 0, 360, -DBL_MAX, DBL_MAX, 1.0},
        {"channel red", 0, 1, 0, DBL_MAX, 0.005},
        // Both ranges over every finite double: the span is not finite, the increment stays so.
        {"unbounded", -DBL_MAX, DBL_MAX, -DBL_MAX, DBL_MAX, 1e-7},
    };
    // hard_range_shown means the reported display range equals the hard range; increment_set means
    // the effect sets an increment for that host.
    struct Host {
        const char* what;
        testhost::HostProfile profile;
        bool hard_range_shown, increment_set;
    };
    // Only Toxik shows the hard range; only Toxik and Assimilator receive increments.
    const Host hosts[] = {
        {"generic", testhost::HostProfile::generic(), false, false},
        {"Nuke", testhost::HostProfile::nuke(), false, false},
        {"Fusion", testhost::HostProfile::fusion(), false, false},
        {"Autodesk Toxik", testhost::HostProfile::toxik(), true, true},
        {"Assimilator", testhost::HostProfile::assimilator(), false, true},
    };
    // The increment a host reports when the effect sets none. 0.0 marks it as not yet read.
    double generic_increment = 0.0;
    for (const Host& h : hosts) {
        SCOPED_TRACE(h.what);
        LoadedPlugin loaded(h.profile);
        const testhost::ContextDescription& d = loaded.plugin().describe_in_context(filter);
        // Read once, from the first host without a set increment (generic), so every later host
        // without one must report that same value.
        if (!h.increment_set && generic_increment == 0.0)
            generic_increment = d.param("lightness start")->increment;
        for (const Param& p : params) {
            SCOPED_TRACE(p.name);
            const testhost::ParamDescription* param = d.param(p.name);
            ASSERT_NE(param, nullptr);
            ASSERT_EQ(param->min.size(), 1u);
            EXPECT_EQ(param->min[0], p.min);
            EXPECT_EQ(param->max[0], p.max);
            EXPECT_EQ(param->display_min[0], h.hard_range_shown ? p.min : p.display_min);
            EXPECT_EQ(param->display_max[0], h.hard_range_shown ? p.max : p.display_max);
            // Finite even for "unbounded", whose display span DBL_MAX - (-DBL_MAX) overflows to
            // infinity.
            EXPECT_TRUE(std::isfinite(param->increment));
            if (h.increment_set)
                EXPECT_DOUBLE_EQ(param->increment, p.increment);
            else
                EXPECT_EQ(param->increment, generic_increment);  // the host's own default
        }
        // The angle type of the lightness offset is kept on every host.
        EXPECT_EQ(d.param("lightness offset")->double_type, "OfxParamDoubleTypeAngle");
    }
}

TEST(DescribeWalk, SliderIncrementSeriesOnAssimilator)
{
    // The increment depends only on the display span; the fixture's spans cover the series'
    // turning points (a 5 x 10^k value must give fewer than 500 steps).
    LoadedPlugin loaded(testhost::HostProfile::assimilator());
    const testhost::ContextDescription& d = loaded.plugin().describe_in_context(filter);
    EXPECT_DOUBLE_EQ(d.param("color balance")->increment, 0.005);   // span 2: 400 steps
    EXPECT_DOUBLE_EQ(d.param("lightness soften")->increment, 0.01); // span 3: 0.005 gives 600
    EXPECT_DOUBLE_EQ(d.param("lightness start")->increment, 1.0);   // span 255: 0.5 gives 510
}

TEST(DescribeWalk, DefinesEachTypeWithItsDefaultsAndFlags)
{
    LoadedPlugin loaded;
    const testhost::ContextDescription& d = loaded.plugin().describe_in_context(filter);

    const testhost::ParamDescription* show = d.param("show");
    EXPECT_EQ(show->type, "OfxParamTypeChoice");
    EXPECT_EQ(show->default_numbers, std::vector<double>{0});  // first option
    EXPECT_EQ(show->options,
              (std::vector<std::string>{"normal", "selected footage", "selection only"}));
    // Choice defaults are option indices: 22 is the last blend mode, and 2 is the third outside
    // option, "repeated image".
    EXPECT_EQ(d.param("blend mode")->default_numbers, std::vector<double>{22});
    EXPECT_EQ(d.param("outside x assume")->default_numbers, std::vector<double>{2});

    const testhost::ParamDescription* origin = d.param("origin");
    EXPECT_EQ(origin->type, "OfxParamTypeDouble2D");
    // A normalised absolute 2D position, centred by default at 0.5, 0.5.
    EXPECT_EQ(origin->double_type, "OfxParamDoubleTypeNormalisedXYAbsolute");
    EXPECT_EQ(origin->default_numbers, (std::vector<double>{0.5, 0.5}));

    EXPECT_EQ(d.param("low color")->type, "OfxParamTypeRGB");
    EXPECT_EQ(d.param("low color")->default_numbers, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(d.param("outside color")->type, "OfxParamTypeRGBA");
    // Unlike the RGB colours, the outside colour carries alpha, so it has four defaults.
    EXPECT_EQ(d.param("outside color")->default_numbers,
              (std::vector<double>{0.25, 0.5, 0.75, 1.0}));

    const testhost::ParamDescription* antialias = d.param("antialias");
    EXPECT_EQ(antialias->type, "OfxParamTypeInteger");
    EXPECT_EQ(antialias->default_numbers, std::vector<double>{1});
    EXPECT_EQ(antialias->display_min, std::vector<double>{1});
    EXPECT_EQ(antialias->display_max, std::vector<double>{5});
    // The hard maximum of 20 lies beyond the display range of 1 to 5.
    EXPECT_EQ(antialias->max, std::vector<double>{20});

    EXPECT_EQ(d.param("selection enable")->type, "OfxParamTypeBoolean");
    EXPECT_EQ(d.param("selection enable")->label, "enable");
    EXPECT_EQ(d.param("adjust region")->hint,
              "Moves the output region and widens the source region.");
    // "unbounded" is described disabled and not animating, unlike the block entries, which keep
    // the base flags that color balance shows.
    EXPECT_FALSE(d.param("unbounded")->enabled);
    EXPECT_FALSE(d.param("unbounded")->animates);
    EXPECT_TRUE(d.param("color balance")->enabled);
    EXPECT_TRUE(d.param("color balance")->animates);
}

TEST(DescribeWalk, DefinesSourceOutputAndLayerClips)
{
    LoadedPlugin loaded;
    const testhost::ContextDescription& d = loaded.plugin().describe_in_context(filter);
    // Source and Output come first, followed by the two layer clips.
    ASSERT_EQ(d.clips.size(), 4u);
    EXPECT_EQ(d.clips[0].name, "Source");
    EXPECT_EQ(d.clips[1].name, "Output");
    for (const testhost::ClipDescription& clip : d.clips) {
        SCOPED_TRACE(clip.name);
        EXPECT_EQ(clip.components, std::vector<std::string>{"OfxImageComponentRGBA"});
        EXPECT_FALSE(clip.is_mask);
        EXPECT_FALSE(clip.supports_tiles);
        EXPECT_FALSE(clip.temporal_access);
        // Only the layer clips are optional.
        EXPECT_EQ(clip.optional, clip.name != "Source" && clip.name != "Output");
    }
    EXPECT_EQ(d.clip("selection layer")->label, "selection layer");
    // An empty label sets no clip labels: the host keeps its own (none, or the name).
    const std::string extra_label = d.clip("extra layer")->label;
    EXPECT_TRUE(extra_label.empty() || extra_label == "extra layer") << extra_label;
}

TEST(DescribeWalk, GeneralContextDescribesTheSame)
{
    LoadedPlugin loaded;
    const testhost::ContextDescription& f = loaded.plugin().describe_in_context(filter);
    const testhost::ContextDescription& g =
        loaded.plugin().describe_in_context("OfxImageEffectContextGeneral");
    // The filter and general contexts describe the same parameter names, in the same order.
    ASSERT_EQ(f.params.size(), g.params.size());
    for (std::size_t i = 0; i < f.params.size(); ++i)
        EXPECT_EQ(f.params[i].name, g.params[i].name);
    // The page layout is also the same in both contexts.
    EXPECT_EQ(f.page_order, g.page_order);
}

// The libbloom_fx bundle end to end through the test host's C entry points: what it describes and
// the enabled-state rule.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/common/plugin_end_to_end.h"

namespace {

constexpr const char* filter_context = kOfxImageEffectContextFilter;

const end_to_end::PluginFacts highlight = {QV_PLUGIN_BUNDLE, "QV Highlight",
                                           "org.quorvane.openFX.Highlight", "selection layer",
                                           false,  // no point, no handle
                                           "highlight_ofx.log"};

// The 45 entries less the six group ends (which never reach the host) and the layer (a clip), in
// list order.
const std::vector<std::string>& host_parameter_names()
{
    static const std::vector<std::string> names = {
        "show", "radius", "amount", "gamma", "streak count", "angle", "blend mode",
        "selection group", "selection enable", "lightness group", "lightness start",
        "lightness end", "lightness climax", "lightness soften", "lightness offset", "hue group",
        "hue start", "hue end", "hue climax", "hue soften", "hue offset", "saturation group",
        "saturation start", "saturation end", "saturation climax", "saturation soften",
        "saturation offset", "channel group", "channel enable", "channel red", "channel green",
        "channel blue", "channel alpha", "bias group", "bias enable", "bias hue",
        "bias saturation", "bias lightness"};
    return names;
}

// ---- describing ----

TEST(HighlightPlugin, DescribesItsIdentityClipsAndFortyFiveDefinitionsInOrder)
{
    LoadedBundle loaded(highlight.bundle);
    EXPECT_TRUE(end_to_end::describes_identity(loaded.plugin(), highlight));

    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);

    // On a host that lays parameters out on pages the six group headings are label rows.
    std::vector<std::string> names;
    int values = 0;
    int headings = 0;
    for (const testhost::ParamDescription& p : context.params) {
        if (p.type == kOfxParamTypePage)
            continue;
        names.push_back(p.name);
        if (p.type == kOfxParamTypeString)
            ++headings;
        else
            ++values;
    }
    EXPECT_EQ(names, host_parameter_names());
    EXPECT_EQ(values, 32);
    EXPECT_EQ(headings, 6);

    const double MAX = end_to_end::largest_double;
    end_to_end::expect_numbers(context, {
        {"radius", 20.0, 0.0, 150.0, 0.0, MAX},
        {"amount", 4.0, 0.0, 10.0, 0.0, MAX},
        {"gamma", 1.0, 0.0, 3.0, 0.0, MAX},
        {"streak count", 7.0, 1.0, 20.0, 1.0, 100.0, kOfxParamTypeInteger},
        {"angle", 0.0, 0.0, 360.0, -MAX, MAX},
        // The selection as the highlight bloom has it: starting at lightness 200, offsets shown
        // over 0..255.
        {"lightness start", 200.0, 0.0, 255.0, -MAX, MAX},
        {"lightness offset", 0.0, 0.0, 255.0, -MAX, MAX},
        {"hue offset", 0.0, 0.0, 255.0, -MAX, MAX},
        {"saturation end", 255.0, 0.0, 255.0, -MAX, MAX},
        {"channel red", 1.0, 0.0, 1.0, 0.0, MAX},
        {"bias lightness", 0.0, -1.0, 1.0, -1.0, 1.0},
    });
    EXPECT_EQ(context.param("angle")->double_type, kOfxParamDoubleTypeAngle);
    // Choices reach the host 0-based: "show" at "normal", "blend mode" at "screen".
    EXPECT_EQ(context.param("show")->options,
              (std::vector<std::string>{"normal", "selected footage", "selection only"}));
    EXPECT_EQ(context.param("show")->default_numbers, std::vector<double>{0.0});
    ASSERT_EQ(context.param("blend mode")->options.size(), 23u);
    EXPECT_EQ(context.param("blend mode")->options[2], "screen");
    EXPECT_EQ(context.param("blend mode")->default_numbers, std::vector<double>{2.0});
    EXPECT_EQ(context.param("selection enable")->default_numbers, std::vector<double>{1.0});
    EXPECT_EQ(context.param("channel enable")->default_numbers, std::vector<double>{0.0});
    EXPECT_EQ(context.param("bias enable")->default_numbers, std::vector<double>{0.0});
    EXPECT_EQ(context.param("selection enable")->label, "enable");
    EXPECT_EQ(context.param("channel group")->label, "-> Channel Control...");
}

TEST(HighlightPlugin, GroupsNestAsListedOnAHostWithoutPages)
{
    LoadedBundle loaded(highlight.bundle, 2, testhost::HostProfile::fusion());
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    int groups = 0;
    for (const testhost::ParamDescription& p : context.params)
        groups += p.type == kOfxParamTypeGroup ? 1 : 0;
    EXPECT_EQ(groups, 6);
    struct Nesting {
        const char* name;
        const char* parent;
    } nesting[] = {
        {"angle", ""},
        {"selection enable", "selection group"},
        {"lightness group", "selection group"},
        {"lightness offset", "lightness group"},
        {"hue soften", "hue group"},
        {"saturation group", "selection group"},
        {"channel group", ""},
        {"channel alpha", "channel group"},
        {"bias group", ""},
        {"bias lightness", "bias group"},
    };
    for (const Nesting& n : nesting) {
        const testhost::ParamDescription* p = context.param(n.name);
        ASSERT_NE(p, nullptr) << n.name;
        EXPECT_EQ(p->parent, n.parent) << n.name;
    }
}

// ---- enabled states ----

TEST(HighlightPlugin, EnabledStatesFollowShowAndTheEnableCheckboxes)
{
    LoadedBundle loaded(highlight.bundle);
    auto instance = loaded.instance(16, 16);
    auto enabled = [&](const char* name) {
        return instance->param_properties(name)->get_int(kOfxParamPropEnabled) != 0;
    };
    const char* const normal_only[] = {"radius", "amount", "gamma", "streak count", "blend mode",
                                       "channel enable", "bias enable"};
    const char* const channel_values[] = {"channel red", "channel green", "channel blue",
                                          "channel alpha"};
    const char* const bias_values[] = {"bias hue", "bias saturation", "bias lightness"};
    const char* const selection_values[] = {
        "lightness start", "lightness end", "lightness climax", "lightness soften",
        "lightness offset", "hue start", "hue end", "hue climax", "hue soften", "hue offset",
        "saturation start", "saturation end", "saturation climax", "saturation soften",
        "saturation offset"};

    // A new instance, before its first change: everything enabled, the channel and bias values
    // too although their checkboxes are off.
    for (const char* name : channel_values)
        EXPECT_TRUE(enabled(name)) << name;
    for (const char* name : bias_values)
        EXPECT_TRUE(enabled(name)) << name;

    struct State {
        const char* name;
        double show;  // 0-based, as the host stores it
        bool channel, bias, selection;
    };
    const State states[] = {
        {"normal, both blocks off", 0, false, false, true},
        {"normal, channel on", 0, true, false, true},
        {"normal, bias on, selection off", 0, false, true, false},
        {"selected footage, everything on", 1, true, true, true},
        {"selection only, selection off", 2, true, true, false},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        set_number(*instance, "channel enable", s.channel);
        set_number(*instance, "bias enable", s.bias);
        set_number(*instance, "selection enable", s.selection);
        set_number(*instance, "show", s.show);
        const bool normal = s.show == 0;
        for (const char* name : normal_only)
            EXPECT_EQ(enabled(name), normal) << name;
        for (const char* name : channel_values)
            EXPECT_EQ(enabled(name), normal && s.channel) << name;
        for (const char* name : bias_values)
            EXPECT_EQ(enabled(name), normal && s.bias) << name;
        for (const char* name : selection_values)
            EXPECT_EQ(enabled(name), s.selection) << name;
        // Never switched.
        for (const char* name : {"show", "angle", "selection enable"})
            EXPECT_TRUE(enabled(name)) << name;
    }
}

TEST(HighlightPlugin, QvhostDescribesTheBundle)
{
    EXPECT_TRUE(end_to_end::qvhost_describes(QVHOST_EXE, highlight, host_parameter_names()));
}

}  // namespace

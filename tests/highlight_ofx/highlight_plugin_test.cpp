// The libbloom_fx bundle end to end through the test host's C entry points: what it describes and
// the enabled-state rule.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "ofxImageEffect.h"

namespace {

using testhost::ParamValue;

constexpr const char* filter_context = kOfxImageEffectContextFilter;

// One test host with the bundle loaded; `threads` workers.
class Loaded {
public:
    explicit Loaded(unsigned threads = 4)
        : host_(testhost::HostProfile::generic(), threads), binary_(host_.load(QV_HIGHLIGHT_BUNDLE))
    {
    }
    testhost::Plugin& plugin() { return binary_->plugin(0); }
    std::unique_ptr<testhost::Instance> instance(int width, int height)
    {
        testhost::InstanceSettings settings;
        settings.project_size = {double(width), double(height)};
        settings.project_extent = settings.project_size;
        return plugin().create_instance(filter_context, settings);
    }

private:
    testhost::TestHost host_;
    std::unique_ptr<testhost::PluginBinary> binary_;
};

void set(testhost::Instance& instance, const std::string& name, double value)
{
    ASSERT_EQ(instance.set_value(name, ParamValue::number(value)), kOfxStatOK) << name;
}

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
    Loaded loaded;
    const testhost::EffectDescription& effect = loaded.plugin().description();
    EXPECT_EQ(effect.label, "QV Highlight");
    EXPECT_EQ(effect.grouping, "Quorvane");
    EXPECT_EQ(effect.identifier, "org.quorvane.openFX.Highlight");
    EXPECT_EQ(effect.version_major, 1u);
    EXPECT_EQ(effect.version_minor, 2u);
    EXPECT_FALSE(effect.has_overlay);  // no point, no handle

    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    ASSERT_NE(context.clip("Source"), nullptr);
    ASSERT_NE(context.clip("Output"), nullptr);
    const testhost::ClipDescription* layer = context.clip("selection layer");
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->optional);
    EXPECT_FALSE(layer->is_mask);
    EXPECT_EQ(context.clips.size(), 3u);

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

    const double MAX = 1.7976931348623157e308;
    struct Own {
        const char* name;
        const char* type;
        double value, display_min, display_max, min, max;
    } own[] = {
        {"radius", kOfxParamTypeDouble, 20.0, 0.0, 150.0, 0.0, MAX},
        {"amount", kOfxParamTypeDouble, 4.0, 0.0, 10.0, 0.0, MAX},
        {"gamma", kOfxParamTypeDouble, 1.0, 0.0, 3.0, 0.0, MAX},
        {"streak count", kOfxParamTypeInteger, 7.0, 1.0, 20.0, 1.0, 100.0},
        {"angle", kOfxParamTypeDouble, 0.0, 0.0, 360.0, -MAX, MAX},
        // The selection as the highlight bloom has it: starting at lightness 200, offsets shown
        // over 0..255.
        {"lightness start", kOfxParamTypeDouble, 200.0, 0.0, 255.0, -MAX, MAX},
        {"lightness offset", kOfxParamTypeDouble, 0.0, 0.0, 255.0, -MAX, MAX},
        {"hue offset", kOfxParamTypeDouble, 0.0, 0.0, 255.0, -MAX, MAX},
        {"saturation end", kOfxParamTypeDouble, 255.0, 0.0, 255.0, -MAX, MAX},
        {"channel red", kOfxParamTypeDouble, 1.0, 0.0, 1.0, 0.0, MAX},
        {"bias lightness", kOfxParamTypeDouble, 0.0, -1.0, 1.0, -1.0, 1.0},
    };
    for (const Own& o : own) {
        SCOPED_TRACE(o.name);
        const testhost::ParamDescription* p = context.param(o.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, o.type);
        EXPECT_EQ(p->default_numbers, std::vector<double>{o.value});
        EXPECT_EQ(p->display_min, std::vector<double>{o.display_min});
        EXPECT_EQ(p->display_max, std::vector<double>{o.display_max});
        EXPECT_EQ(p->min, std::vector<double>{o.min});
        EXPECT_EQ(p->max, std::vector<double>{o.max});
    }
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
    testhost::TestHost host(testhost::HostProfile::fusion(), 2);
    auto binary = host.load(QV_HIGHLIGHT_BUNDLE);
    const testhost::ContextDescription& context =
        binary->plugin(0).describe_in_context(filter_context);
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
    Loaded loaded;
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
        set(*instance, "channel enable", s.channel);
        set(*instance, "bias enable", s.bias);
        set(*instance, "selection enable", s.selection);
        set(*instance, "show", s.show);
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

}  // namespace

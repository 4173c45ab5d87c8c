// The shared parameter blocks as the host sees them (one golden table: hosts store projects
// under these names), and their enabled-state rules through parameter changes.

#include <cfloat>

#include "tests/framework/ofx/binding_fixture.h"

using namespace binding_test;

namespace {

// Every test in this file describes or instances the effect in the filter context.
const char* const filter = "OfxImageEffectContextFilter";
constexpr double MAX = DBL_MAX;

// One host-visible parameter as projects store it. Defaults hold one number per component and are
// empty for groups. The hard range is read only when the display range is non-empty, so any row
// with a display range needs both.
struct Golden {
    std::string name;
    std::string type;  // OfxParamType...
    std::string label;
    std::vector<double> defaults;
    std::vector<double> display;  // min, max (empty: not checked)
    std::vector<double> hard;     // min, max
};

// Parameter type names as the host descriptions report them.
const char* const RGB = "OfxParamTypeRGB";
const char* const DBL = "OfxParamTypeDouble";
const char* const BOOL = "OfxParamTypeBoolean";
const char* const CHOICE = "OfxParamTypeChoice";
const char* const GROUP = "OfxParamTypeGroup";

// Golden rows in list order: eight head rows, six per selection range (group ends are not host
// parameters) and thirteen tail rows, 39 in all.
std::vector<Golden> golden_blocks()
{
    std::vector<Golden> g = {
        {"show", CHOICE, "show", {0}, {}, {}},
        {"blend mode", CHOICE, "blend mode", {22}, {}, {}},
        {"light color group", GROUP, "-> Light Color...", {}, {}, {}},
        {"low color", RGB, "low color", {1, 1, 1}, {}, {}},
        {"high color", RGB, "high color", {1, 1, 1}, {}, {}},
        {"color balance", DBL, "color balance", {0}, {-1, 1}, {-1, 1}},
        {"selection group", GROUP, "-> Selection...", {}, {}, {}},
        {"selection enable", BOOL, "enable", {0}, {}, {}},
    };
    const struct {
        const char* key;
        const char* group_label;
    } ranges[] = {{"lightness", "-> Lightness..."}, {"hue", "-> Hue..."},
                  {"saturation", "-> Saturation..."}};
    for (const auto& r : ranges) {
        const std::string key = r.key;
        g.push_back({key + " group", GROUP, r.group_label, {}, {}, {}});
        g.push_back({key + " start", DBL, key + " start", {0}, {0, 255}, {-MAX, MAX}});
        g.push_back({key + " end", DBL, key + " end", {255}, {0, 255}, {-MAX, MAX}});
        g.push_back({key + " climax", DBL, key + " climax", {1}, {-1, 1}, {-1, 1}});
        g.push_back({key + " soften", DBL, key + " soften", {0}, {0, 3}, {0, MAX}});
        // The offset's display range of 0 to 360, together with the zero lightness start and the
        // enable that is off, are the standard selection variant's values.
        g.push_back({key + " offset", DBL, key + " offset", {0}, {0, 360}, {-MAX, MAX}});
    }
    const std::vector<Golden> tail = {
        {"channel group", GROUP, "-> Channel Control...", {}, {}, {}},
        {"channel enable", BOOL, "enable", {0}, {}, {}},
        {"channel red", DBL, "red", {1}, {0, 1}, {0, MAX}},
        {"channel green", DBL, "green", {1}, {0, 1}, {0, MAX}},
        {"channel blue", DBL, "blue", {1}, {0, 1}, {0, MAX}},
        {"channel alpha", DBL, "alpha", {1}, {0, 1}, {0, MAX}},
        {"bias group", GROUP, "-> Color Bias...", {}, {}, {}},
        {"bias enable", BOOL, "enable", {0}, {}, {}},
        {"bias hue", DBL, "hue", {0}, {-1, 1}, {-1, 1}},
        {"bias saturation", DBL, "saturation", {0}, {-1, 1}, {-1, 1}},
        {"bias lightness", DBL, "lightness", {0}, {-1, 1}, {-1, 1}},
        {"outside x assume", CHOICE, "outside x assume", {2}, {}, {}},
        {"outside y assume", CHOICE, "outside y assume", {2}, {}, {}},
    };
    g.insert(g.end(), tail.begin(), tail.end());
    return g;
}

}  // namespace

TEST(SharedBlocks, GoldenNamesTypesDefaultsAndRanges)
{
    // Nuke lays no pages out, so groups are real groups here.
    LoadedPlugin loaded(testhost::HostProfile::nuke());
    // The filter context's description; parameters and clips are looked up in it by name.
    const testhost::ContextDescription& d = loaded.plugin().describe_in_context(filter);
    for (const Golden& g : golden_blocks()) {
        SCOPED_TRACE(g.name);
        const testhost::ParamDescription* p = d.param(g.name);
        // ASSERT returns from the whole test, so one missing name ends the test rather than just
        // skipping that row.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, g.type);
        EXPECT_EQ(p->label, g.label);
        EXPECT_TRUE(p->enabled);
        // Groups hold no value, so only valued parameters are checked for animation and defaults.
        if (p->has_value()) {
            EXPECT_TRUE(p->animates);
            EXPECT_EQ(p->default_numbers, g.defaults);
        }
        if (!g.display.empty()) {
            // Ranges are stored per component, so a one-dimensional double reports one-element
            // vectors.
            EXPECT_EQ(p->display_min, std::vector<double>{g.display[0]});
            EXPECT_EQ(p->display_max, std::vector<double>{g.display[1]});
            EXPECT_EQ(p->min, std::vector<double>{g.hard[0]});
            EXPECT_EQ(p->max, std::vector<double>{g.hard[1]});
        }
    }
    EXPECT_EQ(d.param("lightness offset")->double_type, "OfxParamDoubleTypeAngle");
    // The selection layer is a clip, not a parameter: optional, neither mask nor temporal.
    const testhost::ClipDescription* layer = d.clip("selection layer");
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->optional);
    EXPECT_FALSE(layer->is_mask);
    EXPECT_FALSE(layer->temporal_access);
}

TEST(SharedBlocks, GoldenOptionTexts)
{
    LoadedPlugin loaded;
    const testhost::ContextDescription& d = loaded.plugin().describe_in_context(filter);
    EXPECT_EQ(d.param("show")->options,
              (std::vector<std::string>{"normal", "selected footage", "selection only"}));
    // Twenty-three blend modes. The golden default of 22, counted from zero, is the last one,
    // "(none) replace".
    EXPECT_EQ(d.param("blend mode")->options,
              (std::vector<std::string>{
                  "normal", "max weight", "screen", "overlay", "addition", "subtraction",
                  "multiply", "divide", "difference", "exclusion", "lighten", "darken",
                  "maximum", "minimum", "hue", "saturation", "color", "luminosity", "alpha add",
                  "alpha sub", "alpha mult", "alpha replace", "(none) replace"}));
    // Both outside choices share the same three option texts.
    for (const char* name : {"outside x assume", "outside y assume"})
        EXPECT_EQ(d.param(name)->options,
                  (std::vector<std::string>{"border color", "mirrored image", "repeated image"}));
}

TEST(SharedBlocks, EnabledStatesFollowShowAndTheSwitches)
{
    LoadedPlugin loaded;
    auto instance = loaded.plugin().create_instance(filter);

    // These are enabled exactly when show is 1, the test's normal state.
    const std::vector<std::string> show_normal_only = {"blend mode", "low color", "high color",
                                                       "color balance", "channel enable",
                                                       "bias enable"};
    const std::vector<std::string> channel_weights = {"channel red", "channel green",
                                                      "channel blue", "channel alpha"};
    const std::vector<std::string> bias_values = {"bias hue", "bias saturation",
                                                  "bias lightness"};
    // Fifteen names: five values for each of the three ranges.
    std::vector<std::string> selection_values;
    for (const char* key : {"lightness", "hue", "saturation"})
        for (const char* field : {" start", " end", " climax", " soften", " offset"})
            selection_values.push_back(std::string(key) + field);

    // Until the first change, every parameter keeps the state it was described with.
    for (const std::string& name : channel_weights)
        EXPECT_TRUE(enabled(*instance, name)) << name;
    for (const std::string& name : selection_values)
        EXPECT_TRUE(enabled(*instance, name)) << name;

    // One state of the three switches and the show choice. The cases run in order on one instance,
    // so each case starts from the values the previous one left.
    struct Case {
        int show;
        bool channel, bias, selection;
    };
    // For example, {3, false, true, true} is not normal, so blend mode, the colours and the bias
    // values are disabled although bias is on, while the selection values are enabled.
    const Case cases[] = {
        {1, false, false, false}, {1, true, false, true}, {1, false, true, false},
        {1, true, true, true},    {2, true, true, true},  {3, true, false, false},
        {3, false, true, true},   {2, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "show " << c.show << " channel " << c.channel
                                          << " bias " << c.bias << " selection " << c.selection);
        // The bool converts to the parameter's number, 0 or 1.
        set_number(*instance, "channel enable", c.channel);
        set_number(*instance, "bias enable", c.bias);
        set_number(*instance, "selection enable", c.selection);
        // Show is set last, so the checks below see the states after all four changes of the case.
        set_choice(*instance, "show", c.show);
        const bool normal = c.show == 1;
        EXPECT_TRUE(enabled(*instance, "show"));
        // Show and selection enable stay enabled in every case.
        EXPECT_TRUE(enabled(*instance, "selection enable"));
        for (const std::string& name : show_normal_only)
            EXPECT_EQ(enabled(*instance, name), normal) << name;
        for (const std::string& name : channel_weights)
            EXPECT_EQ(enabled(*instance, name), normal && c.channel) << name;
        for (const std::string& name : bias_values)
            EXPECT_EQ(enabled(*instance, name), normal && c.bias) << name;
        // The selection values follow only the selection switch, whatever show is.
        for (const std::string& name : selection_values)
            EXPECT_EQ(enabled(*instance, name), c.selection) << name;
        // Parameters outside the blocks are never switched.
        EXPECT_TRUE(enabled(*instance, "origin"));
        EXPECT_TRUE(enabled(*instance, "outside x assume"));
    }
}

TEST(SharedBlocks, ClipChangeRunsTheEnabledRuleLikeAParameterChange)
{
    LoadedPlugin loaded;
    auto instance = loaded.plugin().create_instance(filter);
    // No rule has run yet: the weights show the described (enabled) state although
    // "channel enable" is off.
    EXPECT_TRUE(enabled(*instance, "channel red"));
    // Connecting a 4x4 float ramp as the extra layer is a clip change. After it, the enabled rule
    // has run with the described defaults.
    instance->connect("extra layer", ramp_image({0, 0, 4, 4}, testhost::PixelDepth::Float));
    // Channel enable defaults to off, so the weights become disabled.
    EXPECT_FALSE(enabled(*instance, "channel red"));
    // Selection enable also defaults to off, so the selection values become disabled.
    EXPECT_FALSE(enabled(*instance, "lightness start"));
    // Show defaults to its first option, normal, so the show-dependent blend mode stays enabled.
    EXPECT_TRUE(enabled(*instance, "blend mode"));
}

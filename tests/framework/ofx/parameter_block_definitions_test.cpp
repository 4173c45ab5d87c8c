// The shared blocks' definitions as the effect lists build them, without a host: the fields the
// host never sees (ids, digits, switch flags) and the highlight bloom's own selection values,
// which no test effect describes.

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "framework/ofx/parameter_blocks.h"

namespace {

// Stands for the open hard limits: -MAX to MAX covers every finite double.
constexpr double MAX = DBL_MAX;

// Expected values of one float definition. The field order is the brace order that every call to
// expect_float below relies on.
struct FloatRow {
    const char* name;
    double default_value, display_min, display_max, min, max;
    int digits;
};

// Templated on the definition type, so one helper checks the float fields of every block. All
// comparisons are exact, so a definition must hold these values exactly, and SCOPED_TRACE tags
// each failure with the row's name.
template <class Def>
void expect_float(const Def& def, const FloatRow& row)
{
    SCOPED_TRACE(row.name);
    EXPECT_EQ(def.name, row.name);
    EXPECT_EQ(def.default_value, row.default_value);
    EXPECT_EQ(def.display_min, row.display_min);
    EXPECT_EQ(def.display_max, row.display_max);
    EXPECT_EQ(def.min, row.min);
    EXPECT_EQ(def.max, row.max);
    EXPECT_EQ(def.digits, row.digits);
}

}  // namespace

TEST(SharedBlockDefinitions, SelectionBlockStandardAndHighlightValues)
{
    // The values in which the highlight variant differs from the standard one. Everything else in
    // the block is checked against constants shared by both.
    struct Variant {
        SelectionVariant variant;
        bool enable_default;
        double lightness_start;
        double offset_display_max;
        int offset_digits;
    };
    const Variant variants[] = {
        {SelectionVariant::standard, false, 0.0, 360.0, 2},
        {SelectionVariant::highlight, true, 200.0, 255.0, 3},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.variant == SelectionVariant::standard ? "standard" : "highlight");
        ParameterList list;
        SelectionParameters block;
        // The block takes consecutive ids starting at 17 and appends its entries to the list.
        selection_parameters(list, block, 17, v.variant);

        // 25 entries: selection group, enable and layer (3), three ranges of seven (group, start,
        // end, climax, soften, offset, group end) (21), and the closing group end (1).
        ASSERT_EQ(list.size(), 25u);
        // Ids run from 17 to 41 in list order, so list order and id order are the same.
        int id = 17;
        for (const xParameterBase* entry : list)
            EXPECT_EQ(entry->definition().id, id++);
        EXPECT_EQ(list.front(), &block.group);
        EXPECT_EQ(list.back(), &block.group_end);

        EXPECT_EQ(block.enable.def.name, "selection enable");
        EXPECT_EQ(block.enable.def.label, "enable");
        EXPECT_EQ(block.enable.def.default_value, v.enable_default);
        EXPECT_TRUE(block.enable.def.is_switch);
        EXPECT_EQ(block.layer.def.name, "selection layer");
        EXPECT_FALSE(block.layer.def.temporal_access);
        EXPECT_FALSE(block.layer.def.is_mask);

        // References into the block, so the loop checks the block's own definitions. Only the
        // lightness start default depends on the variant.
        const struct {
            const SelectionRangeParameters& range;
            const char* key;
            double start;
        } ranges[] = {{block.lightness, "lightness", v.lightness_start},
                      {block.hue, "hue", 0.0},
                      {block.saturation, "saturation", 0.0}};
        for (const auto& r : ranges) {
            const std::string key = r.key;
            EXPECT_EQ(r.range.group.def.name, key + " group");
            // The c_str() temporary lives until the end of the full expression, so the row's name
            // stays valid while expect_float runs.
            expect_float(r.range.start.def,
                         {(key + " start").c_str(), r.start, 0, 255, -MAX, MAX, 3});
            expect_float(r.range.end.def, {(key + " end").c_str(), 255, 0, 255, -MAX, MAX, 3});
            expect_float(r.range.climax.def, {(key + " climax").c_str(), 1, -1, 1, -1, 1, 3});
            expect_float(r.range.soften.def, {(key + " soften").c_str(), 0, 0, 3, 0, MAX, 3});
            expect_float(r.range.offset.def, {(key + " offset").c_str(), 0, 0,
                                              v.offset_display_max, -MAX, MAX, v.offset_digits});
            // Group ends carry an empty name.
            EXPECT_EQ(r.range.group_end.def.name, "");
        }
    }
}

TEST(SharedBlockDefinitions, IdsDigitsSwitchesAndPerEffectDefaults)
{
    ParameterList list;
    xChoice show, blend_mode, outside_x, outside_y;
    LightColorParameters light;
    ChannelControlParameters channel;
    ColorBiasParameters bias;
    show_options(list, show, 1);
    // Id 11 with default index 23. The test also expects as many options as that index, 23.
    blend_mode_options(list, blend_mode, 11, 23);
    light_color_parameters(list, light, 12);
    channel_control_parameters(list, channel, 42);
    color_bias_parameters(list, bias, 49);
    // The two outside choices take ids 19 and 20 and share the default index 3.
    outside_assume_options(list, outside_x, outside_y, 19, 3);

    EXPECT_TRUE(show.def.is_switch);
    EXPECT_EQ(show.def.default_index, 1);
    EXPECT_FALSE(blend_mode.def.is_switch);
    EXPECT_EQ(blend_mode.def.id, 11);
    EXPECT_EQ(blend_mode.def.default_index, 23);
    EXPECT_EQ(blend_mode.def.options.size(), 23u);
    EXPECT_EQ(outside_x.def.id, 19);
    EXPECT_EQ(outside_y.def.id, 20);
    EXPECT_EQ(outside_x.def.default_index, 3);
    EXPECT_EQ(outside_y.def.default_index, 3);

    // The light color block spans five ids, 12 to 16: group, low color, high color, color balance
    // and group end.
    EXPECT_EQ(light.group.def.id, 12);
    EXPECT_EQ(light.group_end.def.id, 16);
    for (const xRGBA* colour : {&light.low_color, &light.high_color}) {
        // Both colours are RGB without alpha: no alpha id (-1), no alpha label, and white (1, 1,
        // 1) by default.
        EXPECT_EQ(colour->def.alpha_id, -1);
        EXPECT_EQ(colour->def.alpha_label, "");
        EXPECT_EQ(colour->def.r, 1.0);
        EXPECT_EQ(colour->def.g, 1.0);
        EXPECT_EQ(colour->def.b, 1.0);
    }
    expect_float(light.color_balance.def, {"color balance", 0, -1, 1, -1, 1, 2});

    // Seven ids, 42 to 48: group, enable, the four channel weights and group end. This enable is
    // not a switch, unlike the selection enable.
    EXPECT_EQ(channel.group.def.id, 42);
    EXPECT_EQ(channel.group_end.def.id, 48);
    EXPECT_FALSE(channel.enable.def.is_switch);
    expect_float(channel.alpha.def, {"channel alpha", 1, 0, 1, 0, MAX, 3});

    // Six ids, 49 to 54: group, enable, hue, saturation, lightness and group end.
    EXPECT_EQ(bias.group.def.id, 49);
    EXPECT_EQ(bias.group_end.def.id, 54);
    expect_float(bias.lightness.def, {"bias lightness", 0, -1, 1, -1, 1, 3});

    // Every definition of the blocks starts with the base flags of the effect lists.
    for (const xParameterBase* entry : list) {
        const xParameterDef& def = entry->definition();
        SCOPED_TRACE(def.name);
        EXPECT_TRUE(def.animates);
        EXPECT_TRUE(def.enabled);
        EXPECT_FALSE(def.excluded);
        EXPECT_EQ(def.hint, "");
    }
}

/*
 * Defines the parameter blocks that effects share: the show, blend-mode and outside-assume
 * choices, a light-colour group, a selection group holding three ranges, and channel-control and
 * colour-bias groups. Each define function builds one definition per entry and hands it to
 * define_parameter or define_choice in display order. Ids are consecutive from first_id, so a
 * block takes a fixed run of ids. Each apply_enabled function sets the enabled flags of one
 * block's entries from the show choice and the block's own checkbox. Callers run the define
 * functions once and the apply functions whenever values change.
 */
#include "framework/parameter_blocks.h"

#include <cfloat>

namespace {

// Largest finite double: the open end of a hard range.
constexpr double MAX = DBL_MAX;

// Adds one range subgroup of seven entries (group, start, end, climax, soften, offset, group end)
// and advances the caller's id by seven through the reference, so the next range follows on
// directly.
void define_range(ParameterList& list, SelectionRangeParameters& range,
                  const std::string& key, const std::string& group_label, int& id,
                  SelectionVariant variant)
{
    const bool highlight = variant == SelectionVariant::highlight;
    // Only the highlight variant's lightness range starts at 200. Its hue and saturation ranges,
    // and every range of other variants, start at 0.
    const double start_default = highlight && key == "lightness" ? 200.0 : 0.0;
    // The highlight offset is shown over 0..255 with 3 digits, the other variant's over 0..360
    // with 2, matching xAngleDef's default display range.
    const double offset_display_max = highlight ? 255.0 : 360.0;
    const int offset_digits = highlight ? 3 : 2;

    define_parameter(list, range.group, xGroupDef(group_label, key + " group", id++));
    // Start and end are shown over 0..255, but their hard range is open at both ends, so typed
    // values outside the slider stay as given.
    define_parameter(list, range.start,
                     xFloatDef(key + " start", "", id++, start_default, 0.0, 255.0, -MAX, MAX, 3));
    define_parameter(list, range.end,
                     xFloatDef(key + " end", "", id++, 255.0, 0.0, 255.0, -MAX, MAX, 3));
    // Climax is the one range entry held to -1..1 in both display and hard range, with a default
    // of 1.
    define_parameter(list, range.climax,
                     xFloatDef(key + " climax", "", id++, 1.0, -1.0, 1.0, -1.0, 1.0, 3));
    // Soften is shown over 0..3 and bounded only below, at 0.
    define_parameter(list, range.soften,
                     xFloatDef(key + " soften", "", id++, 0.0, 0.0, 3.0, 0.0, MAX, 3));
    define_parameter(list, range.offset,
                     xAngleDef(key + " offset", "", id++, 0.0, 0.0, offset_display_max, -MAX, MAX,
                               offset_digits));
    define_parameter(list, range.group_end, xGroupEndDef("", "", id++));
}

// Group and group end follow the same flag as the values, so the whole subgroup turns on or off
// together.
void enable_range(SelectionRangeParameters& range, bool on)
{
    range.group.set_enabled(on);
    range.start.set_enabled(on);
    range.end.set_enabled(on);
    range.climax.set_enabled(on);
    range.soften.set_enabled(on);
    range.offset.set_enabled(on);
    range.group_end.set_enabled(on);
}

// A group with its own enable checkbox: the group and the box follow the show choice, and the
// values inside are editable only when the box is ticked too. Answers whether they are.
template <class Block>
bool enable_checked_group(Block& block, bool show_normal)
{
    block.group.set_enabled(show_normal);
    block.enable.set_enabled(show_normal);
    block.group_end.set_enabled(show_normal);
    // When show is not normal, the checkbox value is ignored and the values are disabled even if
    // it is ticked.
    return show_normal && block.enable.get_value();
}

}  // namespace

// Built once on first use. The order is the order in which the host lists the options, and choices
// count from 1, so 1 is "normal".
const std::vector<std::string>& show_option_texts()
{
    static const std::vector<std::string> texts = {"normal", "selected footage", "selection only"};
    return texts;
}

// 23 entries. default_index in blend_mode_options picks one by position from 1, so 1 is "normal"
// and 2 is "max weight".
const std::vector<std::string>& blend_mode_option_texts()
{
    static const std::vector<std::string> texts = {
        "normal",     "max weight", "screen",       "overlay",     "addition",
        "subtraction", "multiply",  "divide",       "difference",  "exclusion",
        "lighten",    "darken",     "maximum",      "minimum",     "hue",
        "saturation", "color",      "luminosity",   "alpha add",   "alpha sub",
        "alpha mult", "alpha replace", "(none) replace"};
    return texts;
}

const std::vector<std::string>& outside_assume_option_texts()
{
    static const std::vector<std::string> texts = {"border color", "mirrored image",
                                                   "repeated image"};
    return texts;
}

void show_options(ParameterList& list, xChoice& show, int id)
{
    // Default 1 selects "normal".
    define_choice(list, show, xChoiceDef("show", "show", id, 1), show_option_texts());
    // Marked as a switch because its value decides the enabled state of the other blocks.
    show.def.is_switch = true;
}

// Compares with 1, the same index the definition uses as the default for "normal".
bool show_is_normal(const xChoice& show) { return show.get_value() == 1; }

void blend_mode_options(ParameterList& list, xChoice& blend_mode, int id, int default_index)
{
    define_choice(list, blend_mode, xChoiceDef("blend mode", "blend mode", id, default_index),
                  blend_mode_option_texts());
}

// The blend mode has no checkbox of its own and follows the show choice only.
void apply_enabled_blend_mode(xChoice& blend_mode, bool show_normal)
{
    blend_mode.set_enabled(show_normal);
}

// Uses first_id and first_id + 1, so the caller must leave the next id free. Both axes share one
// default and the same three options.
void outside_assume_options(ParameterList& list, xChoice& outside_x, xChoice& outside_y,
                            int first_id, int default_index)
{
    define_choice(list, outside_x,
                  xChoiceDef("outside x assume", "outside x assume", first_id, default_index),
                  outside_assume_option_texts());
    define_choice(list, outside_y,
                  xChoiceDef("outside y assume", "outside y assume", first_id + 1, default_index),
                  outside_assume_option_texts());
}

void light_color_parameters(ParameterList& list, LightColorParameters& block, int first_id)
{
    int id = first_id;
    // Five ids from first_id: group, two colours, balance, group end.
    define_parameter(list, block.group, xGroupDef("-> Light Color...", "light color group", id++));
    define_parameter(list, block.low_color,
                     xRGBADef("low color", "", id++, 1.0, 1.0, 1.0, "", -1, 0.0));
    define_parameter(list, block.high_color,
                     xRGBADef("high color", "", id++, 1.0, 1.0, 1.0, "", -1, 0.0));
    // Balance is held to -1..1, both shown and hard, with a default of 0.
    define_parameter(list, block.color_balance,
                     xFloatDef("color balance", "", id++, 0.0, -1.0, 1.0, -1.0, 1.0, 2));
    define_parameter(list, block.group_end, xGroupEndDef("", "", id++));
}

// This block has no checkbox, so each entry follows the show choice alone.
void apply_enabled(LightColorParameters& block, bool show_normal)
{
    block.group.set_enabled(show_normal);
    block.low_color.set_enabled(show_normal);
    block.high_color.set_enabled(show_normal);
    block.color_balance.set_enabled(show_normal);
    block.group_end.set_enabled(show_normal);
}

// Takes 25 ids. With first_id 100: group 100, enable 101, layer 102, lightness 103..109, hue
// 110..116, saturation 117..123, group end 124.
void selection_parameters(ParameterList& list, SelectionParameters& block, int first_id,
                          SelectionVariant variant)
{
    int id = first_id;
    define_parameter(list, block.group, xGroupDef("-> Selection...", "selection group", id++));
    define_parameter(list, block.enable, xCheckboxDef("enable", "selection enable", id++,
                                                      variant == SelectionVariant::highlight));
    block.enable.def.is_switch = true;
    // The selection layer is not temporal and not a mask.
    define_parameter(list, block.layer, xLayerDef("selection layer", "", id++, false, false));
    define_range(list, block.lightness, "lightness", "-> Lightness...", id, variant);
    define_range(list, block.hue, "hue", "-> Hue...", id, variant);
    define_range(list, block.saturation, "saturation", "-> Saturation...", id, variant);
    define_parameter(list, block.group_end, xGroupEndDef("", "", id++));
}

// Takes no show argument and leaves the group, the checkbox and the group end as they are. Only
// the layer and the three ranges follow the checkbox.
void apply_enabled(SelectionParameters& block)
{
    const bool on = block.enable.get_value();
    block.layer.set_enabled(on);
    enable_range(block.lightness, on);
    enable_range(block.hue, on);
    enable_range(block.saturation, on);
}

// Six ids. Each weight defaults to 1 and is shown over 0..1, but only its lower bound of 0 is
// enforced.
void channel_control_parameters(ParameterList& list, ChannelControlParameters& block,
                                int first_id)
{
    int id = first_id;
    define_parameter(list, block.group, xGroupDef("-> Channel Control...", "channel group", id++));
    define_parameter(list, block.enable, xCheckboxDef("enable", "channel enable", id++, false));
    define_parameter(list, block.red,
                     xFloatDef("red", "channel red", id++, 1.0, 0.0, 1.0, 0.0, MAX, 3));
    define_parameter(list, block.green,
                     xFloatDef("green", "channel green", id++, 1.0, 0.0, 1.0, 0.0, MAX, 3));
    define_parameter(list, block.blue,
                     xFloatDef("blue", "channel blue", id++, 1.0, 0.0, 1.0, 0.0, MAX, 3));
    define_parameter(list, block.alpha,
                     xFloatDef("alpha", "channel alpha", id++, 1.0, 0.0, 1.0, 0.0, MAX, 3));
    define_parameter(list, block.group_end, xGroupEndDef("", "", id++));
}

// The weights are editable only when show is normal and the checkbox is ticked.
void apply_enabled(ChannelControlParameters& block, bool show_normal)
{
    const bool weights = enable_checked_group(block, show_normal);
    block.red.set_enabled(weights);
    block.green.set_enabled(weights);
    block.blue.set_enabled(weights);
    block.alpha.set_enabled(weights);
}

// Six ids. Hue, saturation and lightness biases default to 0 and are held to -1..1, both shown and
// hard.
void color_bias_parameters(ParameterList& list, ColorBiasParameters& block, int first_id)
{
    int id = first_id;
    define_parameter(list, block.group, xGroupDef("-> Color Bias...", "bias group", id++));
    define_parameter(list, block.enable, xCheckboxDef("enable", "bias enable", id++, false));
    define_parameter(list, block.hue,
                     xFloatDef("hue", "bias hue", id++, 0.0, -1.0, 1.0, -1.0, 1.0, 3));
    define_parameter(
        list, block.saturation,
        xFloatDef("saturation", "bias saturation", id++, 0.0, -1.0, 1.0, -1.0, 1.0, 3));
    define_parameter(list, block.lightness,
                     xFloatDef("lightness", "bias lightness", id++, 0.0, -1.0, 1.0, -1.0, 1.0, 3));
    define_parameter(list, block.group_end, xGroupEndDef("", "", id++));
}

void apply_enabled(ColorBiasParameters& block, bool show_normal)
{
    const bool values = enable_checked_group(block, show_normal);
    block.hue.set_enabled(values);
    block.saturation.set_enabled(values);
    block.lightness.set_enabled(values);
}

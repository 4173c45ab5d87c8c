/*
 * Builds the shared parameter blocks that effects append to their lists, reads their values back
 * for a render, and switches their enabled states. Each block function appends its entries in a
 * fixed order: an opening group, the value entries, then the group end. It numbers them with a
 * running id that starts at `first_id`, so the ids stay consecutive. The read_values overloads
 * copy every value whatever its enabled state. The apply_enabled overloads tie the entries to
 * whether "show" is "normal" and to the block's own checkbox. The selection block's three colour
 * ranges share one layout, built, read and switched by the helpers in the anonymous namespace.
 */
#include "framework/ofx/parameter_blocks.h"

#include <cfloat>

namespace {

// Largest finite double: the open end of a hard range.
constexpr double MAX = DBL_MAX;

// Appends one range group of seven entries and advances the caller's `id` through the reference,
// so the next range continues the count. Names are built from `key`; for example, "hue" gives "hue
// group", "hue start" and "hue end".
void define_range(ParameterList& list, SelectionRangeParameters& range,
                  const std::string& key, const std::string& group_label, int& id,
                  const SelectionRangeValues& defaults, SelectionVariant variant)
{
    const bool highlight = variant == SelectionVariant::highlight;
    // The highlight variant shows offsets over 0..255 with three digits; the standard variant
    // shows them over 0..360 with two.
    const double offset_display_max = highlight ? 255.0 : 360.0;
    const int offset_digits = highlight ? 3 : 2;

    define_parameter(list, range.group, xGroupDef(group_label, key + " group", id++));
    // Start and end are shown over 0..255 but accept any finite double. Climax is held to -1..1
    // both on the slider and as its hard range. Soften is shown over 0..3 and cannot go below 0.
    define_parameter(list, range.start, xFloatDef(key + " start", "", id++, defaults.start, 0.0,
                                                  255.0, -MAX, MAX, 3));
    define_parameter(list, range.end,
                     xFloatDef(key + " end", "", id++, defaults.end, 0.0, 255.0, -MAX, MAX, 3));
    define_parameter(list, range.climax, xFloatDef(key + " climax", "", id++, defaults.climax,
                                                   -1.0, 1.0, -1.0, 1.0, 3));
    define_parameter(list, range.soften, xFloatDef(key + " soften", "", id++, defaults.soften,
                                                   0.0, 3.0, 0.0, MAX, 3));
    define_parameter(list, range.offset,
                     xAngleDef(key + " offset", "", id++, defaults.offset, 0.0,
                               offset_display_max, -MAX, MAX, offset_digits));
    define_parameter(list, range.group_end, xGroupEndDef("", "", id++));
}

// Copies only the five values; the group and group end entries carry none.
SelectionRangeValues read_range(const SelectionRangeParameters& range)
{
    SelectionRangeValues values;
    values.start = range.start.get_value();
    values.end = range.end.get_value();
    values.climax = range.climax.get_value();
    values.soften = range.soften.get_value();
    values.offset = range.offset.get_value();
    return values;
}

// Passes `on` to all seven entries. Per the header, set_enabled does nothing on groups and group
// ends, so only the five values change state on the host.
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
    // The checkbox counts only while "show" is "normal": with "selected footage" this returns
    // false even when the box is ticked.
    return show_normal && block.enable.get_value();
}

}  // namespace

const std::vector<std::string>& show_option_texts()
{
    // Function-local statics, so the returned references stay valid for the rest of the program.
    static const std::vector<std::string> texts = {"normal", "selected footage", "selection only"};
    return texts;
}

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
    // The default is the same constant that show_is_normal compares against, so a fresh instance
    // reports "normal".
    define_choice(list, show, xChoiceDef("show", "show", id, show_option_normal), show_option_texts());
    show.def.is_switch = true;
}

bool show_is_normal(const xChoice& show) { return show.get_value() == show_option_normal; }

void blend_mode_options(ParameterList& list, xChoice& blend_mode, int id, int default_index)
{
    define_choice(list, blend_mode, xChoiceDef("blend mode", "blend mode", id, default_index),
                  blend_mode_option_texts());
}

void apply_enabled_blend_mode(xChoice& blend_mode, bool show_normal)
{
    blend_mode.set_enabled(show_normal);
}

void outside_assume_options(ParameterList& list, xChoice& outside_x, xChoice& outside_y,
                            int first_id, int default_index)
{
    define_choice(list, outside_x,
                  xChoiceDef("outside x assume", "outside x assume", first_id, default_index),
                  outside_assume_option_texts());
    // Both choices share one option list and one default; y takes `first_id + 1`, so callers
    // reserve two ids.
    define_choice(list, outside_y,
                  xChoiceDef("outside y assume", "outside y assume", first_id + 1, default_index),
                  outside_assume_option_texts());
}

void light_color_parameters(ParameterList& list, LightColorParameters& block, int first_id)
{
    // A default-constructed record supplies the defaults; the colours are three-element arrays
    // read through pointers.
    const LightColorValues defaults;
    const double* low = defaults.low_color;
    const double* high = defaults.high_color;
    int id = first_id;
    define_parameter(list, block.group, xGroupDef("-> Light Color...", "light color group", id++));
    // An alpha id of -1 makes define_value create an RGB parameter rather than an RGBA one, so the
    // trailing 0.0 alpha is not used.
    define_parameter(list, block.low_color,
                     xRGBADef("low color", "", id++, low[0], low[1], low[2], "", -1, 0.0));
    define_parameter(list, block.high_color,
                     xRGBADef("high color", "", id++, high[0], high[1], high[2], "", -1, 0.0));
    define_parameter(list, block.color_balance, xFloatDef("color balance", "", id++,
                                                          defaults.color_balance, -1.0, 1.0,
                                                          -1.0, 1.0, 2));
    define_parameter(list, block.group_end, xGroupEndDef("", "", id++));
}

LightColorValues read_values(const LightColorParameters& block)
{
    LightColorValues values;
    // get_value writes the three components through its reference arguments.
    block.low_color.get_value(values.low_color[0], values.low_color[1], values.low_color[2]);
    block.high_color.get_value(values.high_color[0], values.high_color[1], values.high_color[2]);
    values.color_balance = block.color_balance.get_value();
    return values;
}

void apply_enabled(LightColorParameters& block, bool show_normal)
{
    block.group.set_enabled(show_normal);
    block.low_color.set_enabled(show_normal);
    block.high_color.set_enabled(show_normal);
    block.color_balance.set_enabled(show_normal);
    block.group_end.set_enabled(show_normal);
}

void selection_parameters(ParameterList& list, SelectionParameters& block, int first_id,
                          SelectionVariant variant)
{
    // The variant picks the defaults; per the header, the highlight variant differs in "selection
    // enable" and "lightness start".
    const SelectionValues defaults = selection_defaults(variant);
    int id = first_id;
    define_parameter(list, block.group, xGroupDef("-> Selection...", "selection group", id++));
    define_parameter(list, block.enable,
                     xCheckboxDef("enable", "selection enable", id++, defaults.enable));
    // apply_enabled(SelectionParameters&) reads this checkbox to switch the entries below, so it
    // is marked as a switch.
    block.enable.def.is_switch = true;
    // The layer takes an id like any other entry, although the describe walk turns it into an
    // optional input clip rather than a host parameter.
    define_parameter(list, block.layer, xLayerDef("selection layer", "", id++, false, false));
    // `id` is first_id + 3 here. Each range adds 7, so after the three calls it is first_id + 24,
    // the id the group end takes.
    define_range(list, block.lightness, "lightness", "-> Lightness...", id, defaults.lightness,
                 variant);
    define_range(list, block.hue, "hue", "-> Hue...", id, defaults.hue, variant);
    define_range(list, block.saturation, "saturation", "-> Saturation...", id,
                 defaults.saturation, variant);
    define_parameter(list, block.group_end, xGroupEndDef("", "", id++));
}

// The layer has no value to read here; the three ranges come from read_range.
SelectionValues read_values(const SelectionParameters& block)
{
    SelectionValues values;
    values.enable = block.enable.get_value();
    values.lightness = read_range(block.lightness);
    values.hue = read_range(block.hue);
    values.saturation = read_range(block.saturation);
    return values;
}

// Takes no show flag: only the checkbox decides. The outer group, the checkbox and the outer group
// end are left untouched, so the box can always be ticked again.
void apply_enabled(SelectionParameters& block)
{
    const bool on = block.enable.get_value();
    block.layer.set_enabled(on);
    enable_range(block.lightness, on);
    enable_range(block.hue, on);
    enable_range(block.saturation, on);
}

void channel_control_parameters(ParameterList& list, ChannelControlParameters& block,
                                int first_id)
{
    const ChannelControlValues defaults;
    int id = first_id;
    define_parameter(list, block.group, xGroupDef("-> Channel Control...", "channel group", id++));
    define_parameter(list, block.enable,
                     xCheckboxDef("enable", "channel enable", id++, defaults.enable));
    // Weights are shown over 0..1 and may be set to any value of at least 0.
    define_parameter(list, block.red,
                     xFloatDef("red", "channel red", id++, defaults.red, 0.0, 1.0, 0.0, MAX, 3));
    define_parameter(list, block.green, xFloatDef("green", "channel green", id++, defaults.green,
                                                  0.0, 1.0, 0.0, MAX, 3));
    define_parameter(list, block.blue,
                     xFloatDef("blue", "channel blue", id++, defaults.blue, 0.0, 1.0, 0.0, MAX, 3));
    define_parameter(list, block.alpha, xFloatDef("alpha", "channel alpha", id++, defaults.alpha,
                                                  0.0, 1.0, 0.0, MAX, 3));
    define_parameter(list, block.group_end, xGroupEndDef("", "", id++));
}

ChannelControlValues read_values(const ChannelControlParameters& block)
{
    ChannelControlValues values;
    values.enable = block.enable.get_value();
    values.red = block.red.get_value();
    values.green = block.green.get_value();
    values.blue = block.blue.get_value();
    values.alpha = block.alpha.get_value();
    return values;
}

void apply_enabled(ChannelControlParameters& block, bool show_normal)
{
    // For example, with "show" at "normal" and the box unticked, the checkbox stays editable while
    // the four weights are greyed.
    const bool weights = enable_checked_group(block, show_normal);
    block.red.set_enabled(weights);
    block.green.set_enabled(weights);
    block.blue.set_enabled(weights);
    block.alpha.set_enabled(weights);
}

void color_bias_parameters(ParameterList& list, ColorBiasParameters& block, int first_id)
{
    const ColorBiasValues defaults;
    int id = first_id;
    define_parameter(list, block.group, xGroupDef("-> Color Bias...", "bias group", id++));
    define_parameter(list, block.enable,
                     xCheckboxDef("enable", "bias enable", id++, defaults.enable));
    // All three bias values are held to -1..1, both on the slider and as their hard range.
    define_parameter(list, block.hue,
                     xFloatDef("hue", "bias hue", id++, defaults.hue, -1.0, 1.0, -1.0, 1.0, 3));
    define_parameter(list, block.saturation,
                     xFloatDef("saturation", "bias saturation", id++, defaults.saturation, -1.0,
                               1.0, -1.0, 1.0, 3));
    define_parameter(list, block.lightness, xFloatDef("lightness", "bias lightness", id++,
                                                      defaults.lightness, -1.0, 1.0, -1.0, 1.0,
                                                      3));
    define_parameter(list, block.group_end, xGroupEndDef("", "", id++));
}

// Values are read whatever their enabled state; the render uses `enable` to decide whether the
// bias applies.
ColorBiasValues read_values(const ColorBiasParameters& block)
{
    ColorBiasValues values;
    values.enable = block.enable.get_value();
    values.hue = block.hue.get_value();
    values.saturation = block.saturation.get_value();
    values.lightness = block.lightness.get_value();
    return values;
}

void apply_enabled(ColorBiasParameters& block, bool show_normal)
{
    // Same rule as for channel control: the three values are editable only while "show" is
    // "normal" and the box is ticked.
    const bool values = enable_checked_group(block, show_normal);
    block.hue.set_enabled(values);
    block.saturation.set_enabled(values);
    block.lightness.set_enabled(values);
}

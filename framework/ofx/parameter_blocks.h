#pragma once
// Shared parameter blocks: groups of parameters that several effects show alike. Hosts store
// values in projects under the names, so every name, label, default, range, option text and
// option order here is fixed for good (the spellings are the published ones).
//
// An effect's parameter class holds the block's value objects as a member (in list order, at the
// block's place) and its constructor calls the block's function, which fills the definitions and
// appends the entries to the list with consecutive ids from `first_id`:
//
//     struct RadialBlurParameters {
//         ParameterList list;
//         xChoice show;
//         ...
//         SelectionParameters selection;
//         RadialBlurParameters()
//         {
//             show_options(list, show, 1);
//             ...
//             selection_parameters(list, selection, 17);
//         }
//     };
//
// Values. read_values(block) reads a block's values once per render into its plain record
// (parameter_block_values.h), whatever the entries' enabled states; the imaging core converts the
// record into its settings. The records' initialisers are the blocks' defaults: the definitions
// below take theirs from them.
//
// Enabled rules. The effect's parameter_changed calls apply_enabled for each block it has, with
// whether "show" is at "normal" (show_is_normal). set_enabled does nothing on groups, group ends
// and layers, so only value parameters change state on the host. Enabled states only decide what
// the user may edit: render entries read every value, and the "enable" checkboxes decide what a
// render applies.

#include <string>
#include <vector>

#include "framework/ofx/parameter_value.h"
#include "framework/parameter_block_values.h"

// Option texts in the order the host shows them; option k (1-based) is element k - 1.
const std::vector<std::string>& show_option_texts();           // "normal", ...
const std::vector<std::string>& blend_mode_option_texts();     // 23 texts, "normal" .. "(none) replace"
const std::vector<std::string>& outside_assume_option_texts();  // "border color", ...

// "show": 1 "normal", 2 "selected footage", 3 "selection only"; default 1; a switch.
void show_options(ParameterList& list, xChoice& show, int id);
// True when "show" is at "normal".
bool show_is_normal(const xChoice& show);

// "blend mode": the 23 blend modes, default per effect. Enabled while "show" is "normal".
void blend_mode_options(ParameterList& list, xChoice& blend_mode, int id, int default_index);
void apply_enabled_blend_mode(xChoice& blend_mode, bool show_normal);

// "outside x assume" and "outside y assume" (ids first_id, first_id + 1): "border color",
// "mirrored image", "repeated image"; default per effect. Never switched.
void outside_assume_options(ParameterList& list, xChoice& outside_x, xChoice& outside_y,
                            int first_id, int default_index);

// "light color group": "low color", "high color" (RGB, white), "color balance" (-1..1).
// All five entries enabled while "show" is "normal".
struct LightColorParameters {
    xGroup group;
    xRGBA low_color;
    xRGBA high_color;
    xFloat color_balance;
    xGroupEnd group_end;
};
void light_color_parameters(ParameterList& list, LightColorParameters& block, int first_id);
void apply_enabled(LightColorParameters& block, bool show_normal);
LightColorValues read_values(const LightColorParameters& block);

// The colour-range selection: "selection group" with "selection enable", the "selection layer"
// input and the lightness, hue and saturation groups (start, end, climax, soften, offset).
// The highlight bloom uses its own values (SelectionVariant::highlight): enabled by default,
// "lightness start" 200 and offsets shown over 0..255 with three digits.

struct SelectionRangeParameters {
    xGroup group;
    xFloat start;
    xFloat end;
    xFloat climax;
    xFloat soften;
    xAngle offset;
    xGroupEnd group_end;
};

struct SelectionParameters {
    xGroup group;
    xCheckbox enable;
    xLayer layer;
    SelectionRangeParameters lightness;
    SelectionRangeParameters hue;
    SelectionRangeParameters saturation;
    xGroupEnd group_end;
};
// 25 entries, ids first_id .. first_id + 24.
void selection_parameters(ParameterList& list, SelectionParameters& block, int first_id,
                          SelectionVariant variant = SelectionVariant::standard);
// Entries 3 to 24 follow "selection enable", whatever "show" is; the outer group, the checkbox
// and the outer group end are never switched.
void apply_enabled(SelectionParameters& block);
// "selection enable" and the three ranges (the layer is an image, not a value).
SelectionValues read_values(const SelectionParameters& block);

// "channel group": "channel enable" and the weights "channel red", "channel green",
// "channel blue", "channel alpha" (0..1 shown, 1 by default).
struct ChannelControlParameters {
    xGroup group;
    xCheckbox enable;
    xFloat red;
    xFloat green;
    xFloat blue;
    xFloat alpha;
    xGroupEnd group_end;
};
void channel_control_parameters(ParameterList& list, ChannelControlParameters& block,
                                int first_id);
// Group, checkbox and group end while "show" is "normal"; the weights while also enabled.
void apply_enabled(ChannelControlParameters& block, bool show_normal);
ChannelControlValues read_values(const ChannelControlParameters& block);

// "bias group": "bias enable", "bias hue", "bias saturation", "bias lightness" (-1..1, 0).
struct ColorBiasParameters {
    xGroup group;
    xCheckbox enable;
    xFloat hue;
    xFloat saturation;
    xFloat lightness;
    xGroupEnd group_end;
};
void color_bias_parameters(ParameterList& list, ColorBiasParameters& block, int first_id);
// Group, checkbox and group end while "show" is "normal"; the three values while also enabled.
void apply_enabled(ColorBiasParameters& block, bool show_normal);
ColorBiasValues read_values(const ColorBiasParameters& block);

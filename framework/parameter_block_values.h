#pragma once
// The values of the shared parameter blocks (parameter_blocks.h) as a render entry reads them:
// plain records, free of OpenFX, that the imaging core turns into its settings (SelectionSettings
// from SelectionValues in hsl_range_selection_filter.h; the composite's light colour, channel
// control and colour bias settings in composite_blocks.h).
//
// The initialisers are the parameters' defaults, and this is the one place they stand: the
// blocks' definitions take their defaults from a default record, so a default record renders as
// a fresh instance does. Units are the parameters' own: selection starts and ends over 0 .. 255,
// offsets in degrees, colours and weights as the host holds them.

// Values of the shared "show" choice (show_options), 1-based as hosts store them: the effect, the
// picture its selection keeps, or the selection itself.
constexpr int show_option_normal = 1;
constexpr int show_option_selected_footage = 2;
constexpr int show_option_selection_only = 3;

// Values of the shared "outside x assume" / "outside y assume" choices (outside_assume_options),
// 1-based as hosts store them: where a position beyond the picture reads it.
constexpr int outside_border_color = 1;    // the nearest edge pixel
constexpr int outside_mirrored_image = 2;  // the picture reflected about its edges
constexpr int outside_repeated_image = 3;  // the picture tiled

// Which defaults a selection block carries: the highlight bloom's is on, and its lightness range
// starts at 200.
enum class SelectionVariant { standard, highlight };

struct SelectionRangeValues {
    double start = 0.0;
    double end = 255.0;
    double climax = 1.0;
    double soften = 0.0;
    double offset = 0.0;  // degrees
};

struct SelectionValues {
    bool enable = false;  // "selection enable"
    SelectionRangeValues lightness;
    SelectionRangeValues hue;
    SelectionRangeValues saturation;
};

// The defaults of a selection block of `variant`.
inline SelectionValues selection_defaults(SelectionVariant variant)
{
    SelectionValues values;
    if (variant == SelectionVariant::highlight) {
        values.enable = true;
        values.lightness.start = 200.0;
    }
    return values;
}

struct LightColorValues {
    double low_color[3] = {1.0, 1.0, 1.0};   // "low color", r g b
    double high_color[3] = {1.0, 1.0, 1.0};  // "high color"
    double color_balance = 0.0;
};

struct ChannelControlValues {
    bool enable = false;  // "channel enable"
    double red = 1.0;
    double green = 1.0;
    double blue = 1.0;
    double alpha = 1.0;
};

struct ColorBiasValues {
    bool enable = false;  // "bias enable"
    double hue = 0.0;
    double saturation = 0.0;
    double lightness = 0.0;
};

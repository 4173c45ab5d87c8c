#include "imaging/blend_mode.h"

namespace blend_detail {

RgbColor hsl_mode_color(BlendMode mode, const RgbColor& source_premultiplied,
                        const RgbColor& effect_premultiplied)
{
    const HslColor s = rgb_to_hsl(source_premultiplied.r, source_premultiplied.g,
                                  source_premultiplied.b);
    const HslColor e = rgb_to_hsl(effect_premultiplied.r, effect_premultiplied.g,
                                  effect_premultiplied.b);
    switch (mode) {
    case blend_mode_hue:
        // A grey effect carries no hue worth keeping the source's saturation for: the result
        // is a grey of the source's lightness.
        return hsl_to_rgb(e.hue, e.saturation == 0.0 ? 0.0 : s.saturation, s.lightness);
    case blend_mode_saturation:
        return hsl_to_rgb(s.hue, e.saturation, s.lightness);
    case blend_mode_color:
        return hsl_to_rgb(e.hue, e.saturation, s.lightness);
    default:  // luminosity: hue and lightness of the effect, saturation of the source
        return hsl_to_rgb(e.hue, s.saturation, e.lightness);
    }
}

}  // namespace blend_detail

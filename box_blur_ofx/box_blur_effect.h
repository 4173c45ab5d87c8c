#pragma once
// BoxBlurEffect: one frame of the box blur. It turns "radius" and "aspect" into the horizontal
// and vertical box lengths, chooses exactly one filter and returns its status unchanged; it
// touches no pixel, allocates nothing and reports no progress of its own.
//
// Box split: a = aspect x 0.5 + 0.5 (aspect -1 .. 1 gives 0 .. 1, 0 gives 0.5), radius_x =
// 2 x radius x a and radius_y = 2 x radius x (1 - a) in canonical units (formed as t + t with
// t = radius x a, and u + u with u = (1 - a) x radius): "aspect" 0 blurs by the radius along both
// axes, 1 only along x, -1 only along y; the filters turn canonical units into pixels with the
// pixel scales (canonical units per output pixel: pixel aspect / render scale x along x,
// 1 / render scale y along y, each taken to single precision).
//
// Choice, in this order: "mode" not "normal": AbberationBlurFilter (with the layer when there is
// one); else a valid offset layer: MaskedBoxBlurFilter; else BoxBlurFilter. The filter runs as
// the pass the effect is given (the render entry's frame_pass of frame_passes), so its own
// progress is what the host sees.

#include "box_blur_ofx/abberation_blur_filter.h"
#include "box_blur_ofx/box_blur_filter.h"
#include "box_blur_ofx/box_blur_filter_settings.h"
#include "box_blur_ofx/box_blur_values.h"
#include "box_blur_ofx/masked_box_blur_filter.h"
#include "framework/image_descriptor.h"
#include "framework/log_file.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"

// The parameters' defaults, from which a default settings record takes what it holds as read, so
// that no default stands twice.
inline constexpr BoxBlurValues box_blur_defaults{};

// The values of one frame as the effect works with them.
struct BoxBlurSettings {
    double radius = box_blur_defaults.radius;  // canonical units
    double aspect = box_blur_defaults.aspect;  // -1 .. 1
    double focus = 0.0;                        // "focus" x (1/255), unclamped
    int outside_x = box_blur_defaults.outside_x;
    int outside_y = box_blur_defaults.outside_y;
    int mode = box_blur_defaults.mode;
    bool gamma_correction = box_blur_defaults.gamma_correction;
    bool invert_gradient_x = box_blur_defaults.invert_gradient_x;
    bool invert_gradient_y = box_blur_defaults.invert_gradient_y;
    int offset_channel = box_blur_defaults.offset_channel;
    double pixel_scale_x = 1.0;  // canonical units per output pixel, single-precision values
    double pixel_scale_y = 1.0;
};

// The settings of a frame from the parameter values and the output image: focus x
// 0.00392156862745098 (the double nearest 1/255; any limit is the filters'), and the output's
// pixel scales (imaging/pixel_scales.h: render scale 0.3 gives 3.3333332538604736, not
// 3.3333333333333335).
BoxBlurSettings box_blur_settings(const BoxBlurValues& values, const ImageDescriptor& output);

// The filters' record for a frame: the box split and the per-filter fields.
BoxBlurFilterSettings box_blur_filter_settings(const BoxBlurSettings& settings);

template <class View>
class BoxBlurEffect : public QuorvaneFilter {
public:
    BoxBlurEffect(QuorvaneHost& host, View source, View output, View offset_layer,
                  const BoxBlurSettings& settings)
        : QuorvaneFilter(host), source_(source), output_(output), layer_(offset_layer),
          settings_(settings)
    {
    }

    // The one filter the settings choose, run as this pass.
    int render(int pass, int passes) override
    {
        LogScope log("BoxBlurEffect<Src, Out>::render()\n");
        const BoxBlurFilterSettings filter = box_blur_filter_settings(settings_);
        if (settings_.mode != box_blur_mode_normal)
            return AbberationBlurFilter<View>(host(), source_, output_, layer_, filter)
                .render(pass, passes);
        if (layer_.valid)
            return MaskedBoxBlurFilter<View>(host(), source_, output_, layer_, filter)
                .render(pass, passes);
        return BoxBlurFilter<View>(host(), source_, output_, filter).render(pass, passes);
    }

private:
    View source_;
    View output_;
    View layer_;
    BoxBlurSettings settings_;
};

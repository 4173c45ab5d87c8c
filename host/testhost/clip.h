// Clip and FetchedImage: the clips behind the C handles the test host gives out (descriptors
// and instance clips, with the image each hands over) and the clip images a plug-in fetches.
// Internal to the host library.
#pragma once

#include <string>

#include "host/testhost/handle_target.h"
#include "host/testhost/host_image.h"
#include "host/testhost/property_set.h"
#include "ofxImageEffect.h"

namespace testhost {

class EffectObject;

class Clip : public HandleTarget<0x51434c50u> {
public:
    Clip(EffectObject& effect, std::string name);

    EffectObject& effect;
    const std::string name;
    PropertySet props;
    bool is_output() const { return name == kOfxImageEffectOutputClipName; }

    // Instance clips: the connected input image (at the clip's depth), or for the output the
    // buffer of the render in progress.
    HostImage image;
    bool connected = false;
    HostImage* render_target = nullptr;
    OfxRectI render_bounds{0, 0, 0, 0};
    OfxRectI render_rod{0, 0, 0, 0};  // the effect's region of definition, pixel coordinates

    // Inputs during the render action: what a host hands over, the clip's region of interest
    // within its image. `render_region` holds its pixel bounds (empty: no pixels there, so no
    // image); `render_crop` the copy of those pixels when they are not the whole image.
    bool render_region_set = false;
    OfxRectI render_region{0, 0, 0, 0};
    HostImage render_crop;

    OfxImageClipHandle handle() { return reinterpret_cast<OfxImageClipHandle>(this); }
    static Clip* from_handle(OfxImageClipHandle h) { return object_from_handle<Clip>(h); }
};

void define_clip_descriptor_properties(PropertySet& props, const std::string& name);
void define_clip_instance_properties(PropertySet& props, double duration, double frame_rate);

// A clip image handed to the plug-in; lives until released or until the action ends.
class FetchedImage {
public:
    FetchedImage(Clip& clip, std::string action);
    Clip& clip;
    std::string action;
    PropertySet props;
};

}  // namespace testhost

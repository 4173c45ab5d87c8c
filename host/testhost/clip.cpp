/*
 * Fills the property sets behind clip handles: the descriptor properties a clip has while being
 * described, the properties each instance clip adds, and the properties of every clip image a
 * fetch hands out. Each object's property set is labelled with text built from its clip's name.
 */
#include "host/testhost/clip.h"

namespace testhost {

// props reads name after name has taken the moved string; this works because members initialize in
// declaration order, and name is declared before props.
Clip::Clip(EffectObject& owner, std::string clip_name)
    : effect(owner), name(std::move(clip_name)), props("clip " + name)
{
}

void define_clip_descriptor_properties(PropertySet& p, const std::string& name)
{
    p.define_string(kOfxPropType, {kOfxTypeClip});
    p.define_string(kOfxPropName, {name});
    p.define_string(kOfxPropLabel, {name});
    p.define_string(kOfxPropShortLabel, {name});
    p.define_string(kOfxPropLongLabel, {name});
    p.define_string(kOfxImageEffectPropSupportedComponents, {}, true);
    // The defaults describe an input that takes one frame at a time, is required, is not a mask
    // and accepts tiles.
    p.define_int(kOfxImageEffectPropTemporalClipAccess, {0});
    p.define_int(kOfxImageClipPropOptional, {0});
    p.define_int(kOfxImageClipPropIsMask, {0});
    p.define_int(kOfxImageEffectPropSupportsTiles, {1});
    p.define_string(kOfxImageClipPropFieldExtraction, {kOfxImageFieldDoubled});
}

void define_clip_instance_properties(PropertySet& p, double duration, double frame_rate)
{
    // Until an image is connected, the clip reports no depth and no components.
    p.define_string(kOfxImageEffectPropPixelDepth, {kOfxBitDepthNone});
    p.define_string(kOfxImageEffectPropComponents, {kOfxImageComponentNone});
    p.define_string(kOfxImageClipPropUnmappedPixelDepth, {kOfxBitDepthNone});
    p.define_string(kOfxImageClipPropUnmappedComponents, {kOfxImageComponentNone});
    p.define_string(kOfxImageEffectPropPreMultiplication, {kOfxImagePreMultiplied});
    p.define_double(kOfxImagePropPixelAspectRatio, {1.0});
    p.define_double(kOfxImageEffectPropFrameRate, {frame_rate});
    // Frames run from 0 to duration - 1, so a duration of 10 gives a range of 0 to 9.
    p.define_double(kOfxImageEffectPropFrameRange, {0.0, duration - 1.0});
    p.define_double(kOfxImageEffectPropUnmappedFrameRate, {frame_rate});
    p.define_double(kOfxImageEffectPropUnmappedFrameRange, {0.0, duration - 1.0});
    p.define_string(kOfxImageClipPropFieldOrder, {kOfxImageFieldNone});
    // Starts unconnected; connecting an input changes this later.
    p.define_int(kOfxImageClipPropConnected, {0});
    p.define_int(kOfxImageClipPropContinuousSamples, {0});
}

FetchedImage::FetchedImage(Clip& image_clip, std::string fetched_in)
    : clip(image_clip), action(std::move(fetched_in)), props("image of clip " + image_clip.name)
{
    // Every fetched image starts as RGBA with no data, zero bounds and render scale 1, whatever
    // its clip holds.
    props.define_string(kOfxPropType, {kOfxTypeImage});
    props.define_pointer(kOfxImagePropData, {nullptr});
    props.define_int(kOfxImagePropBounds, {0, 0, 0, 0});
    props.define_int(kOfxImagePropRegionOfDefinition, {0, 0, 0, 0});
    props.define_int(kOfxImagePropRowBytes, {0});
    props.define_string(kOfxImageEffectPropPixelDepth, {kOfxBitDepthNone});
    props.define_string(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
    props.define_string(kOfxImageEffectPropPreMultiplication, {kOfxImagePreMultiplied});
    props.define_double(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    props.define_double(kOfxImagePropPixelAspectRatio, {1.0});
    props.define_string(kOfxImagePropField, {kOfxImageFieldNone});
    props.define_string(kOfxImagePropUniqueIdentifier, {""});
}

}  // namespace testhost

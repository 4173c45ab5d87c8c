/*
 * Builds the host-side objects behind effect descriptors and instances, finds their clips by name,
 * and defines the properties an image effect descriptor carries, with their starting values. A
 * descriptor's property set comes from `define_effect_descriptor_properties`, which the plug-in
 * then overwrites while describing itself.
 */
#include "host/testhost/effect_object.h"

namespace testhost {

EffectObject::EffectObject(Kind object_kind, Plugin& owner, std::string effect_context)
    : kind(object_kind), plugin(owner), context(std::move(effect_context)), params(*this)
{
    // Labels the property set by kind: "effect instance" for Kind::Instance and "effect
    // descriptor" for any other kind.
    props.set_what(kind == Kind::Instance ? "effect instance" : "effect descriptor");
}

EffectObject::~EffectObject() = default;

// Linear search in clip order that returns the first clip with a matching name, or null when none
// matches, which includes an empty clip list.
Clip* EffectObject::find_clip(const std::string& name) const
{
    for (const auto& c : clips)
        if (c->name == name)
            return c.get();
    return nullptr;
}

void define_effect_descriptor_properties(PropertySet& p, const std::string& bundle_path)
{
    p.define_string(kOfxPropType, {kOfxTypeImageEffect});
    p.define_string(kOfxPropLabel, {""});
    p.define_string(kOfxPropShortLabel, {""});
    p.define_string(kOfxPropLongLabel, {""});
    // Version, supported contexts, supported pixel depths and the clip-preferences slave params
    // start with no values and pass true as the third argument.
    p.define_int(kOfxPropVersion, {}, true);
    p.define_string(kOfxPropVersionLabel, {""});
    p.define_string(kOfxPropPluginDescription, {""});
    p.define_string(kOfxPropIcon, {"", ""});
    p.define_string(kOfxImageEffectPluginPropGrouping, {""});
    p.define_string(kOfxImageEffectPropSupportedContexts, {}, true);
    p.define_string(kOfxImageEffectPropSupportedPixelDepths, {}, true);
    p.define_int(kOfxImageEffectPluginPropSingleInstance, {0});
    p.define_string(kOfxImageEffectPluginRenderThreadSafety,
                    {kOfxImageEffectRenderInstanceSafe});
    p.define_int(kOfxImageEffectPluginPropHostFrameThreading, {1});
    p.define_int(kOfxImageEffectPropSupportsMultiResolution, {1});
    p.define_int(kOfxImageEffectPropSupportsTiles, {1});
    p.define_int(kOfxImageEffectPropTemporalClipAccess, {0});
    p.define_int(kOfxImageEffectPluginPropFieldRenderTwiceAlways, {1});
    p.define_int(kOfxImageEffectPropSupportsMultipleClipDepths, {0});
    p.define_int(kOfxImageEffectPropSupportsMultipleClipPARs, {0});
    p.define_string(kOfxImageEffectPropClipPreferencesSlaveParam, {}, true);
    p.define_pointer(kOfxImageEffectPluginPropOverlayInteractV1, {nullptr});
    p.define_pointer(kOfxImageEffectPluginPropOverlayInteractV2, {nullptr});
    p.define_int(kOfxImageEffectInstancePropSequentialRender, {0});
    // The bundle path is the only value that comes from the caller. Every other property starts at
    // a fixed default.
    p.define_string(kOfxPluginPropFilePath, {bundle_path});
}

}  // namespace testhost

#include "host/testhost/effect_object.h"

#include "host/block_cache/block_cache.h"
#include "host/testhost/test_host.h"

#include <cstdint>
#include <exception>
#include <new>

namespace testhost {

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
    p.define_int(kOfxImageEffectPropTemporalClipAccess, {0});
    p.define_int(kOfxImageClipPropOptional, {0});
    p.define_int(kOfxImageClipPropIsMask, {0});
    p.define_int(kOfxImageEffectPropSupportsTiles, {1});
    p.define_string(kOfxImageClipPropFieldExtraction, {kOfxImageFieldDoubled});
}

void define_clip_instance_properties(PropertySet& p, double duration, double frame_rate)
{
    p.define_string(kOfxImageEffectPropPixelDepth, {kOfxBitDepthNone});
    p.define_string(kOfxImageEffectPropComponents, {kOfxImageComponentNone});
    p.define_string(kOfxImageClipPropUnmappedPixelDepth, {kOfxBitDepthNone});
    p.define_string(kOfxImageClipPropUnmappedComponents, {kOfxImageComponentNone});
    p.define_string(kOfxImageEffectPropPreMultiplication, {kOfxImagePreMultiplied});
    p.define_double(kOfxImagePropPixelAspectRatio, {1.0});
    p.define_double(kOfxImageEffectPropFrameRate, {frame_rate});
    p.define_double(kOfxImageEffectPropFrameRange, {0.0, duration - 1.0});
    p.define_double(kOfxImageEffectPropUnmappedFrameRate, {frame_rate});
    p.define_double(kOfxImageEffectPropUnmappedFrameRange, {0.0, duration - 1.0});
    p.define_string(kOfxImageClipPropFieldOrder, {kOfxImageFieldNone});
    p.define_int(kOfxImageClipPropConnected, {0});
    p.define_int(kOfxImageClipPropContinuousSamples, {0});
}

FetchedImage::FetchedImage(Clip& image_clip, std::string fetched_in)
    : clip(image_clip), action(std::move(fetched_in)), props("image of clip " + image_clip.name)
{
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

EffectObject::EffectObject(Kind object_kind, Plugin& owner, std::string effect_context)
    : kind(object_kind), plugin(owner), context(std::move(effect_context)), params(*this)
{
    props.set_what(kind == Kind::Instance ? "effect instance" : "effect descriptor");
}

EffectObject::~EffectObject() = default;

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
    p.define_string(kOfxPluginPropFilePath, {bundle_path});
}

ImageMemoryBlock::ImageMemoryBlock(void* block_owner, std::size_t size)
    : owner(block_owner), bytes(size)
{
    // Locked image memory is 16-byte aligned, so allocate 15 spare bytes to align within.
    constexpr std::size_t kAlignment = 16;
    if (size > SIZE_MAX - (kAlignment - 1))
        throw std::bad_alloc();
    storage_bytes = size + kAlignment - 1;
    storage = static_cast<unsigned char*>(BlockCache::shared().allocate(storage_bytes));
    if (storage == nullptr)
        throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t>(storage);
    aligned = storage + ((kAlignment - address % kAlignment) % kAlignment);
}

ImageMemoryBlock::~ImageMemoryBlock() { BlockCache::shared().release(storage, storage_bytes); }

InteractObject::InteractObject(Instance* owner) : instance(owner), props("interact") {}

}  // namespace testhost

namespace testhost {

OfxStatus guarded_call(OfxPluginEntryPoint* entry, const char* action, const void* handle,
                       PropertySet* in, PropertySet* out, std::string* escaped)
{
    escaped->clear();
    if (entry == nullptr)
        return kOfxStatReplyDefault;
    PluginCodeScope running(TestHost::active());
    try {
        return entry(action, handle, in == nullptr ? nullptr : in->handle(),
                     out == nullptr ? nullptr : out->handle());
    } catch (const std::exception& e) {
        *escaped = std::string("exception thrown from ") + action + ": " + e.what();
    } catch (...) {
        *escaped = std::string("non-standard exception thrown from ") + action;
    }
    return kOfxStatErrFatal;
}

}  // namespace testhost

// The image effect suite: effect and clip property sets, clip images, image memory, abort.
#include <new>
#include <unordered_map>

#include "host/testhost/effect_instance.h"
#include "host/testhost/effect_object.h"
#include "host/testhost/host_suites.h"
#include "host/testhost/image_memory_block.h"
#include "host/testhost/test_host.h"

namespace testhost {

namespace {

// Images and image memory handed out, so a release or free of anything else is refused.
std::mutex g_registry_mutex;
// Maps the property set of each image still fetched to the effect that holds it. Every function
// here takes g_registry_mutex before an effect's images_mutex, and that order must be kept to
// avoid deadlock.
std::unordered_map<const PropertySet*, EffectObject*> g_images;
// Maps each block still allocated to the owner handle it was given, which may be null;
// take_leaked_image_memory matches entries on that owner.
std::unordered_map<ImageMemoryBlock*, const void*> g_blocks;
// Numbers every fetch, so two fetches of the same clip get different unique identifiers.
std::atomic<unsigned long> g_image_serial{0};

// An invalid handle makes from_handle return null, and the call answers bad handle without
// touching the output.
OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* props)
{
    EffectObject* effect = EffectObject::from_handle(h);
    if (effect == nullptr || props == nullptr)
        return kOfxStatErrBadHandle;
    *props = effect->props.handle();
    return kOfxStatOK;
}

OfxStatus getParamSet(OfxImageEffectHandle h, OfxParamSetHandle* params)
{
    EffectObject* effect = EffectObject::from_handle(h);
    if (effect == nullptr || params == nullptr)
        return kOfxStatErrBadHandle;
    *params = effect->params.handle();
    return kOfxStatOK;
}

// Defining a name a second time returns the existing clip and leaves its properties as they are,
// so describe-in-context may define a clip more than once. The props output is optional.
OfxStatus clipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* props)
{
    EffectObject* effect = EffectObject::from_handle(h);
    if (effect == nullptr || name == nullptr)
        return kOfxStatErrBadHandle;
    if (effect->kind != EffectObject::Kind::ContextDescriptor) {
        report_bad_call(effect, std::string("clipDefine(\"") + name +
                                    "\") outside describe-in-context");
        return kOfxStatErrBadHandle;
    }
    Clip* clip = effect->find_clip(name);
    if (clip == nullptr) {
        effect->clips.push_back(std::make_unique<Clip>(*effect, name));
        clip = effect->clips.back().get();
        define_clip_descriptor_properties(clip->props, name);
    }
    if (props != nullptr)
        *props = clip->props.handle();
    return kOfxStatOK;
}

OfxStatus clipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props)
{
    EffectObject* effect = EffectObject::from_handle(h);
    if (effect == nullptr || name == nullptr || clip == nullptr)
        return kOfxStatErrBadHandle;
    // Only an instance has clips with images; an unknown clip name is refused without a
    // diagnostic.
    if (effect->kind != EffectObject::Kind::Instance) {
        report_bad_call(effect, std::string("clipGetHandle(\"") + name + "\") on a descriptor");
        return kOfxStatErrBadHandle;
    }
    Clip* found = effect->find_clip(name);
    if (found == nullptr)
        return kOfxStatErrBadHandle;
    *clip = found->handle();
    if (props != nullptr)
        *props = found->props.handle();
    return kOfxStatOK;
}

OfxStatus clipGetPropertySet(OfxImageClipHandle h, OfxPropertySetHandle* props)
{
    Clip* clip = Clip::from_handle(h);
    if (clip == nullptr || props == nullptr)
        return kOfxStatErrBadHandle;
    *props = clip->props.handle();
    return kOfxStatOK;
}

// Chooses the pixels by clip kind. The output uses the render target set up for the render, a
// connected input uses its image, and an unconnected input has nothing, so the call answers
// failed.
OfxStatus clipGetImage(OfxImageClipHandle h, OfxTime time, const OfxRectD* region,
                       OfxPropertySetHandle* image_handle)
{
    Clip* clip = Clip::from_handle(h);
    if (clip == nullptr || image_handle == nullptr)
        return kOfxStatErrBadHandle;
    EffectObject& effect = clip->effect;
    if (effect.kind != EffectObject::Kind::Instance) {
        report_bad_call(&effect, "clipGetImage on a clip descriptor");
        return kOfxStatErrBadHandle;
    }
    HostImage* image = nullptr;
    OfxRectI bounds{0, 0, 0, 0};
    OfxRectI rod{0, 0, 0, 0};
    if (clip->is_output()) {
        image = clip->render_target;
        bounds = clip->render_bounds;
        rod = clip->render_rod;
    } else if (clip->connected) {
        image = &clip->image;
        bounds = clip->image.bounds();
        rod = bounds;
        // In a render a host hands over only the region of interest, so a plug-in that reads
        // beyond what it asked for finds no pixels there.
        if (clip->render_region_set) {
            const OfxRectI& r = clip->render_region;
            // An empty region of interest, such as x1 == x2, leaves nothing to hand over. A region
            // of 10,10,50,50 on an image whose bounds are 0,0,100,100 switches to render_crop.
            if (r.x1 >= r.x2 || r.y1 >= r.y2)
                image = nullptr;
            else if (r.x1 != bounds.x1 || r.y1 != bounds.y1 || r.x2 != bounds.x2 ||
                     r.y2 != bounds.y2)
                image = &clip->render_crop;
            // The region of definition keeps the full image bounds even when the bounds shrink to
            // the region.
            bounds = r;
        }
    }
    if (image == nullptr)
        return kOfxStatFailed;  // nothing there: the plug-in treats it as transparent black

    // The fetched image is built with the effect's current action; its property set is what the
    // plug-in gets as the image handle.
    auto fetched = std::make_unique<FetchedImage>(*clip, effect.current_action);
    PropertySet& p = fetched->props;
    // The output buffer is bigger than its bounds (a guard border); point at the bounds.
    p.set_pointer(kOfxImagePropData, image->pixel_address(bounds.x1, bounds.y1));
    p.set_ints(kOfxImagePropBounds, {bounds.x1, bounds.y1, bounds.x2, bounds.y2});
    p.set_ints(kOfxImagePropRegionOfDefinition, {rod.x1, rod.y1, rod.x2, rod.y2});
    p.set_ints(kOfxImagePropRowBytes, {static_cast<int>(image->row_bytes())});
    p.set_strings(kOfxImageEffectPropPixelDepth, {ofx_depth_name(image->depth())});
    p.set_strings(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
    p.set_strings(kOfxImageEffectPropPreMultiplication,
                  {clip->props.get_string(kOfxImageEffectPropPreMultiplication)});
    p.set_doubles(kOfxImageEffectPropRenderScale,
                  {effect.render_scale.x, effect.render_scale.y});
    p.set_doubles(kOfxImagePropPixelAspectRatio,
                  {clip->props.get_double(kOfxImagePropPixelAspectRatio, 0, 1.0)});
    // For a clip named "Source" and a serial that has reached 7, the identifier is "Source#7".
    p.set_strings(kOfxImagePropUniqueIdentifier,
                  {clip->name + "#" + std::to_string(++g_image_serial)});
    (void)time;
    (void)region;  // a host may hand over more than is asked for: the region of interest

    *image_handle = p.handle();
    // Registration happens under both locks, registry first, so a release on another thread finds
    // both the map entry and the fetched record.
    std::lock_guard<std::mutex> registry(g_registry_mutex);
    std::lock_guard<std::mutex> lock(effect.images_mutex);
    g_images[&p] = &effect;
    effect.fetched.push_back(std::move(fetched));
    return kOfxStatOK;
}

// The handle is only used as a map key until it is found, so a stale or foreign handle is refused
// before it is read. Releasing the same image twice is refused the second time.
OfxStatus clipReleaseImage(OfxPropertySetHandle h)
{
    const PropertySet* set = reinterpret_cast<const PropertySet*>(h);
    std::lock_guard<std::mutex> registry(g_registry_mutex);
    const auto it = g_images.find(set);
    if (it == g_images.end()) {
        // The effect cannot be known from an unregistered handle, so the diagnostic goes to the
        // host.
        report_bad_call(nullptr, "clipReleaseImage of an image that is not fetched");
        return kOfxStatErrBadHandle;
    }
    EffectObject* effect = it->second;
    g_images.erase(it);
    std::lock_guard<std::mutex> lock(effect->images_mutex);
    for (auto f = effect->fetched.begin(); f != effect->fetched.end(); ++f) {
        if (&(*f)->props == set) {
            // Erasing the unique_ptr destroys the fetched image and its property set, so the
            // handle is dead after this.
            effect->fetched.erase(f);
            break;
        }
    }
    return kOfxStatOK;
}

// The output clip takes its region from the simple source clip when that clip is connected. A
// connected input gives its own image region. An unconnected input answers failed. An output with
// no connected source gives the project extent from the origin: an extent of 1920 by 1080 gives
// 0,0,1920,1080.
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle h, OfxTime, OfxRectD* bounds)
{
    Clip* clip = Clip::from_handle(h);
    if (clip == nullptr || bounds == nullptr || clip->effect.instance == nullptr)
        return kOfxStatErrBadHandle;
    Instance& instance = *clip->effect.instance;
    const Clip* from = clip;
    if (clip->is_output())
        from = clip->effect.find_clip(kOfxImageEffectSimpleSourceClipName);
    if (from != nullptr && from->connected) {
        // Input images are given at the render scale: back to the host's region units.
        *bounds = instance.region_of_pixels(from->image.bounds());
        return kOfxStatOK;
    }
    if (!clip->is_output())
        return kOfxStatFailed;
    const InstanceSettings& st = instance.settings();
    *bounds = OfxRectD{0.0, 0.0, st.project_extent.x, st.project_extent.y};
    return kOfxStatOK;
}

// Answers 1 only for a valid handle that belongs to an instance whose abort flag is set;
// descriptors and bad handles answer 0.
int abortRequested(OfxImageEffectHandle h)
{
    EffectObject* effect = EffectObject::from_handle(h);
    return effect != nullptr && effect->instance != nullptr &&
                   effect->instance->abort_requested()
               ? 1
               : 0;
}

// A null owner is allowed and gives a block owned by the host. A non-null owner must be a live
// effect.
OfxStatus imageMemoryAlloc(OfxImageEffectHandle owner, size_t bytes,
                           OfxImageMemoryHandle* handle)
{
    if (handle == nullptr)
        return kOfxStatErrBadHandle;
    *handle = nullptr;
    if (owner != nullptr && EffectObject::from_handle(owner) == nullptr)
        return kOfxStatErrBadHandle;
    ImageMemoryBlock* block = nullptr;
    try {
        block = new ImageMemoryBlock(owner, bytes);
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    }
    std::lock_guard<std::mutex> registry(g_registry_mutex);
    g_blocks[block] = owner;
    *handle = block->handle();
    return kOfxStatOK;
}

OfxStatus imageMemoryFree(OfxImageMemoryHandle h)
{
    ImageMemoryBlock* block = reinterpret_cast<ImageMemoryBlock*>(h);
    {
        std::lock_guard<std::mutex> registry(g_registry_mutex);
        // The entry is erased under the lock and the block is deleted after it, so a second free
        // of the same handle finds no entry and is refused.
        if (g_blocks.erase(block) == 0) {
            report_bad_call(nullptr, "imageMemoryFree of a block that is not allocated");
            return kOfxStatErrBadHandle;
        }
    }
    delete block;
    return kOfxStatOK;
}

OfxStatus imageMemoryLock(OfxImageMemoryHandle h, void** data)
{
    std::lock_guard<std::mutex> registry(g_registry_mutex);
    ImageMemoryBlock* block = reinterpret_cast<ImageMemoryBlock*>(h);
    if (data == nullptr || g_blocks.count(block) == 0)
        return kOfxStatErrBadHandle;
    // Locks nest; each lock returns the same aligned pointer.
    ++block->locks;
    *data = block->aligned;
    return kOfxStatOK;
}

OfxStatus imageMemoryUnlock(OfxImageMemoryHandle h)
{
    std::lock_guard<std::mutex> registry(g_registry_mutex);
    ImageMemoryBlock* block = reinterpret_cast<ImageMemoryBlock*>(h);
    if (g_blocks.count(block) == 0)
        return kOfxStatErrBadHandle;
    // An unlock with no lock held leaves the count at zero and still answers OK.
    if (block->locks > 0)
        --block->locks;
    return kOfxStatOK;
}

// The positions must follow the member order of OfxImageEffectSuiteV1.
const OfxImageEffectSuiteV1 kSuite = {
    getPropertySet,   getParamSet,     clipDefine,       clipGetHandle,
    clipGetPropertySet, clipGetImage,  clipReleaseImage, clipGetRegionOfDefinition,
    abortRequested,   imageMemoryAlloc, imageMemoryFree, imageMemoryLock,
    imageMemoryUnlock,
};

}  // namespace

// Returns the address of a static table that lives as long as the process.
const void* image_effect_suite() { return &kSuite; }

// Blocks are matched by owner pointer equality, so a null owner collects the blocks owned by the
// host. They are unlinked under the lock and deleted after it, and the sizes reported are the
// requested bytes, not the larger storage.
std::vector<std::int64_t> take_leaked_image_memory(const void* owner)
{
    std::vector<ImageMemoryBlock*> leaked;
    {
        std::lock_guard<std::mutex> registry(g_registry_mutex);
        for (auto it = g_blocks.begin(); it != g_blocks.end();) {
            if (it->second == owner) {
                leaked.push_back(it->first);
                it = g_blocks.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::vector<std::int64_t> sizes;
    for (ImageMemoryBlock* block : leaked) {
        sizes.push_back(static_cast<std::int64_t>(block->bytes));
        delete block;
    }
    return sizes;
}

// Drops the registry entries of images an action left fetched (the caller destroys them).
void forget_fetched_images(EffectObject& effect)
{
    // Same lock order as clipGetImage: the registry first, then the effect's images.
    std::lock_guard<std::mutex> registry(g_registry_mutex);
    std::lock_guard<std::mutex> lock(effect.images_mutex);
    for (const auto& f : effect.fetched)
        g_images.erase(&f->props);
}

// A diagnostic goes to the instance when the effect has one. A descriptor or a null effect falls
// back to the active host, and with no active host the message is dropped.
void report_bad_call(EffectObject* effect, const std::string& message)
{
    if (effect != nullptr && effect->instance != nullptr) {
        effect->instance->add_diagnostic(Diagnostic::Kind::BadSuiteCall, message);
    } else if (TestHost* host = TestHost::active()) {
        host->add_diagnostic(Diagnostic::Kind::BadSuiteCall, message);
    }
}

}  // namespace testhost

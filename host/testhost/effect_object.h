// The objects behind the C handles the test host gives out: effects (descriptors and
// instances), clips, fetched images, parameter sets and parameters, image memory and
// interacts. Internal to the host library.
//
// Every object starts with a magic number that is cleared when it dies, so a handle that is
// null, foreign or stale is answered with kOfxStatErrBadHandle instead of being followed.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/testhost/host_image.h"
#include "host/testhost/property_set.h"
#include "ofxImageEffect.h"
#include "ofxInteract.h"
#include "ofxParam.h"

namespace testhost {

class EffectObject;
class Instance;
class Plugin;

template <unsigned Magic>
class HandleTarget {
public:
    HandleTarget() = default;
    HandleTarget(const HandleTarget&) = delete;
    HandleTarget& operator=(const HandleTarget&) = delete;
    ~HandleTarget() { magic_ = 0; }
    bool alive() const { return magic_ == Magic; }

private:
    volatile unsigned magic_ = Magic;
};

template <class T, class H>
T* object_from_handle(H handle)
{
    auto* object = reinterpret_cast<T*>(handle);
    return object != nullptr && object->alive() ? object : nullptr;
}

// ---- Parameters ---------------------------------------------------------------------------

class ParamSet;

class Param : public HandleTarget<0x51504152u> {
public:
    Param(ParamSet& owner, std::string type, std::string name);

    ParamSet& owner;
    const std::string type;
    const std::string name;
    PropertySet props;

    // Current value and keyframes; numbers hold every numeric type, text the string types.
    struct Value {
        std::vector<double> numbers;
        std::string text;
    };
    Value value;
    std::map<double, Value> keys;
    mutable std::mutex mutex;  // values are read by render threads while the host sets them

    int dimension() const;       // numbers per value: 1, 2, 3 or 4; 0 for strings and none
    bool integral() const;       // integer, boolean, choice, integer 2D/3D
    bool textual() const;        // string, custom
    bool has_value() const;      // not group, page or push button
    bool interpolates() const;   // double-based types interpolate between keys
    Value value_at(double time) const;
    // Clamps numbers to the hard min/max; integral types round.
    void constrain(Value& v) const;
    void set_value(const Value& v);
    void set_key(double time, const Value& v);
    void update_animating_flag();

    OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }
    static Param* from_handle(OfxParamHandle h) { return object_from_handle<Param>(h); }
};

// Defines the host's properties of a new parameter descriptor; false for an unknown type,
// and `supported` false for a known type this host does not implement.
bool define_param_properties(PropertySet& props, const std::string& type,
                             const std::string& name, bool* supported);

class ParamSet : public HandleTarget<0x51505354u> {
public:
    explicit ParamSet(EffectObject& effect);

    EffectObject& effect;
    PropertySet props;
    std::vector<std::unique_ptr<Param>> params;  // definition order

    Param* find(const std::string& name) const;
    OfxParamSetHandle handle() { return reinterpret_cast<OfxParamSetHandle>(this); }
    static ParamSet* from_handle(OfxParamSetHandle h) { return object_from_handle<ParamSet>(h); }
};

// ---- Clips and images ---------------------------------------------------------------------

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

// ---- Effects ------------------------------------------------------------------------------

class EffectObject : public HandleTarget<0x51454646u> {
public:
    enum class Kind { Descriptor, ContextDescriptor, Instance };
    EffectObject(Kind kind, Plugin& plugin, std::string context);
    ~EffectObject();

    const Kind kind;
    Plugin& plugin;
    const std::string context;
    Instance* instance = nullptr;  // set for Kind::Instance
    PropertySet props;
    ParamSet params;
    std::vector<std::unique_ptr<Clip>> clips;  // definition order

    Clip* find_clip(const std::string& name) const;

    // Images fetched and not yet released; render threads fetch concurrently.
    std::mutex images_mutex;
    std::vector<std::unique_ptr<FetchedImage>> fetched;
    std::string current_action;  // action in progress, for messages
    OfxPointD render_scale{1.0, 1.0};
    std::atomic<int> depth_of_action{0};

    // Values the plug-in set itself during an action; the host reports them afterwards.
    std::vector<std::string> plugin_edited;

    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
    static EffectObject* from_handle(const void* h)
    {
        return object_from_handle<EffectObject>(const_cast<void*>(h));
    }
};

void define_effect_descriptor_properties(PropertySet& props, const std::string& bundle_path);

// ---- Image memory and interacts -----------------------------------------------------------

class ImageMemoryBlock : public HandleTarget<0x51494d42u> {
public:
    // Throws std::bad_alloc when the system has no memory.
    ImageMemoryBlock(void* owner, std::size_t bytes);
    ~ImageMemoryBlock();
    ImageMemoryBlock(const ImageMemoryBlock&) = delete;
    ImageMemoryBlock& operator=(const ImageMemoryBlock&) = delete;
    void* owner;
    std::size_t bytes;
    int locks = 0;
    unsigned char* storage = nullptr;  // storage_bytes from BlockCache::shared()
    std::size_t storage_bytes = 0;
    unsigned char* aligned = nullptr;  // 16-byte aligned start inside storage

    OfxImageMemoryHandle handle() { return reinterpret_cast<OfxImageMemoryHandle>(this); }
    static ImageMemoryBlock* from_handle(OfxImageMemoryHandle h)
    {
        return object_from_handle<ImageMemoryBlock>(h);
    }
};

class InteractObject : public HandleTarget<0x51494e54u> {
public:
    explicit InteractObject(Instance* instance);
    Instance* instance;  // null for a descriptor
    PropertySet props;
    std::atomic<int> redraws{0};
    std::atomic<int> swaps{0};

    OfxInteractHandle handle() { return reinterpret_cast<OfxInteractHandle>(this); }
    static InteractObject* from_handle(const void* h)
    {
        return object_from_handle<InteractObject>(const_cast<void*>(h));
    }
};

// ---- Suites -------------------------------------------------------------------------------

const void* property_suite();
const void* image_effect_suite();
const void* parameter_suite();
const void* memory_suite();
const void* multithread_suite();
const void* message_suite();  // serves versions 1 and 2 (same leading member)
const void* progress_suite_v1();
const void* progress_suite_v2();
const void* timeline_suite();
const void* interact_suite();

// Image memory blocks still allocated for `owner` (an effect handle or null), as byte counts;
// the blocks are freed.
std::vector<std::int64_t> take_leaked_image_memory(const void* owner);

// Calls a plug-in entry point; a C++ exception thrown across it is caught, described in
// `escaped` and answered as kOfxStatErrFatal.
OfxStatus guarded_call(OfxPluginEntryPoint* entry, const char* action, const void* handle,
                       PropertySet* in, PropertySet* out, std::string* escaped);

// Forgets the images an action left fetched, so a later release of them is refused.
void forget_fetched_images(EffectObject& effect);

// Reports a misuse of a suite against the instance the handle belongs to (or the host).
void report_bad_call(EffectObject* effect, const std::string& message);

}  // namespace testhost

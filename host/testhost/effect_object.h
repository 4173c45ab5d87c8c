// EffectObject: the effects behind the C handles the test host gives out (descriptors, context
// descriptors and instances), with their properties, parameter set and clips. Internal to the
// host library.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/testhost/clip.h"
#include "host/testhost/handle_target.h"
#include "host/testhost/param.h"
#include "host/testhost/property_set.h"
#include "ofxImageEffect.h"

namespace testhost {

class Instance;
class Plugin;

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

}  // namespace testhost

// InteractObject: an overlay interact behind its C handle, with its properties and the redraws
// and buffer swaps the plug-in asked for. Internal to the host library.
#pragma once

#include <atomic>

#include "host/testhost/handle_target.h"
#include "host/testhost/property_set.h"
#include "ofxInteract.h"

namespace testhost {

class Instance;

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

}  // namespace testhost

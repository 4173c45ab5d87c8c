/*
 * Calls a plug-in entry point inside a PluginCodeScope for the active host, passing the property
 * sets' handles or null; escaped is cleared first, so it holds text only when this call caught
 * something.
 */
#include "host/testhost/guarded_call.h"

#include "host/testhost/test_host.h"

#include <exception>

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
    // Reached only after a catch; a null entry point answers kOfxStatReplyDefault instead.
    return kOfxStatErrFatal;
}

}  // namespace testhost

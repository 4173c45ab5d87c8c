// guarded_call: how the test host calls into plug-in code. Internal to the host library.
#pragma once

#include <string>

#include "host/testhost/property_set.h"
#include "ofxCore.h"

namespace testhost {

// Calls a plug-in entry point; a C++ exception thrown across it is caught, described in
// `escaped` and answered as kOfxStatErrFatal.
OfxStatus guarded_call(OfxPluginEntryPoint* entry, const char* action, const void* handle,
                       PropertySet* in, PropertySet* out, std::string* escaped);

}  // namespace testhost

// A plug-in that misbehaves on request, for qvhost's tests: the environment variable
// QVHOST_TEST_FAULT names what goes wrong, read at each action:
//
//   describe-crash   the describe action writes through a null pointer
//   describe-untrapped  the describe action answers kOfxStatReplyDefault (it has no default)
//   sethost-fetch    setHost fetches a suite, before the load action allows it
//   create-fail      the create-instance action answers kOfxStatFailed
//   render-crash     the render action writes through a null pointer
//   render-abort     the render action calls abort()
//   render-fail      the render action answers kOfxStatFailed
//   render-exit      the render action ends the process with status 0
//   render-hang      the render action never returns
//
// Without a fault it is a filter that renders nothing (leaves the output as the host made it).
// Written on the C API alone, so nothing but the entry points can go wrong.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxProperty.h"

namespace {

OfxHost* host = nullptr;
const OfxPropertySuiteV1* properties = nullptr;
const OfxImageEffectSuiteV1* effects = nullptr;

bool fault_is(const char* name)
{
    const char* fault = std::getenv("QVHOST_TEST_FAULT");
    return fault && std::strcmp(fault, name) == 0;
}

void crash()
{
    // A store the compiler must keep: the point is the signal. The pointer is read through a
    // volatile too, since a store through a null the compiler can see may be dropped as
    // undefined (it is at -O1 under ThreadSanitizer).
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

OfxStatus describe(OfxImageEffectHandle effect)
{
    if (fault_is("describe-crash"))
        crash();
    if (fault_is("describe-untrapped"))
        return kOfxStatReplyDefault;
    OfxPropertySetHandle props = nullptr;
    if (effects->getPropertySet(effect, &props) != kOfxStatOK)
        return kOfxStatFailed;
    properties->propSetString(props, kOfxPropLabel, 0, "qvhost faulty");
    properties->propSetString(props, kOfxImageEffectPluginPropGrouping, 0, "Quorvane Tests");
    properties->propSetString(props, kOfxImageEffectPropSupportedContexts, 0,
                              kOfxImageEffectContextFilter);
    const char* depths[] = {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat};
    for (int i = 0; i < 3; ++i)
        properties->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, i, depths[i]);
    return kOfxStatOK;
}

OfxStatus describe_in_context(OfxImageEffectHandle effect)
{
    const char* clips[] = {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName};
    for (const char* name : clips) {
        OfxPropertySetHandle clip = nullptr;
        if (effects->clipDefine(effect, name, &clip) != kOfxStatOK)
            return kOfxStatFailed;
        properties->propSetString(clip, kOfxImageEffectPropSupportedComponents, 0,
                                  kOfxImageComponentRGBA);
    }
    return kOfxStatOK;
}

OfxStatus render()
{
    if (fault_is("render-crash"))
        crash();
    if (fault_is("render-abort"))
        std::abort();
    if (fault_is("render-fail"))
        return kOfxStatFailed;
    if (fault_is("render-exit"))
        std::exit(0);
    if (fault_is("render-hang"))
        for (;;)
            ::pause();
    return kOfxStatOK;
}

OfxStatus main_entry(const char* action, const void* handle, OfxPropertySetHandle,
                     OfxPropertySetHandle)
{
    auto* effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    if (std::strcmp(action, kOfxActionLoad) == 0) {
        properties = static_cast<const OfxPropertySuiteV1*>(
            host->fetchSuite(host->host, kOfxPropertySuite, 1));
        effects = static_cast<const OfxImageEffectSuiteV1*>(
            host->fetchSuite(host->host, kOfxImageEffectSuite, 1));
        return properties && effects ? kOfxStatOK : kOfxStatErrMissingHostFeature;
    }
    if (std::strcmp(action, kOfxActionDescribe) == 0)
        return describe(effect);
    if (std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0)
        return describe_in_context(effect);
    if (std::strcmp(action, kOfxActionCreateInstance) == 0)
        return fault_is("create-fail") ? kOfxStatFailed : kOfxStatOK;
    if (std::strcmp(action, kOfxImageEffectActionRender) == 0)
        return render();
    return kOfxStatReplyDefault;
}

void set_host(OfxHost* h)
{
    host = h;
    if (fault_is("sethost-fetch"))
        properties = static_cast<const OfxPropertySuiteV1*>(
            host->fetchSuite(host->host, kOfxPropertySuite, 1));
}

OfxPlugin plugin = {kOfxImageEffectPluginApi, kOfxImageEffectPluginApiVersion,
                    "org.quorvane.test.QvhostFaulty", 1, 0, set_host, main_entry};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) int OfxGetNumberOfPlugins(void) { return 1; }
__attribute__((visibility("default"))) OfxPlugin* OfxGetPlugin(int nth)
{
    return nth == 0 ? &plugin : nullptr;
}
}

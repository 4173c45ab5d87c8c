// The OpenFX declarations compile as C++ and as C, and the values that break the obvious
// naming pattern are spelt as hosts expect them.
#include <cstddef>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxInteract.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxProgress.h"
#include "ofxProperty.h"
#include "ofxTimeLine.h"

extern "C" const char *ofx_c_header_value(int which);

static_assert(sizeof(OfxPlugin) == 48, "OfxPlugin layout on x86-64");
static_assert(offsetof(OfxPlugin, pluginIdentifier) == 16, "OfxPlugin.pluginIdentifier");
static_assert(offsetof(OfxPlugin, pluginVersionMinor) == 28, "OfxPlugin.pluginVersionMinor");
static_assert(offsetof(OfxPlugin, setHost) == 32, "OfxPlugin.setHost");
static_assert(offsetof(OfxPlugin, mainEntry) == 40, "OfxPlugin.mainEntry");
static_assert(sizeof(OfxHost) == 16, "OfxHost layout on x86-64");
static_assert(sizeof(OfxBytes) == 16, "OfxBytes layout on x86-64");
static_assert(offsetof(OfxImageEffectSuiteV1, abort) == 8 * sizeof(void *), "abort slot");
static_assert(offsetof(OfxPropertySuiteV1, propGetDimension) == 17 * sizeof(void *),
              "propGetDimension slot");

TEST(OfxHeaders, ValuesThatBreakTheNamingPatternAreExact)
{
    const struct {
        const char *value;
        const char *expected;
    } cases[] = {
        {kOfxImageEffectPluginApi, "OfxImageEffectPluginAPI"},
        {kOfxImageEffectPropSupportsMultipleClipDepths, "OfxImageEffectPropMultipleClipDepths"},
        {kOfxImageEffectPropProjectPixelAspectRatio, "OfxImageEffectPropPixelAspectRatio"},
        {kOfxInteractPropViewportSize, "OfxInteractPropViewport"},
        {kOfxParamPropCustomInterpCallbackV1, "OfxParamPropCustomCallbackV1"},
        {kOfxParamPropUseHostOverlayHandle, "kOfxParamPropUseHostOverlayHandle"},
        {kOfxPropKeySym, "kOfxPropKeySym"},
        {kOfxHostNativeOriginBottomLeft, "kOfxImageEffectHostPropNativeOriginBottomLeft"},
        {kOfxActionOpenGLContextDetached, "kOfxActionOpenGLContextDetached"},
        {kOfxImagePreMultiplied, "OfxImageAlphaPremultiplied"},
        {kOfxImageUnPreMultiplied, "OfxImageAlphaUnPremultiplied"},
        {kOfxImageFieldNone, "OfxFieldNone"},
        {kOfxParamPropPersistant, "OfxParamPropPersistant"},
        {kOfxParamPropInteractPreferedSize, "OfxParamPropInteractPreferedSize"},
        {kOfxImageEffectPluginRenderThreadSafety, "OfxImageEffectPluginRenderThreadSafety"},
        {kOfxImageEffectFrameVarying, "OfxImageEffectFrameVarying"},
        {kOfxImageClipPropRoI, "OfxImageClipPropRoI_"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.value, c.expected);
}

TEST(OfxHeaders, CAndCppSeeTheSameValues)
{
    EXPECT_STREQ(ofx_c_header_value(0), kOfxImageEffectPluginApi);
    EXPECT_STREQ(ofx_c_header_value(1), kOfxImagePreMultiplied);
    EXPECT_STREQ(ofx_c_header_value(2), kOfxImageEffectPropSupportsMultipleClipDepths);
}

TEST(OfxHeaders, StatusCodesHaveTheirInterfaceNumbers)
{
    const int codes[] = {kOfxStatOK, kOfxStatFailed, kOfxStatErrFatal, kOfxStatErrUnknown,
                         kOfxStatErrMissingHostFeature, kOfxStatErrUnsupported,
                         kOfxStatErrExists, kOfxStatErrFormat, kOfxStatErrMemory,
                         kOfxStatErrBadHandle, kOfxStatErrBadIndex, kOfxStatErrValue,
                         kOfxStatReplyYes, kOfxStatReplyNo, kOfxStatReplyDefault};
    for (int i = 0; i < static_cast<int>(sizeof(codes) / sizeof(codes[0])); ++i)
        EXPECT_EQ(codes[i], i);
    EXPECT_EQ(kOfxStatErrImageFormat, 1000);
}

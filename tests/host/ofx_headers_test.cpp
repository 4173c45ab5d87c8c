// The OpenFX declarations compile as C++ and as C, and the values that break the obvious
// naming pattern are spelt as hosts expect them.
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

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

// Declared with C linkage because the definition is compiled as C in ofx_headers_c.c, so its
// symbol is unmangled; the test calls it to make the linker pull in that C object, whose static
// assertions must then have compiled.
extern "C" const char *ofx_c_header_value(int which);

// Fixed byte counts that hold only where pointers are 8 bytes and int is 4. The C file checks the
// same struct scaled by sizeof(void *), which holds on other targets too.
static_assert(sizeof(OfxPlugin) == 48, "OfxPlugin layout on x86-64");
// Worked layout: the API string at 0, the int version at 8, padded to 16 for the identifier
// pointer. The two ints then sit at 24 and 28, so setHost lands at 32 and mainEntry at 40, giving
// a size of 48.
static_assert(offsetof(OfxPlugin, pluginIdentifier) == 16, "OfxPlugin.pluginIdentifier");
static_assert(offsetof(OfxPlugin, pluginVersionMinor) == 28, "OfxPlugin.pluginVersionMinor");
static_assert(offsetof(OfxPlugin, setHost) == 32, "OfxPlugin.setHost");
static_assert(offsetof(OfxPlugin, mainEntry) == 40, "OfxPlugin.mainEntry");
static_assert(sizeof(OfxHost) == 16, "OfxHost layout on x86-64");
static_assert(sizeof(OfxBytes) == 16, "OfxBytes layout on x86-64");

// Every suite member in its slot: our host fills the same structs, so a swapped pair of members
// with the same signature would pass every end-to-end test and call the wrong function in a
// real host.
#define QV_SLOT(suite, member, n) \
    static_assert(offsetof(suite, member) == (n) * sizeof(void *), #suite "." #member)
// Setters fill slots 0 to 7 and getters 8 to 15, each in pointer, string, double, int order with
// the N forms after. The C file's SUITE_SIZE of 18 means slots 0 to 17 leave no member unchecked.
QV_SLOT(OfxPropertySuiteV1, propSetPointer, 0);
QV_SLOT(OfxPropertySuiteV1, propSetString, 1);
QV_SLOT(OfxPropertySuiteV1, propSetDouble, 2);
QV_SLOT(OfxPropertySuiteV1, propSetInt, 3);
QV_SLOT(OfxPropertySuiteV1, propSetPointerN, 4);
QV_SLOT(OfxPropertySuiteV1, propSetStringN, 5);
QV_SLOT(OfxPropertySuiteV1, propSetDoubleN, 6);
QV_SLOT(OfxPropertySuiteV1, propSetIntN, 7);
QV_SLOT(OfxPropertySuiteV1, propGetPointer, 8);
QV_SLOT(OfxPropertySuiteV1, propGetString, 9);
QV_SLOT(OfxPropertySuiteV1, propGetDouble, 10);
QV_SLOT(OfxPropertySuiteV1, propGetInt, 11);
QV_SLOT(OfxPropertySuiteV1, propGetPointerN, 12);
QV_SLOT(OfxPropertySuiteV1, propGetStringN, 13);
QV_SLOT(OfxPropertySuiteV1, propGetDoubleN, 14);
QV_SLOT(OfxPropertySuiteV1, propGetIntN, 15);
QV_SLOT(OfxPropertySuiteV1, propReset, 16);
QV_SLOT(OfxPropertySuiteV1, propGetDimension, 17);
// Thirteen slots, matching SUITE_SIZE(OfxImageEffectSuiteV1, 13) in the C file, so a member added
// or dropped fails one check or the other.
QV_SLOT(OfxImageEffectSuiteV1, getPropertySet, 0);
QV_SLOT(OfxImageEffectSuiteV1, getParamSet, 1);
QV_SLOT(OfxImageEffectSuiteV1, clipDefine, 2);
QV_SLOT(OfxImageEffectSuiteV1, clipGetHandle, 3);
QV_SLOT(OfxImageEffectSuiteV1, clipGetPropertySet, 4);
QV_SLOT(OfxImageEffectSuiteV1, clipGetImage, 5);
QV_SLOT(OfxImageEffectSuiteV1, clipReleaseImage, 6);
QV_SLOT(OfxImageEffectSuiteV1, clipGetRegionOfDefinition, 7);
QV_SLOT(OfxImageEffectSuiteV1, abort, 8);
QV_SLOT(OfxImageEffectSuiteV1, imageMemoryAlloc, 9);
QV_SLOT(OfxImageEffectSuiteV1, imageMemoryFree, 10);
QV_SLOT(OfxImageEffectSuiteV1, imageMemoryLock, 11);
QV_SLOT(OfxImageEffectSuiteV1, imageMemoryUnlock, 12);
// Slot 8 for paramSetValue is 64 bytes on 8-byte pointers; the C file asserts the same slot by
// sizeof(void *), so both compilers agree on it.
QV_SLOT(OfxParameterSuiteV1, paramDefine, 0);
QV_SLOT(OfxParameterSuiteV1, paramGetHandle, 1);
QV_SLOT(OfxParameterSuiteV1, paramSetGetPropertySet, 2);
QV_SLOT(OfxParameterSuiteV1, paramGetPropertySet, 3);
QV_SLOT(OfxParameterSuiteV1, paramGetValue, 4);
QV_SLOT(OfxParameterSuiteV1, paramGetValueAtTime, 5);
QV_SLOT(OfxParameterSuiteV1, paramGetDerivative, 6);
QV_SLOT(OfxParameterSuiteV1, paramGetIntegral, 7);
QV_SLOT(OfxParameterSuiteV1, paramSetValue, 8);
QV_SLOT(OfxParameterSuiteV1, paramSetValueAtTime, 9);
QV_SLOT(OfxParameterSuiteV1, paramGetNumKeys, 10);
QV_SLOT(OfxParameterSuiteV1, paramGetKeyTime, 11);
QV_SLOT(OfxParameterSuiteV1, paramGetKeyIndex, 12);
QV_SLOT(OfxParameterSuiteV1, paramDeleteKey, 13);
QV_SLOT(OfxParameterSuiteV1, paramDeleteAllKeys, 14);
QV_SLOT(OfxParameterSuiteV1, paramCopy, 15);
QV_SLOT(OfxParameterSuiteV1, paramEditBegin, 16);
QV_SLOT(OfxParameterSuiteV1, paramEditEnd, 17);
QV_SLOT(OfxMemorySuiteV1, memoryAlloc, 0);
QV_SLOT(OfxMemorySuiteV1, memoryFree, 1);
// The C file repeats the check on mutexUnLock at slot 7 and counts 9 members, so mutexTryLock must
// be the last.
QV_SLOT(OfxMultiThreadSuiteV1, multiThread, 0);
QV_SLOT(OfxMultiThreadSuiteV1, multiThreadNumCPUs, 1);
QV_SLOT(OfxMultiThreadSuiteV1, multiThreadIndex, 2);
QV_SLOT(OfxMultiThreadSuiteV1, multiThreadIsSpawnedThread, 3);
QV_SLOT(OfxMultiThreadSuiteV1, mutexCreate, 4);
QV_SLOT(OfxMultiThreadSuiteV1, mutexDestroy, 5);
QV_SLOT(OfxMultiThreadSuiteV1, mutexLock, 6);
QV_SLOT(OfxMultiThreadSuiteV1, mutexUnLock, 7);
QV_SLOT(OfxMultiThreadSuiteV1, mutexTryLock, 8);
QV_SLOT(OfxInteractSuiteV1, interactSwapBuffers, 0);
QV_SLOT(OfxInteractSuiteV1, interactRedraw, 1);
QV_SLOT(OfxInteractSuiteV1, interactGetPropertySet, 2);
// Only V2 is checked slot by slot; the single member of V1 is checked below by its type alone.
QV_SLOT(OfxMessageSuiteV2, message, 0);
QV_SLOT(OfxMessageSuiteV2, setPersistentMessage, 1);
QV_SLOT(OfxMessageSuiteV2, clearPersistentMessage, 2);
QV_SLOT(OfxProgressSuiteV1, progressStart, 0);
QV_SLOT(OfxProgressSuiteV1, progressUpdate, 1);
QV_SLOT(OfxProgressSuiteV1, progressEnd, 2);
// Both progress versions must keep the same three names in the same order; these checks compare
// offsets, not signatures.
QV_SLOT(OfxProgressSuiteV2, progressStart, 0);
QV_SLOT(OfxProgressSuiteV2, progressUpdate, 1);
QV_SLOT(OfxProgressSuiteV2, progressEnd, 2);
QV_SLOT(OfxTimeLineSuiteV1, getTime, 0);
QV_SLOT(OfxTimeLineSuiteV1, gotoTime, 1);
QV_SLOT(OfxTimeLineSuiteV1, getTimeBounds, 2);
#undef QV_SLOT

// Variadic members keep their trailing "...": called through a fixed prototype, doubles would
// travel without the vector-register count the callee reads.
static_assert(std::is_same<decltype(OfxParameterSuiteV1::paramGetValue),
                           OfxStatus (*)(OfxParamHandle, ...)>::value, "paramGetValue");
// The fixed parameters before "..." are checked too, because the callee reads them by position:
// one OfxTime here, two for paramGetIntegral.
static_assert(std::is_same<decltype(OfxParameterSuiteV1::paramGetValueAtTime),
                           OfxStatus (*)(OfxParamHandle, OfxTime, ...)>::value,
              "paramGetValueAtTime");
static_assert(std::is_same<decltype(OfxParameterSuiteV1::paramGetDerivative),
                           OfxStatus (*)(OfxParamHandle, OfxTime, ...)>::value,
              "paramGetDerivative");
static_assert(std::is_same<decltype(OfxParameterSuiteV1::paramGetIntegral),
                           OfxStatus (*)(OfxParamHandle, OfxTime, OfxTime, ...)>::value,
              "paramGetIntegral");
static_assert(std::is_same<decltype(OfxParameterSuiteV1::paramSetValue),
                           OfxStatus (*)(OfxParamHandle, ...)>::value, "paramSetValue");
static_assert(std::is_same<decltype(OfxParameterSuiteV1::paramSetValueAtTime),
                           OfxStatus (*)(OfxParamHandle, OfxTime, ...)>::value,
              "paramSetValueAtTime");
using MessageFunction = OfxStatus (*)(void*, const char*, const char*, const char*, ...);
// One function type is shared by three members. clearPersistentMessage is checked only for its
// slot, not for its type.
static_assert(std::is_same<decltype(OfxMessageSuiteV1::message), MessageFunction>::value,
              "message V1");
static_assert(std::is_same<decltype(OfxMessageSuiteV2::message), MessageFunction>::value,
              "message V2");
static_assert(std::is_same<decltype(OfxMessageSuiteV2::setPersistentMessage),
                           MessageFunction>::value,
              "setPersistentMessage");
// mainEntry is a pointer to the entry-point function type; setHost takes a non-const host.
static_assert(std::is_same<decltype(OfxPlugin::mainEntry), OfxPluginEntryPoint*>::value,
              "mainEntry");
// The faulty test plug-in's set_host is written as void(OfxHost*), which this assertion requires
// to convert to the member without a cast.
static_assert(std::is_same<decltype(OfxPlugin::setHost), void (*)(OfxHost*)>::value,
              "setHost");

// Each row pairs a macro with its exact text. The text may differ from the macro's name by a kept
// leading k, a trailing underscore, a dropped or renamed word, or a spelling of its own.
TEST(OfxHeaders, ValuesThatBreakTheNamingPatternAreExact)
{
    // Pointers to const char, so EXPECT_STREQ compares the characters rather than the addresses.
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
        {kOfxPropKeyString, "kOfxPropKeyString"},
        {kOfxHostNativeOriginTopLeft, "kOfxImageEffectHostPropNativeOriginTopLeft"},
        {kOfxHostNativeOriginCenter, "kOfxImageEffectHostPropNativeOriginCenter"},
        {kOfxImageFieldLower, "OfxFieldLower"},
        {kOfxImageFieldDoubled, "OfxFieldDoubled"},
        {kOfxImageEffectPropSupportsMultipleClipPARs, "OfxImageEffectPropSupportsMultipleClipPARs"},
        {kOfxActionOpenGLContextAttached, "OfxActionOpenGLContextAttached"},
        {kOfxImageEffectActionGetRegionsOfInterest, "OfxImageEffectActionGetRegionsOfInterest"},
        {kOfxImageClipPropComponents, "OfxImageClipPropComponents_"},
        {kOfxImageClipPropDepth, "OfxImageClipPropDepth_"},
        {kOfxImageClipPropPAR, "OfxImageClipPropPAR_"},
        {kOfxImageClipPropFrameRange, "OfxImageClipPropFrameRange_"},
        {kOfxActionDescribeInteract, "OfxActionDescribe"},
        {kOfxParamHostPropPageRowColumnCount, "OfxParamHostPropPageRowColumnCount"},
        {kOfxImageEffectPluginPropOverlayInteractV1, "OfxImageEffectPluginPropOverlayInteractV1"},
    };
    // EXPECT rather than ASSERT, so every mismatching row is reported in one run.
    for (const auto& c : cases)
        EXPECT_STREQ(c.value, c.expected);
}

// The C side maps 0, 1 and 2 to these three macros and answers NULL for any other index. A string
// that differs between C and C++ fails here even when both compile.
TEST(OfxHeaders, CAndCppSeeTheSameValues)
{
    // Text equality is what matters; the two objects may hold separate copies of the literal.
    EXPECT_STREQ(ofx_c_header_value(0), kOfxImageEffectPluginApi);
    EXPECT_STREQ(ofx_c_header_value(1), kOfxImagePreMultiplied);
    EXPECT_STREQ(ofx_c_header_value(2), kOfxImageEffectPropSupportsMultipleClipDepths);
}

TEST(OfxHeaders, StatusCodesHaveTheirInterfaceNumbers)
{
    // The position in this array is the expected number, so kOfxStatOK must be 0 and
    // kOfxStatReplyDefault 14. A code inserted in the middle shifts every later one.
    const int codes[] = {kOfxStatOK, kOfxStatFailed, kOfxStatErrFatal, kOfxStatErrUnknown,
                         kOfxStatErrMissingHostFeature, kOfxStatErrUnsupported,
                         kOfxStatErrExists, kOfxStatErrFormat, kOfxStatErrMemory,
                         kOfxStatErrBadHandle, kOfxStatErrBadIndex, kOfxStatErrValue,
                         kOfxStatReplyYes, kOfxStatReplyNo, kOfxStatReplyDefault};
    // sizeof of the array over sizeof of one element gives the 15 entries.
    for (int i = 0; i < static_cast<int>(sizeof(codes) / sizeof(codes[0])); ++i)
        EXPECT_EQ(codes[i], i);
    // 15 continues the run directly after kOfxStatReplyDefault's 14.
    EXPECT_EQ(kOfxStatUnlicensed, 15);
    // The image-format error leaves the small numbers and starts at 1000.
    EXPECT_EQ(kOfxStatErrImageFormat, 1000);
    EXPECT_EQ(kOfxStatGPUOutOfMemory, 1001);
    // The GPU and GL spellings must be aliases for the same number, 1001 here and 1002 below.
    EXPECT_EQ(kOfxStatGLOutOfMemory, 1001);
    EXPECT_EQ(kOfxStatGPURenderFailed, 1002);
    EXPECT_EQ(kOfxStatGLRenderFailed, 1002);
    // The largest 32-bit int.
    EXPECT_EQ(kOfxFlagInfiniteMax, 2147483647);
    // Written as a subtraction because 2147483648 does not fit in int, so negating it would give a
    // wider type. This expression stays int and still equals the smallest 32-bit value.
    EXPECT_EQ(kOfxFlagInfiniteMin, -2147483647 - 1);
    // The same constant fills the version field of the faulty plug-in's OfxPlugin.
    EXPECT_EQ(kOfxImageEffectPluginApiVersion, 1);
}

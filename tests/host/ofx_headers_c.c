/* The OpenFX declarations must compile as plain C and give the binary layouts hosts expect. */
#include <stddef.h>

#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxInteract.h"
#include "ofxKeySyms.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxPixels.h"
#include "ofxProgress.h"
#include "ofxProperty.h"
#include "ofxTimeLine.h"

#define SUITE_SIZE(type, members) _Static_assert(sizeof(type) == (members) * sizeof(void *), #type)

_Static_assert(offsetof(OfxPlugin, apiVersion) == sizeof(void *), "OfxPlugin.apiVersion");
_Static_assert(offsetof(OfxPlugin, mainEntry) == 5 * sizeof(void *), "OfxPlugin.mainEntry");
_Static_assert(sizeof(OfxHost) == 2 * sizeof(void *), "OfxHost");
_Static_assert(sizeof(OfxRectD) == 32 && sizeof(OfxRectI) == 16, "rectangles");
_Static_assert(sizeof(OfxRGBColourS) == 6 && sizeof(OfxRGBAColourF) == 16, "colours");
SUITE_SIZE(OfxPropertySuiteV1, 18);
SUITE_SIZE(OfxImageEffectSuiteV1, 13);
SUITE_SIZE(OfxParameterSuiteV1, 18);
SUITE_SIZE(OfxMemorySuiteV1, 2);
SUITE_SIZE(OfxMultiThreadSuiteV1, 9);
SUITE_SIZE(OfxInteractSuiteV1, 3);
SUITE_SIZE(OfxMessageSuiteV1, 1);
SUITE_SIZE(OfxMessageSuiteV2, 3);
SUITE_SIZE(OfxProgressSuiteV1, 3);
SUITE_SIZE(OfxProgressSuiteV2, 3);
SUITE_SIZE(OfxTimeLineSuiteV1, 3);
_Static_assert(offsetof(OfxParameterSuiteV1, paramSetValue) == 8 * sizeof(void *), "setValue");
_Static_assert(offsetof(OfxMultiThreadSuiteV1, mutexUnLock) == 7 * sizeof(void *), "unlock");

/* Called from the C++ test so the C object is linked and its view of a string is compared. */
const char *ofx_c_header_value(int which)
{
    switch (which) {
    case 0: return kOfxImageEffectPluginApi;
    case 1: return kOfxImagePreMultiplied;
    case 2: return kOfxImageEffectPropSupportsMultipleClipDepths;
    default: return NULL;
    }
}

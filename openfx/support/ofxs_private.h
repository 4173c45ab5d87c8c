#ifndef QUORVANE_OFXS_PRIVATE_H
#define QUORVANE_OFXS_PRIVATE_H
// Process-wide state of the support layer (one copy per plug-in binary) and helpers shared by
// its source files. Not for plug-in code.
//
// The suite pointers are written by the first load action and cleared by the last unload; the
// host runs no other action of the binary concurrently with those two, so the other actions read
// them without a lock.

#include <string>

#include "ofxImageEffect.h"
#include "ofxInteract.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxProgress.h"
#include "ofxProperty.h"
#include "ofxTimeLine.h"

namespace OFX {
namespace Private {

extern OfxHost *gHost;
extern const OfxPropertySuiteV1 *gPropSuite;
extern const OfxImageEffectSuiteV1 *gEffectSuite;
extern const OfxParameterSuiteV1 *gParamSuite;
extern const OfxMemorySuiteV1 *gMemorySuite;
extern const OfxMultiThreadSuiteV1 *gThreadSuite;
extern const OfxMessageSuiteV1 *gMessageSuiteV1;
extern const OfxMessageSuiteV2 *gMessageSuiteV2;
extern const OfxProgressSuiteV1 *gProgressSuiteV1;
extern const OfxProgressSuiteV2 *gProgressSuiteV2;
extern const OfxTimeLineSuiteV1 *gTimeLineSuite;
extern const OfxInteractSuiteV1 *gInteractSuite;

// The suites every object needs; a missing one (before load or after the last unload) throws
// Exception::HostInadequate naming the suite.
const OfxPropertySuiteV1 &propSuite();
const OfxImageEffectSuiteV1 &effectSuite();
const OfxParameterSuiteV1 &paramSuite();
const OfxInteractSuiteV1 &interactSuite();

// The message suite's message call: `text` through a fixed "%s" format, so that a '%' in it is
// never read as a conversion. `handle` is an effect descriptor, an instance or null. Throws
// Exception::Suite(kOfxStatErrUnsupported) when the host gave no message suite.
OfxStatus postMessage(void *handle, const char *type, const std::string &id,
                      const std::string &text);

// A copy of s that lives until the binary is unloaded: property names built at run time
// (per-clip argument names) are handed to hosts, which may keep the pointer.
const char *internString(const std::string &s);

// "OfxImageClipPropRoI_" + clip name, interned.
const char *clipPropName(const char *prefix, const std::string &clipName);

}  // namespace Private
}  // namespace OFX

#endif

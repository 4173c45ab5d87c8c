// Property sets, exceptions, status conversion and the layer's process-wide state.

#include "ofxsCore.h"

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "ofxs_private.h"
#include "ofxsImageEffect.h"

namespace OFX {

namespace Private {

// Process-wide suite pointers start null. Code that can do without a suite tests the pointer
// directly, as the destructors and the message, progress and timeline calls below do. Code that
// needs a suite goes through the accessors below, which throw instead of dereferencing null.
OfxHost *gHost = nullptr;
const OfxPropertySuiteV1 *gPropSuite = nullptr;
const OfxImageEffectSuiteV1 *gEffectSuite = nullptr;
const OfxParameterSuiteV1 *gParamSuite = nullptr;
const OfxMemorySuiteV1 *gMemorySuite = nullptr;
const OfxMultiThreadSuiteV1 *gThreadSuite = nullptr;
const OfxMessageSuiteV1 *gMessageSuiteV1 = nullptr;
const OfxMessageSuiteV2 *gMessageSuiteV2 = nullptr;
const OfxProgressSuiteV1 *gProgressSuiteV1 = nullptr;
const OfxProgressSuiteV2 *gProgressSuiteV2 = nullptr;
const OfxTimeLineSuiteV1 *gTimeLineSuite = nullptr;
const OfxInteractSuiteV1 *gInteractSuite = nullptr;

namespace {

// A suite the host did not hand over at load: the call that needs it cannot be made.
template <class Suite>
const Suite &requireSuite(const Suite *suite, const char *suiteName)
{
    // Example: if gParamSuite is still null, paramSuite() throws HostInadequate carrying
    // kOfxParameterSuite, so the caller's host call is never attempted.
    if (!suite)
        throw Exception::HostInadequate(suiteName);
    return *suite;
}

}  // namespace

// Returning a reference rather than a pointer means a caller cannot skip the null check; each
// accessor pairs a pointer with the suite name reported on failure.
const OfxPropertySuiteV1 &propSuite() { return requireSuite(gPropSuite, kOfxPropertySuite); }

const OfxImageEffectSuiteV1 &effectSuite()
{
    return requireSuite(gEffectSuite, kOfxImageEffectSuite);
}

const OfxParameterSuiteV1 &paramSuite() { return requireSuite(gParamSuite, kOfxParameterSuite); }

const OfxInteractSuiteV1 &interactSuite()
{
    return requireSuite(gInteractSuite, kOfxInteractSuite);
}

const char *internString(const std::string &s)
{
    // std::set nodes never move, so the c_str() of an element stays valid until the binary is
    // unloaded, which is as long as a host may use a name it was given.
    static std::mutex lock;
    static std::set<std::string> strings;
    std::lock_guard<std::mutex> guard(lock);
    // insert returns the existing element for a duplicate, so interning the same text twice gives
    // the same pointer. The mutex serialises concurrent inserts into the shared set.
    return strings.insert(s).first->c_str();
}

const char *clipPropName(const char *prefix, const std::string &clipName)
{
    // Builds the per-clip property name by plain concatenation, e.g. prefix "P" and clip "Source"
    // give "PSource", then interns it so the pointer outlives the temporary string.
    return internString(std::string(prefix) + clipName);
}

}  // namespace Private

namespace Exception {

Suite::Suite(OfxStatus status) : status_(status) {}

const char *Suite::what() const noexcept
{
    // mapStatusToString returns string literals, so the pointer stays valid after the exception
    // object is gone.
    return mapStatusToString(status_);
}

}  // namespace Exception

// Never returns null: any code not listed, including vendor-specific ones, yields the fixed
// fallback text.
const char *mapStatusToString(OfxStatus status)
{
    switch (status) {
    case kOfxStatOK: return "kOfxStatOK";
    case kOfxStatFailed: return "kOfxStatFailed";
    case kOfxStatErrFatal: return "kOfxStatErrFatal";
    case kOfxStatErrUnknown: return "kOfxStatErrUnknown";
    case kOfxStatErrMissingHostFeature: return "kOfxStatErrMissingHostFeature";
    case kOfxStatErrUnsupported: return "kOfxStatErrUnsupported";
    case kOfxStatErrExists: return "kOfxStatErrExists";
    case kOfxStatErrFormat: return "kOfxStatErrFormat";
    case kOfxStatErrMemory: return "kOfxStatErrMemory";
    case kOfxStatErrBadHandle: return "kOfxStatErrBadHandle";
    case kOfxStatErrBadIndex: return "kOfxStatErrBadIndex";
    case kOfxStatErrValue: return "kOfxStatErrValue";
    case kOfxStatReplyYes: return "kOfxStatReplyYes";
    case kOfxStatReplyNo: return "kOfxStatReplyNo";
    case kOfxStatReplyDefault: return "kOfxStatReplyDefault";
    case kOfxStatErrImageFormat: return "kOfxStatErrImageFormat";
    default: return "UNKNOWN STATUS CODE";
    }
}

// The four success and reply statuses return normally. kOfxStatErrMemory becomes std::bad_alloc,
// so ordinary allocation handlers catch it. Every other code, kOfxStatFailed included, throws
// Exception::Suite carrying the status.
void throwSuiteStatusException(OfxStatus status)
{
    switch (status) {
    case kOfxStatOK:
    case kOfxStatReplyYes:
    case kOfxStatReplyNo:
    case kOfxStatReplyDefault:
        return;
    case kOfxStatErrMemory:
        throw std::bad_alloc();
    default:
        throw Exception::Suite(status);
    }
}

void throwHostMissingSuiteException(const std::string &)
{
    // The suite name is ignored; the thrown exception carries only kOfxStatErrUnsupported.
    throw Exception::Suite(kOfxStatErrUnsupported);
}

////////////////////////////////////////////////////////////////////////////// PropertySet

namespace {
// Shared by every PropertySet in the process; atomic so it can be flipped while other threads are
// checking statuses. It starts true.
std::atomic<bool> gThrowOnUnsupported{true};
}

void PropertySet::setThrowOnUnsupportedProperties(bool value)
{
    gThrowOnUnsupported = value;
}

bool PropertySet::getThrowOnUnsupportedProperties()
{
    return gThrowOnUnsupported;
}

// With throwOnFailure false, nothing is ever thrown and the getters below quietly return zero
// values. With it true, unknown or unsupported properties throw only while the global flag is set;
// otherwise they too fall through to a zero result.
void PropertySet::check(OfxStatus status, const char *property, bool throwOnFailure) const
{
    if (!throwOnFailure)
        return;
    switch (status) {
    case kOfxStatOK:
    case kOfxStatReplyYes:
    case kOfxStatReplyNo:
    case kOfxStatReplyDefault:
        return;
    case kOfxStatErrUnknown:
    case kOfxStatErrUnsupported:
        if (gThrowOnUnsupported)
            throw Exception::PropertyUnknownToHost(property);
        return;
    case kOfxStatErrMemory:
        throw std::bad_alloc();
    case kOfxStatErrValue:
        throw Exception::PropertyValueIllegalToHost(property);
    default:
        throw Exception::Suite(status);
    }
}

namespace {

// A null handle is a caller error the host cannot report; answer it like the host would.
constexpr OfxStatus kNullSetStatus = kOfxStatErrBadHandle;

// Calls one member of the property suite on `handle`; a null handle never reaches the host.
template <class Member, class... Args>
OfxStatus callPropSuite(OfxPropertySetHandle handle, Member OfxPropertySuiteV1::*member,
                        Args... args)
{
    // Arguments are forwarded by value after the handle. A null handle yields
    // kOfxStatErrBadHandle, which check() sends to its default case, so it throws Exception::Suite
    // when throwing is requested.
    return handle ? (Private::propSuite().*member)(handle, args...) : kNullSetStatus;
}

}  // namespace

int PropertySet::propGetDimension(const char *property, bool throwOnFailure) const
{
    int count = 0;
    const OfxStatus status =
        callPropSuite(handle_, &OfxPropertySuiteV1::propGetDimension, property, &count);
    check(status, property, throwOnFailure);
    // Any status other than OK, even a reply status, gives 0. Callers that append at index
    // "dimension" then write to index 0.
    return status == kOfxStatOK ? count : 0;
}

void PropertySet::propReset(const char *property)
{
    const OfxStatus status = callPropSuite(handle_, &OfxPropertySuiteV1::propReset, property);
    // Always checked with throwing on; there is no quiet variant of reset.
    check(status, property, true);
}

void PropertySet::propSetPointer(const char *property, void *value, int idx, bool throwOnFailure)
{
    // The suite takes the index before the value, the reverse of this method's parameter order;
    // the other setters reorder the same way.
    const OfxStatus status =
        callPropSuite(handle_, &OfxPropertySuiteV1::propSetPointer, property, idx, value);
    check(status, property, throwOnFailure);
}

void PropertySet::propSetString(const char *property, const std::string &value, int idx,
                                bool throwOnFailure)
{
    const OfxStatus status =
        callPropSuite(handle_, &OfxPropertySuiteV1::propSetString, property, idx,
                      value.c_str());
    check(status, property, throwOnFailure);
}

void PropertySet::propSetDouble(const char *property, double value, int idx, bool throwOnFailure)
{
    const OfxStatus status =
        callPropSuite(handle_, &OfxPropertySuiteV1::propSetDouble, property, idx, value);
    check(status, property, throwOnFailure);
}

void PropertySet::propSetInt(const char *property, int value, int idx, bool throwOnFailure)
{
    const OfxStatus status =
        callPropSuite(handle_, &OfxPropertySuiteV1::propSetInt, property, idx, value);
    check(status, property, throwOnFailure);
}

void PropertySet::propSetDoubleN(const char *property, const double *values, int count,
                                 bool throwOnFailure)
{
    const OfxStatus status =
        callPropSuite(handle_, &OfxPropertySuiteV1::propSetDoubleN, property, count, values);
    check(status, property, throwOnFailure);
}

void *PropertySet::propGetPointer(const char *property, int idx, bool throwOnFailure) const
{
    void *value = nullptr;
    const OfxStatus status =
        callPropSuite(handle_, &OfxPropertySuiteV1::propGetPointer, property, idx, &value);
    check(status, property, throwOnFailure);
    // A failed or non-OK fetch yields nullptr even if the host wrote something into value.
    return status == kOfxStatOK ? value : nullptr;
}

std::string PropertySet::propGetString(const char *property, int idx, bool throwOnFailure) const
{
    char *value = nullptr;
    const OfxStatus status =
        callPropSuite(handle_, &OfxPropertySuiteV1::propGetString, property, idx, &value);
    check(status, property, throwOnFailure);
    // The host's string is only valid until its next call: copy it now.
    return status == kOfxStatOK && value ? std::string(value) : std::string();
}

double PropertySet::propGetDouble(const char *property, int idx, bool throwOnFailure) const
{
    double value = 0;
    const OfxStatus status =
        callPropSuite(handle_, &OfxPropertySuiteV1::propGetDouble, property, idx, &value);
    check(status, property, throwOnFailure);
    // Non-OK statuses give 0.0, so a tolerated missing property cannot be told apart from a real
    // zero.
    return status == kOfxStatOK ? value : 0.0;
}

int PropertySet::propGetInt(const char *property, int idx, bool throwOnFailure) const
{
    int value = 0;
    const OfxStatus status =
        callPropSuite(handle_, &OfxPropertySuiteV1::propGetInt, property, idx, &value);
    check(status, property, throwOnFailure);
    return status == kOfxStatOK ? value : 0;
}

std::list<std::string> PropertySet::propGetNString(const char *property,
                                                   bool throwOnFailure) const
{
    std::list<std::string> values;
    // The dimension is read first and each index fetched in turn. A failed dimension read with
    // throwing off gives 0, so the result is an empty list. A failed element read gives an empty
    // string in that slot.
    const int count = propGetDimension(property, throwOnFailure);
    for (int i = 0; i < count; ++i)
        values.push_back(propGetString(property, i, throwOnFailure));
    return values;
}

}  // namespace OFX

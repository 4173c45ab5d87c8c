// The property suite: every call finds the set behind the handle and forwards to it.
#include "host/testhost/host_suites.h"
#include "host/testhost/property_set.h"
#include "ofxProperty.h"

namespace testhost {

namespace {

// Forwards one write. A handle from_handle does not recognise, null or dead, answers
// kOfxStatErrBadHandle before the name or value is looked at. T is deduced from the caller's
// value, so propSetString's const char* reaches the set's string overload, and so on.
template <class T>
OfxStatus set_one(OfxPropertySetHandle h, const char* name, int index, T value)
{
    PropertySet* set = PropertySet::from_handle(h);
    return set == nullptr ? kOfxStatErrBadHandle : set->set(name, index, value);
}

// Checks the handle, then the out pointer. A null out pointer answers kOfxStatErrValue without
// consulting the set, so it is neither read nor recorded as a type mismatch.
template <class T>
OfxStatus get_one(OfxPropertySetHandle h, const char* name, int index, T* value)
{
    PropertySet* set = PropertySet::from_handle(h);
    if (set == nullptr)
        return kOfxStatErrBadHandle;
    if (value == nullptr)
        return kOfxStatErrValue;
    return set->get(name, index, value);
}

// Writes values[0..count) one index at a time, so a variable-dimension property grows by appending
// each index equal to its current dimension. It stops at the first failing index and returns that
// status, leaving earlier indices written: count 3 on a fixed property of dimension 2 writes
// indices 0 and 1, then index 2 answers kOfxStatErrBadIndex.
template <class T>
OfxStatus set_many(OfxPropertySetHandle h, const char* name, int count, const T* values)
{
    PropertySet* set = PropertySet::from_handle(h);
    if (set == nullptr)
        return kOfxStatErrBadHandle;
    // A count of zero is accepted with a null array and writes nothing.
    if (count < 0 || (count > 0 && values == nullptr))
        return kOfxStatErrValue;
    for (int i = 0; i < count; ++i) {
        const OfxStatus status = set->set(name, i, values[i]);
        if (status != kOfxStatOK)
            return status;
    }
    return kOfxStatOK;
}

// Reads indices 0..count-1 into the caller's array and stops at the first failing index; entries
// before it are already filled, those from it on are left as they were.
template <class T>
OfxStatus get_many(OfxPropertySetHandle h, const char* name, int count, T* values)
{
    PropertySet* set = PropertySet::from_handle(h);
    if (set == nullptr)
        return kOfxStatErrBadHandle;
    if (count < 0 || (count > 0 && values == nullptr))
        return kOfxStatErrValue;
    for (int i = 0; i < count; ++i) {
        const OfxStatus status = set->get(name, i, &values[i]);
        if (status != kOfxStatOK)
            return status;
    }
    return kOfxStatOK;
}

OfxStatus propSetPointer(OfxPropertySetHandle h, const char* p, int i, void* v)
{
    return set_one(h, p, i, v);
}
OfxStatus propSetString(OfxPropertySetHandle h, const char* p, int i, const char* v)
{
    return set_one(h, p, i, v);
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* p, int i, double v)
{
    return set_one(h, p, i, v);
}
OfxStatus propSetInt(OfxPropertySetHandle h, const char* p, int i, int v)
{
    return set_one(h, p, i, v);
}
OfxStatus propSetPointerN(OfxPropertySetHandle h, const char* p, int n, void* const* v)
{
    return set_many(h, p, n, v);
}
OfxStatus propSetStringN(OfxPropertySetHandle h, const char* p, int n, const char* const* v)
{
    return set_many(h, p, n, v);
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char* p, int n, const double* v)
{
    return set_many(h, p, n, v);
}
OfxStatus propSetIntN(OfxPropertySetHandle h, const char* p, int n, const int* v)
{
    return set_many(h, p, n, v);
}
OfxStatus propGetPointer(OfxPropertySetHandle h, const char* p, int i, void** v)
{
    return get_one(h, p, i, v);
}
OfxStatus propGetString(OfxPropertySetHandle h, const char* p, int i, char** v)
{
    return get_one(h, p, i, v);
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* p, int i, double* v)
{
    return get_one(h, p, i, v);
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char* p, int i, int* v)
{
    return get_one(h, p, i, v);
}
OfxStatus propGetPointerN(OfxPropertySetHandle h, const char* p, int n, void** v)
{
    return get_many(h, p, n, v);
}
OfxStatus propGetStringN(OfxPropertySetHandle h, const char* p, int n, char** v)
{
    return get_many(h, p, n, v);
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char* p, int n, double* v)
{
    return get_many(h, p, n, v);
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char* p, int n, int* v)
{
    return get_many(h, p, n, v);
}
OfxStatus propReset(OfxPropertySetHandle h, const char* p)
{
    PropertySet* set = PropertySet::from_handle(h);
    return set == nullptr ? kOfxStatErrBadHandle : set->reset(p);
}
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* p, int* count)
{
    PropertySet* set = PropertySet::from_handle(h);
    if (set == nullptr)
        return kOfxStatErrBadHandle;
    if (count == nullptr)
        return kOfxStatErrValue;
    return set->get_dimension(p, count);
}

// Positional initialisation: the entries must stay in the field order of OfxPropertySuiteV1, since
// swapping two functions of the same signature would still compile.
const OfxPropertySuiteV1 kSuite = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,      propSetPointerN,
    propSetStringN,  propSetDoubleN, propSetIntN,    propGetPointer,  propGetString,
    propGetDouble,   propGetInt,     propGetPointerN, propGetStringN, propGetDoubleN,
    propGetIntN,     propReset,      propGetDimension,
};

}  // namespace

// The table has static storage, so the pointer stays valid for the whole process and the same
// table serves every host.
const void* property_suite() { return &kSuite; }

}  // namespace testhost

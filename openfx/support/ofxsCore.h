#ifndef QUORVANE_OFXS_CORE_H
#define QUORVANE_OFXS_CORE_H
// The core of the OFX:: C++ support layer: property sets, the exceptions the layer raises, the
// enumerations shared by every other header and the status <-> exception conversions.
//
// Contract shared by the whole layer:
// - Every suite call is followed by a status check; a failing status becomes an exception
//   (throwSuiteStatusException, or the property mapping of PropertySet). Exceptions stop at the
//   C entry points (effect main entry, interact entry, thread trampoline): the host only ever
//   sees a status.
// - Objects handed out by define.../fetch.../defineClip belong to the layer; Image objects from
//   Clip::fetchImage belong to the caller, and deleting one releases it to the host.
// - Host value strings are copied at once (they are only valid until the next API call); the
//   label strings the layer hands to the host (property names built at run time) live until the
//   binary is unloaded.

#include <exception>
#include <list>
#include <string>

#include "ofxCore.h"
#include "ofxPixels.h"
#include "ofxProperty.h"

namespace OFX {

struct Ofx3DPointI {
    int x, y, z;
};
struct Ofx3DPointD {
    double x, y, z;
};

// Why an instance-changed action was sent.
enum InstanceChangeReason { eChangeUserEdit, eChangePluginEdit, eChangeTime };

enum PropertyTypeEnum { ePointer, eInt, eString, eDouble };

namespace Exception {

// A suite call returned an error status.
class Suite : public std::exception {
public:
    explicit Suite(OfxStatus status);
    OfxStatus status() const { return status_; }
    operator OfxStatus() const { return status_; }
    const char *what() const noexcept override;

private:
    OfxStatus status_;
};

// Base of the exceptions that carry a text (a property, clip or feature name).
class Named : public std::exception {
public:
    explicit Named(const char *what) : what_(what ? what : "") {}
    const char *what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

// The host answered "unknown" or "unsupported" for a property (or a clip it never defined).
class PropertyUnknownToHost : public Named {
public:
    using Named::Named;
};

// The host rejected a property value (kOfxStatErrValue).
class PropertyValueIllegalToHost : public Named {
public:
    using Named::Named;
};

// A parameter was fetched or defined with the wrong type.
class TypeRequest : public Named {
public:
    using Named::Named;
};

// A mandatory suite or host feature is missing; plug-ins may throw it too.
class HostInadequate : public Named {
public:
    using Named::Named;
};

}  // namespace Exception

// The macro name of a status as text ("kOfxStatOK" ...), "UNKNOWN STATUS CODE" otherwise.
const char *mapStatusToString(OfxStatus status);

// OK and the three replies pass; kOfxStatErrMemory throws std::bad_alloc; anything else throws
// Exception::Suite(status).
void throwSuiteStatusException(OfxStatus status);
void throwHostMissingSuiteException(const std::string &name);

// Thin wrapper over one host property set. Getters return 0 / 0.0 / NULL / "" when they fail
// without throwing.
class PropertySet {
public:
    PropertySet(OfxPropertySetHandle handle = nullptr) : handle_(handle) {}
    virtual ~PropertySet() = default;

    void propSetHandle(OfxPropertySetHandle handle) { handle_ = handle; }
    OfxPropertySetHandle propSetHandle() const { return handle_; }

    int propGetDimension(const char *property, bool throwOnFailure = true) const;
    void propReset(const char *property);

    void propSetPointer(const char *property, void *value, int idx, bool throwOnFailure = true);
    void propSetString(const char *property, const std::string &value, int idx,
                       bool throwOnFailure = true);
    void propSetDouble(const char *property, double value, int idx, bool throwOnFailure = true);
    void propSetInt(const char *property, int value, int idx, bool throwOnFailure = true);
    void propSetDoubleN(const char *property, const double *values, int count,
                        bool throwOnFailure = true);

    void propSetPointer(const char *property, void *value, bool throwOnFailure = true)
    {
        propSetPointer(property, value, 0, throwOnFailure);
    }
    void propSetString(const char *property, const std::string &value,
                       bool throwOnFailure = true)
    {
        propSetString(property, value, 0, throwOnFailure);
    }
    void propSetDouble(const char *property, double value, bool throwOnFailure = true)
    {
        propSetDouble(property, value, 0, throwOnFailure);
    }
    void propSetInt(const char *property, int value, bool throwOnFailure = true)
    {
        propSetInt(property, value, 0, throwOnFailure);
    }

    void *propGetPointer(const char *property, int idx, bool throwOnFailure = true) const;
    std::string propGetString(const char *property, int idx, bool throwOnFailure = true) const;
    double propGetDouble(const char *property, int idx, bool throwOnFailure = true) const;
    int propGetInt(const char *property, int idx, bool throwOnFailure = true) const;

    void *propGetPointer(const char *property, bool throwOnFailure = true) const
    {
        return propGetPointer(property, 0, throwOnFailure);
    }
    std::string propGetString(const char *property, bool throwOnFailure = true) const
    {
        return propGetString(property, 0, throwOnFailure);
    }
    double propGetDouble(const char *property, bool throwOnFailure = true) const
    {
        return propGetDouble(property, 0, throwOnFailure);
    }
    int propGetInt(const char *property, bool throwOnFailure = true) const
    {
        return propGetInt(property, 0, throwOnFailure);
    }

    std::list<std::string> propGetNString(const char *property, bool throwOnFailure = true) const;

    // With false, unknown/unsupported answers never throw (process-wide switch, default true).
    static void setThrowOnUnsupportedProperties(bool value);
    static bool getThrowOnUnsupportedProperties();
    // Logging is a debug-build feature of the reference; kept as no-ops.
    static void propEnableLogging() {}
    static void propDisableLogging() {}

private:
    // Raises the property mapping for a failing status when throwOnFailure is set.
    void check(OfxStatus status, const char *property, bool throwOnFailure) const;

    OfxPropertySetHandle handle_;
};

}  // namespace OFX

#endif

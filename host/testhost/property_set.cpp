/*
 * Holds a named collection of typed, indexed property values and serves both sides of the API.
 * Host code declares each property with `define_*` and reads or replaces whole values with the
 * fallback getters and `set_*`. A plug-in reaches the set through a handle: `from_handle` turns it
 * back into a set, then the status-returning `get`, `set`, `reset` and `get_dimension` go through
 * `typed`. `typed` checks the name and type, and logs every type mismatch so tests can inspect
 * them afterwards. A marker field tells a live set apart from one whose destructor has run.
 */
#include "host/testhost/property_set.h"

#include <cstring>

namespace testhost {

namespace {

// Marks a live set, so a handle the plug-in kept past its object's life is refused rather
// than written through.
constexpr unsigned kLiveMagic = 0x51505253u;  // "QPRS"

// Names a type for the mismatch messages; "?" covers a value outside the four enumerators.
const char* type_name(PropType type)
{
    switch (type) {
    case PropType::Int: return "int";
    case PropType::Double: return "double";
    case PropType::String: return "string";
    case PropType::Pointer: return "pointer";
    }
    return "?";
}

// Overwrites an existing slot, or appends only when the property has variable dimension and the
// index is exactly one past the end. With two values, index 2 appends on a variable property but
// gives a bad-index status on a fixed one, and index 3 is refused either way.
template <class T>
OfxStatus write_value(std::vector<T>& values, bool variable, int index, T value)
{
    if (index < 0)
        return kOfxStatErrBadIndex;
    const auto n = static_cast<int>(values.size());
    if (index < n) {
        values[static_cast<std::size_t>(index)] = std::move(value);
        return kOfxStatOK;
    }
    if (variable && index == n) {
        values.push_back(std::move(value));
        return kOfxStatOK;
    }
    return kOfxStatErrBadIndex;
}

}  // namespace

int Property::dimension() const
{
    switch (type) {
    case PropType::Int: return static_cast<int>(ints.size());
    case PropType::Double: return static_cast<int>(doubles.size());
    case PropType::String: return static_cast<int>(strings.size());
    case PropType::Pointer: return static_cast<int>(pointers.size());
    }
    return 0;
}

// Every constructed set carries the live marker that `from_handle` checks.
PropertySet::PropertySet(std::string what) : magic_(kLiveMagic), what_(std::move(what)) {}

// Clearing the marker makes `from_handle` return null for a handle to this set once it is
// destroyed.
PropertySet::~PropertySet() { magic_ = 0; }

// A copy gets its own marker and the properties, but starts with an empty mismatch list.
PropertySet::PropertySet(const PropertySet& other)
    : magic_(kLiveMagic), what_(other.what_), props_(other.props_)
{
}

// Assignment copies the label and properties only; this set's marker and recorded mismatches stay
// as they were.
PropertySet& PropertySet::operator=(const PropertySet& other)
{
    if (this != &other) {
        what_ = other.what_;
        props_ = other.props_;
    }
    return *this;
}

// A handle is this object's address cast back; null or an unmarked object yields null, which
// callers turn into an error status.
PropertySet* PropertySet::from_handle(OfxPropertySetHandle handle)
{
    auto* set = reinterpret_cast<PropertySet*>(handle);
    if (set == nullptr || set->magic_ != kLiveMagic)
        return nullptr;
    return set;
}

// Redefining a name replaces the whole property, current values included. The defaults are stored
// twice so `reset` can restore them later.
void PropertySet::define_int(const char* name, std::vector<int> defaults, bool variable)
{
    Property p;
    p.type = PropType::Int;
    p.variable_dimension = variable;
    p.ints = defaults;
    p.default_ints = std::move(defaults);
    props_[name] = std::move(p);
}

void PropertySet::define_double(const char* name, std::vector<double> defaults, bool variable)
{
    Property p;
    p.type = PropType::Double;
    p.variable_dimension = variable;
    p.doubles = defaults;
    p.default_doubles = std::move(defaults);
    props_[name] = std::move(p);
}

void PropertySet::define_string(const char* name, std::vector<std::string> defaults,
                                bool variable)
{
    Property p;
    p.type = PropType::String;
    p.variable_dimension = variable;
    p.strings = defaults;
    p.default_strings = std::move(defaults);
    props_[name] = std::move(p);
}

void PropertySet::define_pointer(const char* name, std::vector<void*> defaults, bool variable)
{
    Property p;
    p.type = PropType::Pointer;
    p.variable_dimension = variable;
    p.pointers = defaults;
    p.default_pointers = std::move(defaults);
    props_[name] = std::move(p);
}

const Property* PropertySet::find(const std::string& name) const
{
    const auto it = props_.find(name);
    return it == props_.end() ? nullptr : &it->second;
}

Property* PropertySet::find(const std::string& name)
{
    const auto it = props_.find(name);
    return it == props_.end() ? nullptr : &it->second;
}

// The host-side getters return the fallback for a missing name, a wrong type or an out-of-range
// index, and never record a mismatch.
int PropertySet::get_int(const std::string& name, int index, int fallback) const
{
    const Property* p = find(name);
    if (p == nullptr || p->type != PropType::Int || index < 0 ||
        index >= static_cast<int>(p->ints.size()))
        return fallback;
    return p->ints[static_cast<std::size_t>(index)];
}

double PropertySet::get_double(const std::string& name, int index, double fallback) const
{
    const Property* p = find(name);
    if (p == nullptr || p->type != PropType::Double || index < 0 ||
        index >= static_cast<int>(p->doubles.size()))
        return fallback;
    return p->doubles[static_cast<std::size_t>(index)];
}

std::string PropertySet::get_string(const std::string& name, int index,
                                    const std::string& fallback) const
{
    const Property* p = find(name);
    if (p == nullptr || p->type != PropType::String || index < 0 ||
        index >= static_cast<int>(p->strings.size()))
        return fallback;
    return p->strings[static_cast<std::size_t>(index)];
}

void* PropertySet::get_pointer(const std::string& name, int index) const
{
    const Property* p = find(name);
    if (p == nullptr || p->type != PropType::Pointer || index < 0 ||
        index >= static_cast<int>(p->pointers.size()))
        return nullptr;
    return p->pointers[static_cast<std::size_t>(index)];
}

std::vector<int> PropertySet::get_ints(const std::string& name) const
{
    const Property* p = find(name);
    return p != nullptr && p->type == PropType::Int ? p->ints : std::vector<int>();
}

std::vector<double> PropertySet::get_doubles(const std::string& name) const
{
    const Property* p = find(name);
    return p != nullptr && p->type == PropType::Double ? p->doubles : std::vector<double>();
}

std::vector<std::string> PropertySet::get_strings(const std::string& name) const
{
    const Property* p = find(name);
    return p != nullptr && p->type == PropType::String ? p->strings
                                                       : std::vector<std::string>();
}

// Returns -1 for an unknown name, so it can be told apart from a defined property with no values
// (0).
int PropertySet::dimension(const std::string& name) const
{
    const Property* p = find(name);
    return p == nullptr ? -1 : p->dimension();
}

// The host-side setters silently ignore unknown or wrong-typed names. They do not check the
// length, so they can change the dimension even of a fixed-dimension property.
void PropertySet::set_ints(const std::string& name, std::vector<int> values)
{
    if (Property* p = find(name); p != nullptr && p->type == PropType::Int)
        p->ints = std::move(values);
}

void PropertySet::set_doubles(const std::string& name, std::vector<double> values)
{
    if (Property* p = find(name); p != nullptr && p->type == PropType::Double)
        p->doubles = std::move(values);
}

void PropertySet::set_strings(const std::string& name, std::vector<std::string> values)
{
    if (Property* p = find(name); p != nullptr && p->type == PropType::String)
        p->strings = std::move(values);
}

// Leaves exactly one pointer, whatever the dimension was before.
void PropertySet::set_pointer(const std::string& name, void* value)
{
    if (Property* p = find(name); p != nullptr && p->type == PropType::Pointer)
        p->pointers.assign(1, value);
}

// Returns a copy taken under the lock, so the caller's list does not change while mismatches are
// still being recorded.
std::vector<std::string> PropertySet::type_mismatches() const
{
    std::lock_guard<std::mutex> lock(mismatch_mutex_);
    return mismatches_;
}

// Shared lookup for the plug-in-facing calls. A null or unknown name gives kOfxStatErrUnknown. A
// wrong type gives kOfxStatErrValue and logs, for example, "what: name (a int property) used as
// double". Only a match yields the property along with kOfxStatOK.
Property* PropertySet::typed(const char* name, PropType type, OfxStatus* status)
{
    if (name == nullptr) {
        *status = kOfxStatErrUnknown;
        return nullptr;
    }
    Property* p = find(name);
    if (p == nullptr) {
        *status = kOfxStatErrUnknown;
        return nullptr;
    }
    if (p->type != type) {
        std::lock_guard<std::mutex> lock(mismatch_mutex_);
        mismatches_.push_back(what_ + ": " + name + " (a " + type_name(p->type) +
                              " property) used as " + type_name(type));
        *status = kOfxStatErrValue;
        return nullptr;
    }
    *status = kOfxStatOK;
    return p;
}

// On a failed lookup, the status from `typed` is returned unchanged; otherwise `write_value`
// decides between overwrite, append or a bad index.
OfxStatus PropertySet::set(const char* name, int index, int value)
{
    OfxStatus status;
    Property* p = typed(name, PropType::Int, &status);
    return p == nullptr ? status : write_value(p->ints, p->variable_dimension, index, value);
}

OfxStatus PropertySet::set(const char* name, int index, double value)
{
    OfxStatus status;
    Property* p = typed(name, PropType::Double, &status);
    return p == nullptr ? status : write_value(p->doubles, p->variable_dimension, index, value);
}

OfxStatus PropertySet::set(const char* name, int index, const char* value)
{
    OfxStatus status;
    Property* p = typed(name, PropType::String, &status);
    if (p == nullptr)
        return status;
    // A null string from the plug-in is stored as an empty string.
    return write_value(p->strings, p->variable_dimension, index,
                       std::string(value == nullptr ? "" : value));
}

OfxStatus PropertySet::set(const char* name, int index, void* value)
{
    OfxStatus status;
    Property* p = typed(name, PropType::Pointer, &status);
    return p == nullptr ? status : write_value(p->pointers, p->variable_dimension, index, value);
}

// Reads never grow a property; any index outside the current values is a bad index, even on a
// variable-dimension property.
OfxStatus PropertySet::get(const char* name, int index, int* value)
{
    OfxStatus status;
    Property* p = typed(name, PropType::Int, &status);
    if (p == nullptr)
        return status;
    if (index < 0 || index >= static_cast<int>(p->ints.size()))
        return kOfxStatErrBadIndex;
    *value = p->ints[static_cast<std::size_t>(index)];
    return kOfxStatOK;
}

OfxStatus PropertySet::get(const char* name, int index, double* value)
{
    OfxStatus status;
    Property* p = typed(name, PropType::Double, &status);
    if (p == nullptr)
        return status;
    if (index < 0 || index >= static_cast<int>(p->doubles.size()))
        return kOfxStatErrBadIndex;
    *value = p->doubles[static_cast<std::size_t>(index)];
    return kOfxStatOK;
}

OfxStatus PropertySet::get(const char* name, int index, char** value)
{
    OfxStatus status;
    Property* p = typed(name, PropType::String, &status);
    if (p == nullptr)
        return status;
    if (index < 0 || index >= static_cast<int>(p->strings.size()))
        return kOfxStatErrBadIndex;
    // The host keeps the string; the caller copies it before the next call.
    *value = const_cast<char*>(p->strings[static_cast<std::size_t>(index)].c_str());
    return kOfxStatOK;
}

OfxStatus PropertySet::get(const char* name, int index, void** value)
{
    OfxStatus status;
    Property* p = typed(name, PropType::Pointer, &status);
    if (p == nullptr)
        return status;
    if (index < 0 || index >= static_cast<int>(p->pointers.size()))
        return kOfxStatErrBadIndex;
    *value = p->pointers[static_cast<std::size_t>(index)];
    return kOfxStatOK;
}

// Restores all four value vectors from their defaults without checking the type; only the vector
// matching the declared type normally holds anything. A variable-dimension property returns to its
// default length.
OfxStatus PropertySet::reset(const char* name)
{
    Property* p = name == nullptr ? nullptr : find(name);
    if (p == nullptr)
        return kOfxStatErrUnknown;
    p->ints = p->default_ints;
    p->doubles = p->default_doubles;
    p->strings = p->default_strings;
    p->pointers = p->default_pointers;
    return kOfxStatOK;
}

// Unlike the host-side `dimension`, an unknown or null name here is reported as
// kOfxStatErrUnknown, and `count` is left untouched.
OfxStatus PropertySet::get_dimension(const char* name, int* count) const
{
    const Property* p = name == nullptr ? nullptr : find(name);
    if (p == nullptr)
        return kOfxStatErrUnknown;
    *count = p->dimension();
    return kOfxStatOK;
}

}  // namespace testhost

// Property sets of the test host: the objects behind every OfxPropertySetHandle.
//
// Contract:
// - A property has a type (int, double, string, pointer), a dimension that is fixed or
//   variable, current values and default values (restored by reset).
// - Only properties the host defined on a set exist on it: an unknown name answers
//   kOfxStatErrUnknown, as a host does for a property it does not know. A call of the wrong
//   type answers kOfxStatErrValue and is remembered (see `type_mismatches`), since that is
//   almost always a fault in the caller.
// - Writing at index == dimension appends to a variable-dimension property; any other index
//   outside the values answers kOfxStatErrBadIndex.
// - Strings handed out stay valid until that property is written again or the set dies.
// - A set is not locked: the host writes sets between actions, and a plug-in writes an
//   object's set only from the action that owns it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ofxCore.h"

namespace testhost {

enum class PropType { Int, Double, String, Pointer };

struct Property {
    PropType type = PropType::Int;
    bool variable_dimension = false;
    std::vector<int> ints, default_ints;
    std::vector<double> doubles, default_doubles;
    std::vector<std::string> strings, default_strings;
    std::vector<void*> pointers, default_pointers;

    int dimension() const;
};

class PropertySet {
public:
    explicit PropertySet(std::string what = "property set");
    ~PropertySet();
    PropertySet(const PropertySet& other);
    PropertySet& operator=(const PropertySet& other);

    // What the set belongs to, for messages (e.g. "clip Source").
    const std::string& what() const { return what_; }
    void set_what(std::string what) { what_ = std::move(what); }

    // Host side: define a property with its defaults (fixed dimension = number of defaults,
    // unless `variable`). Redefining replaces the property.
    void define_int(const char* name, std::vector<int> defaults, bool variable = false);
    void define_double(const char* name, std::vector<double> defaults, bool variable = false);
    void define_string(const char* name, std::vector<std::string> defaults,
                       bool variable = false);
    void define_pointer(const char* name, std::vector<void*> defaults, bool variable = false);
    // Takes a property off the set, as a host that never defines it: the suite then answers
    // kOfxStatErrUnknown for it. Strings it handed out for the property go with it.
    void remove(const std::string& name) { props_.erase(name); }
    bool has(const std::string& name) const { return props_.count(name) != 0; }
    const Property* find(const std::string& name) const;
    Property* find(const std::string& name);
    const std::map<std::string, Property>& properties() const { return props_; }

    // Convenience reads for the host; missing property or index gives the fallback.
    int get_int(const std::string& name, int index = 0, int fallback = 0) const;
    double get_double(const std::string& name, int index = 0, double fallback = 0.0) const;
    std::string get_string(const std::string& name, int index = 0,
                           const std::string& fallback = std::string()) const;
    void* get_pointer(const std::string& name, int index = 0) const;
    std::vector<int> get_ints(const std::string& name) const;
    std::vector<double> get_doubles(const std::string& name) const;
    std::vector<std::string> get_strings(const std::string& name) const;
    int dimension(const std::string& name) const;  // -1 when missing

    // Host writes: replace all values (defines nothing; missing property is ignored).
    void set_ints(const std::string& name, std::vector<int> values);
    void set_doubles(const std::string& name, std::vector<double> values);
    void set_strings(const std::string& name, std::vector<std::string> values);
    void set_pointer(const std::string& name, void* value);

    // The C suite's view of the set.
    OfxStatus set(const char* name, int index, int value);
    OfxStatus set(const char* name, int index, double value);
    OfxStatus set(const char* name, int index, const char* value);
    OfxStatus set(const char* name, int index, void* value);
    OfxStatus get(const char* name, int index, int* value);
    OfxStatus get(const char* name, int index, double* value);
    OfxStatus get(const char* name, int index, char** value);
    OfxStatus get(const char* name, int index, void** value);
    OfxStatus reset(const char* name);
    OfxStatus get_dimension(const char* name, int* count) const;

    // Calls that named a property with the wrong type, as "<set>: <property> read as <type>".
    std::vector<std::string> type_mismatches() const;

    // Handle conversion; `from_handle` returns null for null or dead handles.
    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    static PropertySet* from_handle(OfxPropertySetHandle handle);

private:
    Property* typed(const char* name, PropType type, OfxStatus* status);

    unsigned magic_;
    std::string what_;
    std::map<std::string, Property> props_;
    mutable std::mutex mismatch_mutex_;  // render threads may all misuse one set
    std::vector<std::string> mismatches_;
};

}  // namespace testhost

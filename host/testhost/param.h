// Param and ParamSet: the parameters behind the C handles the test host gives out, and the set
// each effect object holds them in, in definition order. Internal to the host library.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/testhost/handle_target.h"
#include "host/testhost/property_set.h"
#include "ofxParam.h"

namespace testhost {

class EffectObject;
class ParamSet;

class Param : public HandleTarget<0x51504152u> {
public:
    Param(ParamSet& owner, std::string type, std::string name);

    ParamSet& owner;
    const std::string type;
    const std::string name;
    PropertySet props;

    // Current value and keyframes; numbers hold every numeric type, text the string types.
    struct Value {
        std::vector<double> numbers;
        std::string text;
    };
    Value value;
    std::map<double, Value> keys;
    mutable std::mutex mutex;  // values are read by render threads while the host sets them

    int dimension() const;       // numbers per value: 1, 2, 3 or 4; 0 for strings and none
    bool integral() const;       // integer, boolean, choice, integer 2D/3D
    bool textual() const;        // string, custom
    bool has_value() const;      // not group, page or push button
    bool interpolates() const;   // double-based types interpolate between keys
    Value value_at(double time) const;
    // Clamps numbers to the hard min/max; integral types round.
    void constrain(Value& v) const;
    void set_value(const Value& v);
    void set_key(double time, const Value& v);
    void update_animating_flag();

    OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }
    static Param* from_handle(OfxParamHandle h) { return object_from_handle<Param>(h); }
};

// Defines the host's properties of a new parameter descriptor; false for an unknown type,
// and `supported` false for a known type this host does not implement.
bool define_param_properties(PropertySet& props, const std::string& type,
                             const std::string& name, bool* supported);

class ParamSet : public HandleTarget<0x51505354u> {
public:
    explicit ParamSet(EffectObject& effect);

    EffectObject& effect;
    PropertySet props;
    std::vector<std::unique_ptr<Param>> params;  // definition order

    Param* find(const std::string& name) const;
    OfxParamSetHandle handle() { return reinterpret_cast<OfxParamSetHandle>(this); }
    static ParamSet* from_handle(OfxParamSetHandle h) { return object_from_handle<ParamSet>(h); }
};

}  // namespace testhost

/*
 * Implements the parameter objects behind the host's parameter handles. The type string alone
 * decides a parameter's dimension, and whether it rounds, holds text or holds a value at all;
 * define_param_properties fills a new descriptor's property set with the host defaults for that
 * type. Values are a current value plus a time-ordered map of keys. value_at reads that map under
 * the parameter's mutex, holding the value before the first key and after the last, and
 * interpolating linearly between keys for double-based types. constrain clamps against the limits
 * read back from the property set, so limits a plug-in writes while describing take effect on
 * later sets.
 */
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "host/testhost/effect_object.h"
#include "host/testhost/param.h"

namespace testhost {

namespace {

// Exact comparison against one of the OFX type-name constants; every type test in this file goes
// through it.
bool is(const std::string& type, const char* name) { return type == name; }

// Returns 0 for string, custom, group, page, push button and any unknown type;
// define_param_properties uses this to tell numeric types from the rest.
int dimension_of(const std::string& t)
{
    if (is(t, kOfxParamTypeInteger) || is(t, kOfxParamTypeDouble) ||
        is(t, kOfxParamTypeBoolean) || is(t, kOfxParamTypeChoice))
        return 1;
    if (is(t, kOfxParamTypeDouble2D) || is(t, kOfxParamTypeInteger2D))
        return 2;
    if (is(t, kOfxParamTypeDouble3D) || is(t, kOfxParamTypeInteger3D) || is(t, kOfxParamTypeRGB))
        return 3;
    if (is(t, kOfxParamTypeRGBA))
        return 4;
    return 0;
}

}  // namespace

// The property set gets a description built from the name, such as "parameter gain".
Param::Param(ParamSet& owner_set, std::string param_type, std::string param_name)
    : owner(owner_set), type(std::move(param_type)), name(std::move(param_name)),
      props("parameter " + name)
{
}

int Param::dimension() const { return dimension_of(type); }

bool Param::integral() const
{
    return is(type, kOfxParamTypeInteger) || is(type, kOfxParamTypeBoolean) ||
           is(type, kOfxParamTypeChoice) || is(type, kOfxParamTypeInteger2D) ||
           is(type, kOfxParamTypeInteger3D);
}

bool Param::textual() const { return is(type, kOfxParamTypeString) || is(type, kOfxParamTypeCustom); }

bool Param::has_value() const
{
    return !(is(type, kOfxParamTypeGroup) || is(type, kOfxParamTypePage) ||
             is(type, kOfxParamTypePushButton));
}

// Only non-integral numeric types blend between keys: double, double 2D/3D, RGB and RGBA. Integer,
// boolean and choice types step instead.
bool Param::interpolates() const { return dimension() > 0 && !integral(); }

// With no keys, the current value is answered at every time; once any key exists, the keys replace
// it entirely.
Param::Value Param::value_at(double time) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (keys.empty())
        return value;
    // lower_bound finds the first key at or after the time. With keys at 10 and 20: time 5 gives
    // the key at 10, held before the first key; time 25 gives the key at 20; time 10 gives the key
    // at 10 exactly.
    const auto after = keys.lower_bound(time);
    if (after == keys.begin())
        return after->second;
    if (after == keys.end())
        return std::prev(after)->second;
    if (after->first == time)
        return after->second;
    const auto before = std::prev(after);
    // Step types hold the earlier key until the next key's time.
    if (!interpolates())
        return before->second;
    // Linear between the two keys around the time.
    const double f = (time - before->first) / (after->first - before->first);
    // Copying the earlier key keeps its text and its size. Keys at 10 (value 2) and 20 (value 6)
    // at time 15 give f = 0.5, and 2*0.5 + 6*0.5 = 4. Only components that both keys have are
    // blended.
    Value v = before->second;
    for (std::size_t i = 0; i < v.numbers.size() && i < after->second.numbers.size(); ++i)
        v.numbers[i] = before->second.numbers[i] * (1.0 - f) + after->second.numbers[i] * f;
    return v;
}

// Fits a value to this parameter's shape and limits before it is stored.
void Param::constrain(Value& v) const
{
    const int n = dimension();
    // Resizing to the dimension pads missing components with 0 and drops extras; for string types
    // the numbers end up empty.
    v.numbers.resize(static_cast<std::size_t>(n), 0.0);
    const bool choice = is(type, kOfxParamTypeChoice);
    const bool boolean = is(type, kOfxParamTypeBoolean);
    for (int i = 0; i < n; ++i) {
        double& x = v.numbers[static_cast<std::size_t>(i)];
        // Integral types round to nearest in the current rounding mode (half to even by default)
        // before any clamp.
        if (integral())
            x = std::nearbyint(x);
        if (boolean) {
            // Boolean: any non-zero number becomes 1.
            x = x != 0.0 ? 1.0 : 0.0;
        } else if (choice) {
            // Choice clamps to 0 .. options-1, so with 3 options a value of 5 becomes 2. With no
            // options the upper bound is 0, so the value is always 0.
            const int options = props.dimension(kOfxParamPropChoiceOption);
            x = std::max(0.0, std::min(x, static_cast<double>(std::max(options, 1) - 1)));
        } else if (integral()) {
            // Integer types clamp to this component's kOfxParamPropMin/Max, with the full int
            // range as the fallback when a limit is absent.
            x = std::max(static_cast<double>(props.get_int(kOfxParamPropMin, i, INT_MIN)),
                         std::min(x, static_cast<double>(props.get_int(kOfxParamPropMax, i,
                                                                       INT_MAX))));
        } else if (!std::isnan(x)) {
            // NaN is skipped: std::min would pass it through and std::max would then answer the
            // minimum, so without the test a NaN would silently become the lower limit.
            x = std::max(props.get_double(kOfxParamPropMin, i, -DBL_MAX),
                         std::min(x, props.get_double(kOfxParamPropMax, i, DBL_MAX)));
        }
    }
}

// Stores without constraining; the parameter suite runs constrain before calling this.
void Param::set_value(const Value& v)
{
    std::lock_guard<std::mutex> lock(mutex);
    value = v;
}

// A key at an existing time is overwritten; adding or replacing a key then refreshes the animating
// flag.
void Param::set_key(double time, const Value& v)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        keys[time] = v;
    }
    update_animating_flag();
}

// Writes 1 while any key exists and 0 once none remain. It does nothing for group, page and push
// button, whose properties never define kOfxParamPropIsAnimating.
void Param::update_animating_flag()
{
    if (props.has(kOfxParamPropIsAnimating))
        props.set_ints(kOfxParamPropIsAnimating, {keys.empty() ? 0 : 1});
}

// Every parameter set starts with an empty page-order list and a needs-syncing flag of 0.
ParamSet::ParamSet(EffectObject& owner) : effect(owner), props("parameter set")
{
    props.define_string(kOfxPluginPropParamPageOrder, {}, true);
    props.define_int(kOfxPropParamSetNeedsSyncing, {0});
}

// Linear search in definition order. paramDefine refuses duplicate names, so at most one parameter
// matches.
Param* ParamSet::find(const std::string& name) const
{
    for (const auto& p : params)
        if (p->name == name)
            return p.get();
    return nullptr;
}

// Properties are laid down in layers: common ones for every known type; an early return for group,
// page and push button; animation and interact properties; string, custom, choice and boolean
// defaults; and last, numeric defaults, limits, labels and properties for plain doubles only.
bool define_param_properties(PropertySet& p, const std::string& t, const std::string& name,
                             bool* supported)
{
    *supported = true;
    // Known types are the numeric ones plus string, custom, group, page and push button.
    const bool known =
        dimension_of(t) > 0 || is(t, kOfxParamTypeString) || is(t, kOfxParamTypeCustom) ||
        is(t, kOfxParamTypeGroup) || is(t, kOfxParamTypePage) || is(t, kOfxParamTypePushButton);
    if (!known) {
        // Types of newer API versions are known but not implemented by this host.
        *supported = false;
        // String choice, bytes and parametric return true with supported false, so paramDefine
        // answers unsupported rather than unknown; any other type returns false.
        return is(t, kOfxParamTypeStrChoice) || is(t, kOfxParamTypeBytes) ||
               is(t, kOfxParamTypeParametric);
    }
    p.define_string(kOfxPropType, {kOfxTypeParameter});
    p.define_string(kOfxPropName, {name});
    p.define_string(kOfxPropLabel, {name});
    p.define_string(kOfxPropShortLabel, {name});
    p.define_string(kOfxPropLongLabel, {name});
    p.define_string(kOfxParamPropType, {t});
    p.define_int(kOfxParamPropSecret, {0});
    p.define_string(kOfxParamPropHint, {""});
    p.define_string(kOfxParamPropScriptName, {name});
    p.define_string(kOfxParamPropParent, {""});
    p.define_int(kOfxParamPropEnabled, {1});
    p.define_pointer(kOfxParamPropDataPtr, {nullptr});
    p.define_string(kOfxPropIcon, {"", ""});

    if (is(t, kOfxParamTypeGroup)) {
        p.define_int(kOfxParamPropGroupOpen, {1});
        return true;
    }
    if (is(t, kOfxParamTypePage)) {
        p.define_string(kOfxParamPropPageChild, {}, true);
        return true;
    }
    if (is(t, kOfxParamTypePushButton))
        return true;

    const bool text = is(t, kOfxParamTypeString) || is(t, kOfxParamTypeCustom);
    // Strings, custom, boolean and choice default to not animating; every numeric type, integers
    // included, animates.
    const bool animates_by_default =
        !(text || is(t, kOfxParamTypeBoolean) || is(t, kOfxParamTypeChoice));
    p.define_int(kOfxParamPropAnimates, {animates_by_default ? 1 : 0});
    p.define_int(kOfxParamPropIsAnimating, {0});
    p.define_int(kOfxParamPropIsAutoKeying, {0});
    p.define_int(kOfxParamPropPersistant, {1});
    p.define_int(kOfxParamPropEvaluateOnChange, {1});
    p.define_int(kOfxParamPropPluginMayWrite, {0});
    p.define_int(kOfxParamPropCanUndo, {1});
    p.define_string(kOfxParamPropCacheInvalidation, {kOfxParamInvalidateValueChange});
    p.define_pointer(kOfxParamPropInteractV1, {nullptr});
    p.define_double(kOfxParamPropInteractSize, {0.0, 0.0});
    p.define_double(kOfxParamPropInteractSizeAspect, {1.0});
    p.define_double(kOfxParamPropInteractMinimumSize, {10.0, 10.0});
    p.define_int(kOfxParamPropInteractPreferedSize, {10, 10});
    p.define_int(kOfxParamPropHasHostOverlayHandle, {0});
    p.define_int(kOfxParamPropUseHostOverlayHandle, {0});

    if (text) {
        p.define_string(kOfxParamPropDefault, {""});
        if (is(t, kOfxParamTypeString)) {
            p.define_string(kOfxParamPropStringMode, {kOfxParamStringIsSingleLine});
            p.define_int(kOfxParamPropStringFilePathExists, {1});
        } else {
            p.define_pointer(kOfxParamPropCustomInterpCallbackV1, {nullptr});
        }
        return true;
    }
    if (is(t, kOfxParamTypeChoice)) {
        p.define_int(kOfxParamPropDefault, {0});
        p.define_string(kOfxParamPropChoiceOption, {}, true);
        p.define_int(kOfxParamPropChoiceOrder, {}, true);
        return true;
    }
    if (is(t, kOfxParamTypeBoolean)) {
        p.define_int(kOfxParamPropDefault, {0});
        return true;
    }

    const int n = dimension_of(t);
    const bool colour = is(t, kOfxParamTypeRGB) || is(t, kOfxParamTypeRGBA);
    const bool integer = is(t, kOfxParamTypeInteger) || is(t, kOfxParamTypeInteger2D) ||
                         is(t, kOfxParamTypeInteger3D);
    const auto count = static_cast<std::size_t>(n);
    if (integer) {
        p.define_int(kOfxParamPropDefault, std::vector<int>(count, 0));
        p.define_int(kOfxParamPropMin, std::vector<int>(count, INT_MIN));
        p.define_int(kOfxParamPropMax, std::vector<int>(count, INT_MAX));
        p.define_int(kOfxParamPropDisplayMin, std::vector<int>(count, INT_MIN));
        p.define_int(kOfxParamPropDisplayMax, std::vector<int>(count, INT_MAX));
    } else {
        // Colour components default to the 0..1 range; other doubles get the full double range.
        const double lo = colour ? 0.0 : -DBL_MAX;
        const double hi = colour ? 1.0 : DBL_MAX;
        p.define_double(kOfxParamPropDefault, std::vector<double>(count, 0.0));
        p.define_double(kOfxParamPropMin, std::vector<double>(count, lo));
        p.define_double(kOfxParamPropMax, std::vector<double>(count, hi));
        p.define_double(kOfxParamPropDisplayMin, std::vector<double>(count, lo));
        p.define_double(kOfxParamPropDisplayMax, std::vector<double>(count, hi));
    }
    // Only multi-component types get dimension labels. RGB takes r, g, b and RGBA adds a; 2D types
    // take x, y and 3D types x, y, z, with resize trimming the list to the dimension.
    if (n > 1) {
        std::vector<std::string> labels =
            colour ? std::vector<std::string>{"r", "g", "b", "a"}
                   : std::vector<std::string>{"x", "y", "z"};
        labels.resize(count);
        p.define_string(kOfxParamPropDimensionLabel, labels);
    }
    // Increment, digits, double type and coordinate system are defined only for plain double,
    // double 2D and double 3D, not for colours or integers; the time marker is defined only for 1D
    // double.
    if (!integer && !colour) {
        p.define_double(kOfxParamPropIncrement, {1.0});
        p.define_int(kOfxParamPropDigits, {2});
        p.define_string(kOfxParamPropDoubleType, {kOfxParamDoubleTypePlain});
        p.define_string(kOfxParamPropDefaultCoordinateSystem, {kOfxParamCoordinatesCanonical});
        if (n == 1)
            p.define_int(kOfxParamPropShowTimeMarker, {0});
    }
    return true;
}

}  // namespace testhost

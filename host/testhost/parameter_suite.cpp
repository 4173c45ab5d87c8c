// The parameter suite. The value calls are variadic: what follows the handle (and the times)
// depends on the parameter's type, read here with va_arg in the promoted C types.
#include <cmath>
#include <cstdarg>

#include "host/testhost/effect_instance.h"
#include "host/testhost/effect_object.h"
#include "host/testhost/host_suites.h"

namespace testhost {

namespace {

// Values can only be read or set on a parameter that belongs to an instance; value_param rejects
// descriptor parameters from the describe calls.
bool is_instance_param(const Param& p)
{
    return p.owner.effect.kind == EffectObject::Kind::Instance;
}

// Writes a value through the pointers of a get call.
OfxStatus write_out(const Param& p, const Param::Value& v, va_list args)
{
    // Text types take one char** out pointer. Every other type takes one pointer per component, in
    // component order: int* for integral types, double* otherwise.
    if (p.textual()) {
        char** out = va_arg(args, char**);
        if (out == nullptr)
            return kOfxStatErrValue;
        // The host keeps the text until the plug-in's next call on this thread; the plug-in
        // copies it at once.
        thread_local std::string t_text;
        // Each thread has its own buffer, so a read on one thread never overwrites text another
        // thread is still holding.
        t_text = v.text;
        *out = const_cast<char*>(t_text.c_str());
        return kOfxStatOK;
    }
    const int n = p.dimension();
    // Group, page and push button have no value to return.
    if (n == 0)
        return kOfxStatErrUnsupported;
    for (int i = 0; i < n; ++i) {
        // Missing components read as 0, so a short value still fills every out pointer.
        const double x = i < static_cast<int>(v.numbers.size()) ? v.numbers[static_cast<std::size_t>(i)] : 0.0;
        if (p.integral()) {
            // The cast truncates toward zero; set calls have already rounded integral values
            // through constrain.
            int* out = va_arg(args, int*);
            if (out == nullptr)
                return kOfxStatErrValue;
            *out = static_cast<int>(x);
        } else {
            double* out = va_arg(args, double*);
            if (out == nullptr)
                return kOfxStatErrValue;
            *out = x;
        }
    }
    return kOfxStatOK;
}

// Reads the values of a set call.
OfxStatus read_in(const Param& p, Param::Value* v, va_list args)
{
    // A null string is stored as empty text.
    if (p.textual()) {
        const char* text = va_arg(args, const char*);
        v->text = text == nullptr ? "" : text;
        return kOfxStatOK;
    }
    const int n = p.dimension();
    if (n == 0)
        return kOfxStatErrUnsupported;
    v->numbers.clear();
    for (int i = 0; i < n; ++i)
        v->numbers.push_back(p.integral() ? static_cast<double>(va_arg(args, int))
                                          : va_arg(args, double));
    return kOfxStatOK;
}

// Returns null for a bad handle or for a descriptor parameter, and a descriptor also records a
// bad-call report naming the call. Either way, every value call then answers bad handle.
Param* value_param(OfxParamHandle h, const char* call)
{
    Param* p = Param::from_handle(h);
    if (p == nullptr)
        return nullptr;
    if (!is_instance_param(*p)) {
        report_bad_call(&p->owner.effect, std::string(call) + " on descriptor of parameter \"" +
                                              p->name + "\"");
        return nullptr;
    }
    return p;
}

// A value the plug-in set is reported back to it with reason "OfxChangePluginEdited".
void note_plugin_edit(Param& p)
{
    EffectObject& effect = p.owner.effect;
    // A set during render is reported but still recorded as an edit.
    if (effect.current_action == kOfxImageEffectActionRender)
        report_bad_call(&effect, "parameter \"" + p.name + "\" set during render");
    // The name is appended under the effect's images_mutex once per successful set call, so
    // repeated sets of one parameter add its name repeatedly.
    std::lock_guard<std::mutex> lock(effect.images_mutex);
    effect.plugin_edited.push_back(p.name);
}

// Checks run in this order: bad handle, wrong phase (only a context descriptor during
// describe-in-context), duplicate name, unknown type, unsupported type. The Param joins the set
// only after all of them pass, so a failed define leaves nothing behind.
OfxStatus paramDefine(OfxParamSetHandle h, const char* type, const char* name,
                      OfxPropertySetHandle* props)
{
    ParamSet* set = ParamSet::from_handle(h);
    if (set == nullptr || type == nullptr || name == nullptr)
        return kOfxStatErrBadHandle;
    if (set->effect.kind != EffectObject::Kind::ContextDescriptor) {
        report_bad_call(&set->effect, std::string("paramDefine(\"") + name +
                                          "\") outside describe-in-context");
        return kOfxStatErrBadHandle;
    }
    if (set->find(name) != nullptr)
        return kOfxStatErrExists;
    auto param = std::make_unique<Param>(*set, type, name);
    bool supported = true;
    if (!define_param_properties(param->props, type, name, &supported))
        return kOfxStatErrUnknown;
    if (!supported)
        return kOfxStatErrUnsupported;
    // The property out pointer is optional.
    if (props != nullptr)
        *props = param->props.handle();
    set->params.push_back(std::move(param));
    return kOfxStatOK;
}

// Works on descriptors and instances alike. Both out pointers are optional, and an unknown name
// answers unknown rather than bad handle.
OfxStatus paramGetHandle(OfxParamSetHandle h, const char* name, OfxParamHandle* param,
                         OfxPropertySetHandle* props)
{
    ParamSet* set = ParamSet::from_handle(h);
    if (set == nullptr || name == nullptr)
        return kOfxStatErrBadHandle;
    Param* p = set->find(name);
    if (p == nullptr)
        return kOfxStatErrUnknown;
    if (param != nullptr)
        *param = p->handle();
    if (props != nullptr)
        *props = p->props.handle();
    return kOfxStatOK;
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle h, OfxPropertySetHandle* props)
{
    ParamSet* set = ParamSet::from_handle(h);
    if (set == nullptr || props == nullptr)
        return kOfxStatErrBadHandle;
    *props = set->props.handle();
    return kOfxStatOK;
}

OfxStatus paramGetPropertySet(OfxParamHandle h, OfxPropertySetHandle* props)
{
    Param* p = Param::from_handle(h);
    if (p == nullptr || props == nullptr)
        return kOfxStatErrBadHandle;
    *props = p->props.handle();
    return kOfxStatOK;
}

// Reads at the instance's current time, so an animated parameter answers its keyed value there
// rather than the stored current value.
OfxStatus paramGetValue(OfxParamHandle h, ...)
{
    Param* p = value_param(h, "paramGetValue");
    if (p == nullptr)
        return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, h);
    const OfxStatus status =
        write_out(*p, p->value_at(p->owner.effect.instance->current_time()), args);
    va_end(args);
    return status;
}

OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime time, ...)
{
    Param* p = value_param(h, "paramGetValueAtTime");
    if (p == nullptr)
        return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, time);
    const OfxStatus status = write_out(*p, p->value_at(time), args);
    va_end(args);
    return status;
}

// Derivative and integral of the piecewise-linear curve through the keys; both exist only for
// double-based types. The curve is linear between keys, so a central difference over a small
// step and a fine trapezoid sum are exact up to rounding away from the keys.
constexpr double kDerivativeStep = 1e-4;
// For example, integrating from 0 to 10 samples every 0.01 time units.
constexpr int kIntegralSteps = 1000;

// Samples at time ± 1e-4 and divides the difference by 2e-4; between keys at 0 (value 0) and 10
// (value 5) this gives 0.5. Non-interpolating types answer unsupported.
OfxStatus paramGetDerivative(OfxParamHandle h, OfxTime time, ...)
{
    Param* p = value_param(h, "paramGetDerivative");
    if (p == nullptr)
        return kOfxStatErrBadHandle;
    if (!p->interpolates())
        return kOfxStatErrUnsupported;
    const Param::Value a = p->value_at(time - kDerivativeStep);
    Param::Value d = p->value_at(time + kDerivativeStep);
    for (std::size_t i = 0; i < d.numbers.size(); ++i)
        d.numbers[i] = (d.numbers[i] - a.numbers[i]) / (2.0 * kDerivativeStep);
    va_list args;
    va_start(args, time);
    const OfxStatus status = write_out(*p, d, args);
    va_end(args);
    return status;
}

// Sums trapezoids over 1000 equal steps from time1 to time2. When time2 is below time1 the step is
// negative and the result changes sign; equal times give 0.
OfxStatus paramGetIntegral(OfxParamHandle h, OfxTime time1, OfxTime time2, ...)
{
    Param* p = value_param(h, "paramGetIntegral");
    if (p == nullptr)
        return kOfxStatErrBadHandle;
    if (!p->interpolates())
        return kOfxStatErrUnsupported;
    // The value at time1 is copied only to get the right component count before it is zeroed.
    Param::Value sum = p->value_at(time1);
    for (double& x : sum.numbers)
        x = 0.0;
    const double step = (time2 - time1) / kIntegralSteps;
    for (int k = 0; k < kIntegralSteps; ++k) {
        const Param::Value a = p->value_at(time1 + k * step);
        const Param::Value b = p->value_at(time1 + (k + 1) * step);
        for (std::size_t i = 0; i < sum.numbers.size(); ++i)
            sum.numbers[i] += 0.5 * (a.numbers[i] + b.numbers[i]) * step;
    }
    va_list args;
    va_start(args, time2);
    const OfxStatus status = write_out(*p, sum, args);
    va_end(args);
    return status;
}

// Sets at the current time. The constrained value replaces the current value; value_at ignores the
// current value while any key exists, so it is also keyed at the instance's current time if the
// parameter is animated.
OfxStatus paramSetValue(OfxParamHandle h, ...)
{
    Param* p = value_param(h, "paramSetValue");
    if (p == nullptr)
        return kOfxStatErrBadHandle;
    Param::Value v;
    va_list args;
    va_start(args, h);
    const OfxStatus status = read_in(*p, &v, args);
    va_end(args);
    if (status != kOfxStatOK)
        return status;
    p->constrain(v);
    p->set_value(v);
    if (!p->keys.empty())
        p->set_key(p->owner.effect.instance->current_time(), v);
    // Every successful set is recorded as a plug-in edit.
    note_plugin_edit(*p);
    return kOfxStatOK;
}

// Always creates or replaces a key, which makes an unanimated parameter animated; the stored
// current value is left as it was.
OfxStatus paramSetValueAtTime(OfxParamHandle h, OfxTime time, ...)
{
    Param* p = value_param(h, "paramSetValueAtTime");
    if (p == nullptr)
        return kOfxStatErrBadHandle;
    Param::Value v;
    va_list args;
    va_start(args, time);
    const OfxStatus status = read_in(*p, &v, args);
    va_end(args);
    if (status != kOfxStatOK)
        return status;
    p->constrain(v);
    p->set_key(time, v);
    note_plugin_edit(*p);
    return kOfxStatOK;
}

// The key calls take the handle directly, without value_param's instance check.
OfxStatus paramGetNumKeys(OfxParamHandle h, unsigned int* count)
{
    Param* p = Param::from_handle(h);
    if (p == nullptr || count == nullptr)
        return kOfxStatErrBadHandle;
    std::lock_guard<std::mutex> lock(p->mutex);
    *count = static_cast<unsigned>(p->keys.size());
    return kOfxStatOK;
}

OfxStatus paramGetKeyTime(OfxParamHandle h, unsigned int nth, OfxTime* time)
{
    Param* p = Param::from_handle(h);
    if (p == nullptr || time == nullptr)
        return kOfxStatErrBadHandle;
    std::lock_guard<std::mutex> lock(p->mutex);
    if (nth >= p->keys.size())
        return kOfxStatErrBadIndex;
    *time = std::next(p->keys.begin(), static_cast<long>(nth))->first;
    return kOfxStatOK;
}

// Scans keys in time order. Direction 0 finds a key at exactly the time, a negative direction the
// last key before it, a positive one the first key after it. With keys at 1, 5 and 9 and time 5,
// these give indices 1, 0 and 2. No match sets the index to -1 and answers failed.
OfxStatus paramGetKeyIndex(OfxParamHandle h, OfxTime time, int direction, int* index)
{
    Param* p = Param::from_handle(h);
    if (p == nullptr || index == nullptr)
        return kOfxStatErrBadHandle;
    std::lock_guard<std::mutex> lock(p->mutex);
    int i = 0;
    int found = -1;
    for (const auto& key : p->keys) {
        if (direction == 0 && key.first == time)
            found = i;
        else if (direction < 0 && key.first < time)
            found = i;
        else if (direction > 0 && key.first > time && found < 0)
            found = i;
        ++i;
    }
    *index = found;
    return found < 0 ? kOfxStatFailed : kOfxStatOK;
}

// Only a key at exactly the given time is removed; any other time answers bad index.
OfxStatus paramDeleteKey(OfxParamHandle h, OfxTime time)
{
    Param* p = Param::from_handle(h);
    if (p == nullptr)
        return kOfxStatErrBadHandle;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        if (p->keys.erase(time) == 0)
            return kOfxStatErrBadIndex;
    }
    p->update_animating_flag();
    return kOfxStatOK;
}

OfxStatus paramDeleteAllKeys(OfxParamHandle h)
{
    Param* p = Param::from_handle(h);
    if (p == nullptr)
        return kOfxStatErrBadHandle;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->keys.clear();
    }
    p->update_animating_flag();
    return kOfxStatOK;
}

// Needs parameters of the same type. The destination's current value becomes the source's value at
// time 0, and its keys are replaced entirely by the source keys shifted by offset; the range
// argument is not used.
OfxStatus paramCopy(OfxParamHandle to, OfxParamHandle from, OfxTime offset, const OfxRangeD*)
{
    Param* dst = Param::from_handle(to);
    Param* src = Param::from_handle(from);
    if (dst == nullptr || src == nullptr)
        return kOfxStatErrBadHandle;
    if (dst->type != src->type)
        return kOfxStatErrValue;
    const Param::Value v = src->value_at(0.0);
    dst->set_value(v);
    // The shifted keys are built with only the source locked and assigned with only the
    // destination locked. The two mutexes are never held together, so copying a parameter onto
    // itself does not lock the same mutex twice.
    std::map<double, Param::Value> keys;
    {
        std::lock_guard<std::mutex> lock(src->mutex);
        for (const auto& key : src->keys)
            keys[key.first + offset] = key.second;
    }
    {
        std::lock_guard<std::mutex> lock(dst->mutex);
        dst->keys = keys;
    }
    dst->update_animating_flag();
    return kOfxStatOK;
}

// Edit bracketing only validates the handle and does nothing else.
OfxStatus paramEditBegin(OfxParamSetHandle h, const char*)
{
    return ParamSet::from_handle(h) == nullptr ? kOfxStatErrBadHandle : kOfxStatOK;
}

OfxStatus paramEditEnd(OfxParamSetHandle h)
{
    return ParamSet::from_handle(h) == nullptr ? kOfxStatErrBadHandle : kOfxStatOK;
}

// Entries must follow the field order of OfxParameterSuiteV1, because the struct is
// aggregate-initialised by position.
const OfxParameterSuiteV1 kSuite = {
    paramDefine,         paramGetHandle,   paramSetGetPropertySet, paramGetPropertySet,
    paramGetValue,       paramGetValueAtTime, paramGetDerivative,  paramGetIntegral,
    paramSetValue,       paramSetValueAtTime, paramGetNumKeys,     paramGetKeyTime,
    paramGetKeyIndex,    paramDeleteKey,   paramDeleteAllKeys,     paramCopy,
    paramEditBegin,      paramEditEnd,
};

}  // namespace

// The table is a static object, so the address handed out stays valid for the life of the program.
const void* parameter_suite() { return &kSuite; }

}  // namespace testhost

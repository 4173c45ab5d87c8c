// Parameter descriptors, parameter instances and the two parameter-set classes.

#include "ofxsParam.h"

#include <stdexcept>

#include "ofxs_private.h"

namespace OFX {

// Gives the host type string for each parameter type. ParamSetDescriptor::define passes the result
// to paramDefine, and ParamSet::fetch compares it with the host's type property.
const char *mapParamTypeEnumToString(ParamTypeEnum type)
{
    switch (type) {
    case eStringParam: return kOfxParamTypeString;
    case eIntParam: return kOfxParamTypeInteger;
    case eInt2DParam: return kOfxParamTypeInteger2D;
    case eInt3DParam: return kOfxParamTypeInteger3D;
    case eDoubleParam: return kOfxParamTypeDouble;
    case eDouble2DParam: return kOfxParamTypeDouble2D;
    case eDouble3DParam: return kOfxParamTypeDouble3D;
    case eRGBParam: return kOfxParamTypeRGB;
    case eRGBAParam: return kOfxParamTypeRGBA;
    case eBooleanParam: return kOfxParamTypeBoolean;
    case eChoiceParam: return kOfxParamTypeChoice;
    case eStrChoiceParam: return kOfxParamTypeStrChoice;
    case eCustomParam: return kOfxParamTypeCustom;
    case eGroupParam: return kOfxParamTypeGroup;
    case ePageParam: return kOfxParamTypePage;
    case ePushButtonParam: return kOfxParamTypePushButton;
    case eParametricParam: return kOfxParamTypeParametric;
    case eDummyParam: break;
    }
    // Reached for eDummyParam, which has no case of its own, and for any value outside the listed
    // enumerators.
    return "";
}

namespace {

// Maps each double type to its host string. A value outside the cases falls back to the plain type
// string.
const char *doubleTypeString(DoubleTypeEnum type)
{
    switch (type) {
    case eDoubleTypePlain: return kOfxParamDoubleTypePlain;
    case eDoubleTypeAngle: return kOfxParamDoubleTypeAngle;
    case eDoubleTypeScale: return kOfxParamDoubleTypeScale;
    case eDoubleTypeTime: return kOfxParamDoubleTypeTime;
    case eDoubleTypeAbsoluteTime: return kOfxParamDoubleTypeAbsoluteTime;
    case eDoubleTypeX: return kOfxParamDoubleTypeX;
    case eDoubleTypeXAbsolute: return kOfxParamDoubleTypeXAbsolute;
    case eDoubleTypeY: return kOfxParamDoubleTypeY;
    case eDoubleTypeYAbsolute: return kOfxParamDoubleTypeYAbsolute;
    case eDoubleTypeXY: return kOfxParamDoubleTypeXY;
    case eDoubleTypeXYAbsolute: return kOfxParamDoubleTypeXYAbsolute;
    case eDoubleTypeNormalisedX: return kOfxParamDoubleTypeNormalisedX;
    case eDoubleTypeNormalisedY: return kOfxParamDoubleTypeNormalisedY;
    case eDoubleTypeNormalisedXAbsolute: return kOfxParamDoubleTypeNormalisedXAbsolute;
    case eDoubleTypeNormalisedYAbsolute: return kOfxParamDoubleTypeNormalisedYAbsolute;
    case eDoubleTypeNormalisedXY: return kOfxParamDoubleTypeNormalisedXY;
    case eDoubleTypeNormalisedXYAbsolute: return kOfxParamDoubleTypeNormalisedXYAbsolute;
    }
    return kOfxParamDoubleTypePlain;
}

// Reverse lookup: each integer from eDoubleTypePlain to eDoubleTypeNormalisedXYAbsolute is cast
// back to the enum, and the first whose string equals s wins. For example, the angle string stops
// the loop at eDoubleTypeAngle, and a string matching none of them gives eDoubleTypePlain.
DoubleTypeEnum doubleTypeEnum(const std::string &s)
{
    for (int t = eDoubleTypePlain; t <= eDoubleTypeNormalisedXYAbsolute; ++t) {
        if (s == doubleTypeString(static_cast<DoubleTypeEnum>(t)))
            return static_cast<DoubleTypeEnum>(t);
    }
    return eDoubleTypePlain;
}

// Maps a string type to its host string, falling back to single line for any other value.
const char *stringTypeString(StringTypeEnum type)
{
    switch (type) {
    case eStringTypeSingleLine: return kOfxParamStringIsSingleLine;
    case eStringTypeMultiLine: return kOfxParamStringIsMultiLine;
    case eStringTypeFilePath: return kOfxParamStringIsFilePath;
    case eStringTypeDirectoryPath: return kOfxParamStringIsDirectoryPath;
    case eStringTypeLabel: return kOfxParamStringIsLabel;
    case eStringTypeRichTextFormat: return kOfxParamStringIsRichTextFormat;
    }
    return kOfxParamStringIsSingleLine;
}

// Maps an invalidation mode to its host string, falling back to value change for any other value.
const char *cacheInvalidationString(CacheInvalidationEnum v)
{
    switch (v) {
    case eCacheInvalidateValueChange: return kOfxParamInvalidateValueChange;
    case eCacheInvalidateValueChangeToEnd: return kOfxParamInvalidateValueChangeToEnd;
    case eCacheInvalidateValueAll: return kOfxParamInvalidateAll;
    }
    return kOfxParamInvalidateValueChange;
}

// Appends value to an N-dimensional string property (the host appends at index == dimension).
void appendString(PropertySet &props, const char *property, const std::string &value)
{
    // Example: a page with two children has dimension 2, so the third child is written at index 2
    // and the dimension becomes 3.
    props.propSetString(property, value, props.propGetDimension(property));
}

// Int and double parameters keep their default and ranges in properties of their own value type;
// the overload picks the property call, so each range is written and read by one template.
void setNumber(PropertySet &props, const char *property, int value)
{
    props.propSetInt(property, value);
}

void setNumber(PropertySet &props, const char *property, double value)
{
    props.propSetDouble(property, value);
}

void getNumber(const PropertySet &props, const char *property, int &value)
{
    value = props.propGetInt(property);
}

void getNumber(const PropertySet &props, const char *property, double &value)
{
    value = props.propGetDouble(property);
}

// With int arguments T is int, so both writes resolve to the propSetInt overload;
// IntParamDescriptor::setRange(0, 10) writes min 0, then max 10. Both values must deduce to the
// same T.
template <class T>
void setNumberRange(PropertySet &props, const char *minProperty, const char *maxProperty, T min,
                    T max)
{
    setNumber(props, minProperty, min);
    setNumber(props, maxProperty, max);
}

// Reads min first, then max, through the overload that matches the type of the reference
// arguments.
template <class T>
void getNumberRange(const PropertySet &props, const char *minProperty, const char *maxProperty,
                    T &min, T &max)
{
    getNumber(props, minProperty, min);
    getNumber(props, maxProperty, max);
}

}  // namespace

////////////////////////////////////////////////////////////////////////////// descriptors

DummyParamDescriptor PageParamDescriptor::gSkipRow(kOfxParamPageSkipRow);
// gSkipRow and gSkipColumn are static descriptors built from the host's skip-row and skip-column
// names and shared by all page descriptors. addChild appends their names like those of any other
// child.
DummyParamDescriptor PageParamDescriptor::gSkipColumn(kOfxParamPageSkipColumn);

// Holds the host property set that every descriptor setter below writes to; nothing is cached on
// the C++ side.
ParamDescriptor::ParamDescriptor(const std::string &name, ParamTypeEnum type,
                                 OfxPropertySetHandle props)
    : name_(name), type_(type), props_(props)
{
}

void ParamDescriptor::setLabel(const std::string &label)
{
    props_.propSetString(kOfxPropLabel, label);
}

// The main label uses the default last argument, while the short and long labels pass false, as
// the other optional properties in this file do.
void ParamDescriptor::setLabels(const std::string &label, const std::string &shortLabel,
                                const std::string &longLabel)
{
    props_.propSetString(kOfxPropLabel, label);
    props_.propSetString(kOfxPropShortLabel, shortLabel, false);
    props_.propSetString(kOfxPropLongLabel, longLabel, false);
}

void ParamDescriptor::setHint(const std::string &hint)
{
    props_.propSetString(kOfxParamPropHint, hint, false);
}

void ParamDescriptor::setScriptName(const std::string &name)
{
    props_.propSetString(kOfxParamPropScriptName, name, false);
}

void ParamDescriptor::setIsSecret(bool secret)
{
    // Boolean settings are stored as the ints 1 and 0, here and in every setter below that takes a
    // bool.
    props_.propSetInt(kOfxParamPropSecret, secret ? 1 : 0);
}

void ParamDescriptor::setEnabled(bool enabled)
{
    props_.propSetInt(kOfxParamPropEnabled, enabled ? 1 : 0);
}

// Only the group's name is recorded, so the parent is matched by that name.
void ParamDescriptor::setParent(const GroupParamDescriptor &group)
{
    props_.propSetString(kOfxParamPropParent, group.getName());
}

void ValueParamDescriptor::setAnimates(bool animates)
{
    props_.propSetInt(kOfxParamPropAnimates, animates ? 1 : 0);
}

void ValueParamDescriptor::setIsPersistant(bool persistant)
{
    props_.propSetInt(kOfxParamPropPersistant, persistant ? 1 : 0);
}

void ValueParamDescriptor::setEvaluateOnChange(bool evaluate)
{
    props_.propSetInt(kOfxParamPropEvaluateOnChange, evaluate ? 1 : 0);
}

void ValueParamDescriptor::setCanUndo(bool canUndo)
{
    props_.propSetInt(kOfxParamPropCanUndo, canUndo ? 1 : 0, false);
}

void ValueParamDescriptor::setCacheInvalidation(CacheInvalidationEnum invalidation)
{
    // The enum is converted to the host string first. An unlisted value is written as the
    // value-change mode.
    props_.propSetString(kOfxParamPropCacheInvalidation, cacheInvalidationString(invalidation));
}

void StringParamDescriptor::setDefault(const std::string &value)
{
    props_.propSetString(kOfxParamPropDefault, value);
}

void StringParamDescriptor::setStringType(StringTypeEnum type)
{
    props_.propSetString(kOfxParamPropStringMode, stringTypeString(type));
}

void StringParamDescriptor::setFilePathExists(bool exists)
{
    props_.propSetInt(kOfxParamPropStringFilePathExists, exists ? 1 : 0);
}

void IntParamDescriptor::setDefault(int value)
{
    props_.propSetInt(kOfxParamPropDefault, value);
}

void IntParamDescriptor::setRange(int min, int max)
{
    setNumberRange(props_, kOfxParamPropMin, kOfxParamPropMax, min, max);
}

void IntParamDescriptor::setDisplayRange(int min, int max)
{
    setNumberRange(props_, kOfxParamPropDisplayMin, kOfxParamPropDisplayMax, min, max);
}

void BaseDoubleParamDescriptor::setDoubleType(DoubleTypeEnum type)
{
    props_.propSetString(kOfxParamPropDoubleType, doubleTypeString(type));
}

// Any value other than eCoordinatesNormalised writes the canonical coordinate string.
void BaseDoubleParamDescriptor::setDefaultCoordinateSystem(DefaultCoordinateSystemEnum system)
{
    try {
        props_.propSetString(kOfxParamPropDefaultCoordinateSystem,
                             system == eCoordinatesNormalised ? kOfxParamCoordinatesNormalised
                                                              : kOfxParamCoordinatesCanonical);
    } catch (...) {
        // Hosts older than the property reject it; the default stays canonical there.
    }
}

void BaseDoubleParamDescriptor::setIncrement(double increment)
{
    props_.propSetDouble(kOfxParamPropIncrement, increment);
}

void BaseDoubleParamDescriptor::setDigits(int digits)
{
    props_.propSetInt(kOfxParamPropDigits, digits);
}

void DoubleParamDescriptor::setDefault(double value)
{
    props_.propSetDouble(kOfxParamPropDefault, value);
}

void DoubleParamDescriptor::setRange(double min, double max)
{
    setNumberRange(props_, kOfxParamPropMin, kOfxParamPropMax, min, max);
}

void DoubleParamDescriptor::setDisplayRange(double min, double max)
{
    setNumberRange(props_, kOfxParamPropDisplayMin, kOfxParamPropDisplayMax, min, max);
}

void Double2DParamDescriptor::setDefault(double x, double y)
{
    // Index 0 holds x and index 1 holds y. The range, display range and dimension label setters
    // use the same layout.
    props_.propSetDouble(kOfxParamPropDefault, x, 0);
    props_.propSetDouble(kOfxParamPropDefault, y, 1);
}

// Arguments pair up by axis: setRange(0, 0, 1920, 1080) gives min (0, 0) and max (1920, 1080).
void Double2DParamDescriptor::setRange(double minX, double minY, double maxX, double maxY)
{
    props_.propSetDouble(kOfxParamPropMin, minX, 0);
    props_.propSetDouble(kOfxParamPropMin, minY, 1);
    props_.propSetDouble(kOfxParamPropMax, maxX, 0);
    props_.propSetDouble(kOfxParamPropMax, maxY, 1);
}

void Double2DParamDescriptor::setDisplayRange(double minX, double minY, double maxX, double maxY)
{
    props_.propSetDouble(kOfxParamPropDisplayMin, minX, 0);
    props_.propSetDouble(kOfxParamPropDisplayMin, minY, 1);
    props_.propSetDouble(kOfxParamPropDisplayMax, maxX, 0);
    props_.propSetDouble(kOfxParamPropDisplayMax, maxY, 1);
}

void Double2DParamDescriptor::setDimensionLabels(const std::string &x, const std::string &y)
{
    props_.propSetString(kOfxParamPropDimensionLabel, x, 0);
    props_.propSetString(kOfxParamPropDimensionLabel, y, 1);
}

void RGBParamDescriptor::setDefault(double r, double g, double b)
{
    // Colour components go to indices 0 to 2 in r, g, b order. RGBA adds alpha at index 3.
    props_.propSetDouble(kOfxParamPropDefault, r, 0);
    props_.propSetDouble(kOfxParamPropDefault, g, 1);
    props_.propSetDouble(kOfxParamPropDefault, b, 2);
}

void RGBAParamDescriptor::setDefault(double r, double g, double b, double a)
{
    props_.propSetDouble(kOfxParamPropDefault, r, 0);
    props_.propSetDouble(kOfxParamPropDefault, g, 1);
    props_.propSetDouble(kOfxParamPropDefault, b, 2);
    props_.propSetDouble(kOfxParamPropDefault, a, 3);
}

void BooleanParamDescriptor::setDefault(bool value)
{
    props_.propSetInt(kOfxParamPropDefault, value ? 1 : 0);
}

void ChoiceParamDescriptor::setDefault(int value)
{
    props_.propSetInt(kOfxParamPropDefault, value);
}

// Appends an option at the next free index. A non-empty label also adds a line to the hint, and an
// order other than INT_MIN is stored at the same index.
void ChoiceParamDescriptor::appendOption(const std::string &option, const std::string &label,
                                         int order)
{
    // index is the current option count, so the option, and its order below, land in the same
    // slot.
    const int index = props_.propGetDimension(kOfxParamPropChoiceOption);
    props_.propSetString(kOfxParamPropChoiceOption, option, index);
    if (!label.empty()) {
        // The hint grows by one line per labelled option. With hint "a: Alpha", appending b with
        // label Beta gives "a: Alpha\nb: Beta".
        std::string hint = props_.propGetString(kOfxParamPropHint, false);
        if (!hint.empty())
            hint += '\n';
        hint += option + ": " + label;
        props_.propSetString(kOfxParamPropHint, hint, false);
    }
    // Orders are written at the option's own index, so options and orders stay aligned even when
    // some options pass INT_MIN.
    if (order != INT_MIN)
        props_.propSetInt(kOfxParamPropChoiceOrder, order, index, false);
}

int ChoiceParamDescriptor::getNOptions()
{
    return props_.propGetDimension(kOfxParamPropChoiceOption);
}

// Only the option property is reset. Hint lines added by appendOption and any stored choice orders
// stay as they were.
void ChoiceParamDescriptor::resetOptions()
{
    props_.propReset(kOfxParamPropChoiceOption);
}

void GroupParamDescriptor::setOpen(bool open)
{
    props_.propSetInt(kOfxParamPropGroupOpen, open ? 1 : 0, false);
}

// Appends the child's name, so a page lists its children in the order addChild was called.
void PageParamDescriptor::addChild(const ParamDescriptor &p)
{
    appendString(props_, kOfxParamPropPageChild, p.getName());
}

// Deletes every descriptor define created. Pointers returned by the define methods become invalid
// once the set is destroyed.
ParamSetDescriptor::~ParamSetDescriptor()
{
    for (auto &entry : definedParams_)
        delete entry.second;
}

// The handle is stored before its property set is fetched. If paramSetGetPropertySet fails, the
// handle is kept and the exception propagates.
void ParamSetDescriptor::setParamSetHandle(OfxParamSetHandle handle)
{
    paramSetHandle_ = handle;
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(Private::paramSuite().paramSetGetPropertySet(handle, &props));
    paramSetProps_.propSetHandle(props);
}

// Defines each name once per set: a repeat call with the same type returns the existing descriptor
// without asking the host again.
template <class D>
D *ParamSetDescriptor::define(const std::string &name, ParamTypeEnum type)
{
    const auto found = definedParams_.find(name);
    if (found != definedParams_.end()) {
        // A name reused with another type would otherwise hand the caller a null descriptor.
        if (found->second->getType() != type)
            throw Exception::TypeRequest("Defining a parameter with a name already used by "
                                         "another type");
        // The type check above makes this cast match the class that first created the entry.
        return static_cast<D *>(found->second);
    }
    OfxPropertySetHandle props = nullptr;
    // If the host refuses the definition this throws before anything is allocated, so the map
    // stays unchanged.
    throwSuiteStatusException(Private::paramSuite().paramDefine(
        paramSetHandle_, mapParamTypeEnumToString(type), name.c_str(), &props));
    // The map owns the descriptor, and the destructor deletes it; callers must not delete it
    // themselves.
    D *descriptor = new D(name, props);
    definedParams_[name] = descriptor;
    return descriptor;
}

// Each define method fixes the pair of descriptor class and type enum, so a name defined as an int
// and then requested as a double throws TypeRequest.
IntParamDescriptor *ParamSetDescriptor::defineIntParam(const std::string &name)
{
    return define<IntParamDescriptor>(name, eIntParam);
}

DoubleParamDescriptor *ParamSetDescriptor::defineDoubleParam(const std::string &name)
{
    return define<DoubleParamDescriptor>(name, eDoubleParam);
}

Double2DParamDescriptor *ParamSetDescriptor::defineDouble2DParam(const std::string &name)
{
    return define<Double2DParamDescriptor>(name, eDouble2DParam);
}

StringParamDescriptor *ParamSetDescriptor::defineStringParam(const std::string &name)
{
    return define<StringParamDescriptor>(name, eStringParam);
}

RGBParamDescriptor *ParamSetDescriptor::defineRGBParam(const std::string &name)
{
    return define<RGBParamDescriptor>(name, eRGBParam);
}

RGBAParamDescriptor *ParamSetDescriptor::defineRGBAParam(const std::string &name)
{
    return define<RGBAParamDescriptor>(name, eRGBAParam);
}

BooleanParamDescriptor *ParamSetDescriptor::defineBooleanParam(const std::string &name)
{
    return define<BooleanParamDescriptor>(name, eBooleanParam);
}

ChoiceParamDescriptor *ParamSetDescriptor::defineChoiceParam(const std::string &name)
{
    return define<ChoiceParamDescriptor>(name, eChoiceParam);
}

GroupParamDescriptor *ParamSetDescriptor::defineGroupParam(const std::string &name)
{
    return define<GroupParamDescriptor>(name, eGroupParam);
}

PageParamDescriptor *ParamSetDescriptor::definePageParam(const std::string &name)
{
    return define<PageParamDescriptor>(name, ePageParam);
}

// Appends the page's name to the set's page order, so pages are ordered by call order. Calling it
// twice for one page appends the name twice.
void ParamSetDescriptor::setPageParamOrder(PageParamDescriptor &page)
{
    appendString(paramSetProps_, kOfxPluginPropParamPageOrder, page.getName());
}

// Returns nullptr for a name never defined through this set.
ParamDescriptor *ParamSetDescriptor::getParamDescriptor(const std::string &name) const
{
    const auto found = definedParams_.find(name);
    return found == definedParams_.end() ? nullptr : found->second;
}

////////////////////////////////////////////////////////////////////////////// instances

Param::Param(const std::string &name, ParamTypeEnum type, OfxParamHandle handle)
    : name_(name), type_(type), handle_(handle)
{
    // Every parameter instance needs its host property set; a failing status throws, so the object
    // is never constructed without one.
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(Private::paramSuite().paramGetPropertySet(handle, &props));
    props_.propSetHandle(props);
}

void Param::setLabel(const std::string &label)
{
    props_.propSetString(kOfxPropLabel, label);
}

void Param::setLabels(const std::string &label, const std::string &shortLabel,
                      const std::string &longLabel)
{
    props_.propSetString(kOfxPropLabel, label);
    props_.propSetString(kOfxPropShortLabel, shortLabel, false);
    props_.propSetString(kOfxPropLongLabel, longLabel, false);
}

void Param::setIsSecret(bool secret)
{
    props_.propSetInt(kOfxParamPropSecret, secret ? 1 : 0);
}

void Param::setHint(const std::string &hint)
{
    props_.propSetString(kOfxParamPropHint, hint, false);
}

void Param::setEnabled(bool enabled)
{
    props_.propSetInt(kOfxParamPropEnabled, enabled ? 1 : 0);
}

void Param::setDataPtr(void *ptr)
{
    // Stores an arbitrary pointer on the host parameter, and getDataPtr reads it back.
    props_.propSetPointer(kOfxParamPropDataPtr, ptr);
}

std::string Param::getLabel() const
{
    return props_.propGetString(kOfxPropLabel);
}

bool Param::getIsSecret() const
{
    return props_.propGetInt(kOfxParamPropSecret) != 0;
}

bool Param::getIsEnable() const
{
    return props_.propGetInt(kOfxParamPropEnabled) != 0;
}

void *Param::getDataPtr() const
{
    return props_.propGetPointer(kOfxParamPropDataPtr);
}

std::string Param::getHint() const
{
    // Hint and script name are read with false, like the optional writes on the descriptor side.
    return props_.propGetString(kOfxParamPropHint, false);
}

std::string Param::getScriptName() const
{
    return props_.propGetString(kOfxParamPropScriptName, false);
}

namespace {

// Suite members that a version-1 host may leave null.
template <class Member>
Member requireMember(Member member)
{
    // Checked before the call, so a missing member throws kOfxStatErrUnsupported instead of being
    // called through a null pointer.
    if (!member)
        throw Exception::Suite(kOfxStatErrUnsupported);
    return member;
}

// A parameter's value through the variadic suite members: one argument per dimension, each of
// the type the host reads or writes for that parameter (int, double or a C string), so every
// parameter class makes its value calls the same way.
template <class... T>
void getHostValue(OfxParamHandle handle, T &...values)
{
    // Each reference becomes a pointer argument: IntParam passes one int *, Double2DParam two
    // double *, RGBAParam four, and StringParam a char ** that the host fills with a pointer to
    // its string.
    throwSuiteStatusException(Private::paramSuite().paramGetValue(handle, &values...));
}

template <class... T>
void getHostValueAtTime(OfxParamHandle handle, double time, T &...values)
{
    throwSuiteStatusException(
        Private::paramSuite().paramGetValueAtTime(handle, time, &values...));
}

template <class... T>
void setHostValue(OfxParamHandle handle, T... values)
{
    // Set calls pass values, not pointers, in dimension order; a string passes its const char *.
    throwSuiteStatusException(Private::paramSuite().paramSetValue(handle, values...));
}

template <class... T>
void setHostValueAtTime(OfxParamHandle handle, double time, T... values)
{
    // Only the set-at-time call goes through requireMember. The plain get, get-at-time and set
    // calls are made directly.
    throwSuiteStatusException(
        requireMember(Private::paramSuite().paramSetValueAtTime)(handle, time, values...));
}

}  // namespace

void ValueParam::setEvaluateOnChange(bool evaluate)
{
    props_.propSetInt(kOfxParamPropEvaluateOnChange, evaluate ? 1 : 0);
}

bool ValueParam::getIsAnimating() const
{
    return props_.propGetInt(kOfxParamPropIsAnimating) != 0;
}

bool ValueParam::getIsAutoKeying() const
{
    return props_.propGetInt(kOfxParamPropIsAutoKeying) != 0;
}

bool ValueParam::getIsPersistant() const
{
    return props_.propGetInt(kOfxParamPropPersistant) != 0;
}

bool ValueParam::getEvaluateOnChange() const
{
    return props_.propGetInt(kOfxParamPropEvaluateOnChange) != 0;
}

unsigned int ValueParam::getNumKeys()
{
    // keys stays 0 until the host writes it, and a failing status throws before it is returned.
    unsigned int keys = 0;
    throwSuiteStatusException(
        requireMember(Private::paramSuite().paramGetNumKeys)(handle_, &keys));
    return keys;
}

double ValueParam::getKeyTime(int nth)
{
    double time = 0;
    // nth is converted to unsigned int, so a negative index becomes a very large one and the host
    // should report a bad index.
    const OfxStatus status = requireMember(Private::paramSuite().paramGetKeyTime)(
        handle_, static_cast<unsigned int>(nth), &time);
    // A failed or bad-index status becomes std::out_of_range; any other non-OK status goes through
    // throwSuiteStatusException.
    if (status == kOfxStatFailed || status == kOfxStatErrBadIndex)
        throw std::out_of_range("ValueParam::getKeyTime: no such key");
    throwSuiteStatusException(status);
    return time;
}

int ValueParam::getKeyIndex(double time, KeySearchEnum searchDir)
{
    // Backwards maps to -1, forwards to 1, and any other value to 0.
    const int direction =
        searchDir == eKeySearchBackwards ? -1 : searchDir == eKeySearchForwards ? 1 : 0;
    int index = -1;
    const OfxStatus status =
        requireMember(Private::paramSuite().paramGetKeyIndex)(handle_, time, direction, &index);
    // Every non-OK status gives -1, so -1 covers both no matching key and a failing host call.
    return status == kOfxStatOK ? index : -1;
}

void ValueParam::deleteKeyAtTime(double time)
{
    requireMember(Private::paramSuite().paramDeleteKey)(handle_, time);
}

void ValueParam::deleteAllKeys()
{
    // Removes every key; a missing member or a failing status throws.
    throwSuiteStatusException(requireMember(Private::paramSuite().paramDeleteAllKeys)(handle_));
}

// IntParam
void IntParam::setDefault(int value)
{
    props_.propSetInt(kOfxParamPropDefault, value);
}

void IntParam::setRange(int min, int max)
{
    setNumberRange(props_, kOfxParamPropMin, kOfxParamPropMax, min, max);
}

void IntParam::setDisplayRange(int min, int max)
{
    setNumberRange(props_, kOfxParamPropDisplayMin, kOfxParamPropDisplayMax, min, max);
}

void IntParam::getDefault(int &value)
{
    value = props_.propGetInt(kOfxParamPropDefault);
}

// Both getDefault forms read the same property, once into a reference and once as a return value.
int IntParam::getDefault()
{
    return props_.propGetInt(kOfxParamPropDefault);
}

void IntParam::getRange(int &min, int &max)
{
    getNumberRange(props_, kOfxParamPropMin, kOfxParamPropMax, min, max);
}

void IntParam::getDisplayRange(int &min, int &max)
{
    getNumberRange(props_, kOfxParamPropDisplayMin, kOfxParamPropDisplayMax, min, max);
}

void IntParam::getValue(int &value)
{
    getHostValue(handle_, value);
}

int IntParam::getValue()
{
    // The value-returning forms start from 0 and call the reference form, so a host failure throws
    // instead of returning that 0.
    int value = 0;
    getValue(value);
    return value;
}

void IntParam::getValueAtTime(double time, int &value)
{
    getHostValueAtTime(handle_, time, value);
}

int IntParam::getValueAtTime(double time)
{
    int value = 0;
    getValueAtTime(time, value);
    return value;
}

void IntParam::setValue(int value)
{
    setHostValue(handle_, value);
}

void IntParam::setValueAtTime(double time, int value)
{
    setHostValueAtTime(handle_, time, value);
}

// BaseDoubleParam
void BaseDoubleParam::setIncrement(double increment)
{
    props_.propSetDouble(kOfxParamPropIncrement, increment);
}

void BaseDoubleParam::setDigits(int digits)
{
    props_.propSetInt(kOfxParamPropDigits, digits);
}

void BaseDoubleParam::getIncrement(double &increment)
{
    increment = props_.propGetDouble(kOfxParamPropIncrement);
}

void BaseDoubleParam::getDigits(int &digits)
{
    digits = props_.propGetInt(kOfxParamPropDigits);
}

void BaseDoubleParam::getDoubleType(DoubleTypeEnum &type)
{
    // The type string is read with false and then mapped by doubleTypeEnum, so a string it does
    // not recognise reads back as eDoubleTypePlain.
    type = doubleTypeEnum(props_.propGetString(kOfxParamPropDoubleType, false));
}

// DoubleParam
void DoubleParam::setDefault(double value)
{
    props_.propSetDouble(kOfxParamPropDefault, value);
}

void DoubleParam::setRange(double min, double max)
{
    setNumberRange(props_, kOfxParamPropMin, kOfxParamPropMax, min, max);
}

void DoubleParam::setDisplayRange(double min, double max)
{
    setNumberRange(props_, kOfxParamPropDisplayMin, kOfxParamPropDisplayMax, min, max);
}

void DoubleParam::getDefault(double &value)
{
    value = props_.propGetDouble(kOfxParamPropDefault);
}

double DoubleParam::getDefault()
{
    return props_.propGetDouble(kOfxParamPropDefault);
}

void DoubleParam::getRange(double &min, double &max)
{
    getNumberRange(props_, kOfxParamPropMin, kOfxParamPropMax, min, max);
}

void DoubleParam::getDisplayRange(double &min, double &max)
{
    getNumberRange(props_, kOfxParamPropDisplayMin, kOfxParamPropDisplayMax, min, max);
}

void DoubleParam::getValue(double &value)
{
    getHostValue(handle_, value);
}

double DoubleParam::getValue()
{
    double value = 0;
    getValue(value);
    return value;
}

void DoubleParam::getValueAtTime(double time, double &value)
{
    getHostValueAtTime(handle_, time, value);
}

double DoubleParam::getValueAtTime(double time)
{
    double value = 0;
    getValueAtTime(time, value);
    return value;
}

void DoubleParam::setValue(double value)
{
    setHostValue(handle_, value);
}

void DoubleParam::setValueAtTime(double time, double value)
{
    setHostValueAtTime(handle_, time, value);
}

void DoubleParam::differentiate(double time, double &value)
{
    // The derivative at time is written through the pointer; Double2DParam below passes two
    // pointers, one per axis.
    throwSuiteStatusException(
        requireMember(Private::paramSuite().paramGetDerivative)(handle_, time, &value));
}

double DoubleParam::differentiate(double time)
{
    double value = 0;
    differentiate(time, value);
    return value;
}

void DoubleParam::integrate(double time1, double time2, double &value)
{
    // The integral between time1 and time2 goes into value, and a failing status throws.
    throwSuiteStatusException(
        requireMember(Private::paramSuite().paramGetIntegral)(handle_, time1, time2, &value));
}

double DoubleParam::integrate(double time1, double time2)
{
    double value = 0;
    integrate(time1, time2, value);
    return value;
}

// Double2DParam
void Double2DParam::setDefault(double x, double y)
{
    props_.propSetDouble(kOfxParamPropDefault, x, 0);
    props_.propSetDouble(kOfxParamPropDefault, y, 1);
}

void Double2DParam::setRange(double minX, double minY, double maxX, double maxY)
{
    props_.propSetDouble(kOfxParamPropMin, minX, 0);
    props_.propSetDouble(kOfxParamPropMin, minY, 1);
    props_.propSetDouble(kOfxParamPropMax, maxX, 0);
    props_.propSetDouble(kOfxParamPropMax, maxY, 1);
}

void Double2DParam::setDisplayRange(double minX, double minY, double maxX, double maxY)
{
    props_.propSetDouble(kOfxParamPropDisplayMin, minX, 0);
    props_.propSetDouble(kOfxParamPropDisplayMin, minY, 1);
    props_.propSetDouble(kOfxParamPropDisplayMax, maxX, 0);
    props_.propSetDouble(kOfxParamPropDisplayMax, maxY, 1);
}

void Double2DParam::getDefault(double &x, double &y)
{
    // Reads index 0 into x and index 1 into y, mirroring setDefault.
    x = props_.propGetDouble(kOfxParamPropDefault, 0);
    y = props_.propGetDouble(kOfxParamPropDefault, 1);
}

void Double2DParam::getRange(double &minX, double &minY, double &maxX, double &maxY)
{
    minX = props_.propGetDouble(kOfxParamPropMin, 0);
    minY = props_.propGetDouble(kOfxParamPropMin, 1);
    maxX = props_.propGetDouble(kOfxParamPropMax, 0);
    maxY = props_.propGetDouble(kOfxParamPropMax, 1);
}

void Double2DParam::getDisplayRange(double &minX, double &minY, double &maxX, double &maxY)
{
    minX = props_.propGetDouble(kOfxParamPropDisplayMin, 0);
    minY = props_.propGetDouble(kOfxParamPropDisplayMin, 1);
    maxX = props_.propGetDouble(kOfxParamPropDisplayMax, 0);
    maxY = props_.propGetDouble(kOfxParamPropDisplayMax, 1);
}

void Double2DParam::getValue(double &x, double &y)
{
    getHostValue(handle_, x, y);
}

OfxPointD Double2DParam::getValue()
{
    // Both fields start at 0, and the reference form fills them from the host in x, y order.
    OfxPointD value{0, 0};
    getValue(value.x, value.y);
    return value;
}

void Double2DParam::getValueAtTime(double time, double &x, double &y)
{
    getHostValueAtTime(handle_, time, x, y);
}

OfxPointD Double2DParam::getValueAtTime(double time)
{
    OfxPointD value{0, 0};
    getValueAtTime(time, value.x, value.y);
    return value;
}

void Double2DParam::setValue(double x, double y)
{
    setHostValue(handle_, x, y);
}

void Double2DParam::setValueAtTime(double time, double x, double y)
{
    setHostValueAtTime(handle_, time, x, y);
}

void Double2DParam::differentiate(double time, double &x, double &y)
{
    throwSuiteStatusException(
        requireMember(Private::paramSuite().paramGetDerivative)(handle_, time, &x, &y));
}

void Double2DParam::integrate(double time1, double time2, double &x, double &y)
{
    throwSuiteStatusException(
        requireMember(Private::paramSuite().paramGetIntegral)(handle_, time1, time2, &x, &y));
}

// RGBParam
void RGBParam::setDefault(double r, double g, double b)
{
    props_.propSetDouble(kOfxParamPropDefault, r, 0);
    props_.propSetDouble(kOfxParamPropDefault, g, 1);
    props_.propSetDouble(kOfxParamPropDefault, b, 2);
}

void RGBParam::getDefault(double &r, double &g, double &b)
{
    r = props_.propGetDouble(kOfxParamPropDefault, 0);
    g = props_.propGetDouble(kOfxParamPropDefault, 1);
    b = props_.propGetDouble(kOfxParamPropDefault, 2);
}

void RGBParam::getValue(double &r, double &g, double &b)
{
    // Three double pointers in r, g, b order; RGBAParam below adds alpha as a fourth.
    getHostValue(handle_, r, g, b);
}

void RGBParam::getValueAtTime(double time, double &r, double &g, double &b)
{
    getHostValueAtTime(handle_, time, r, g, b);
}

void RGBParam::setValue(double r, double g, double b)
{
    setHostValue(handle_, r, g, b);
}

void RGBParam::setValueAtTime(double time, double r, double g, double b)
{
    setHostValueAtTime(handle_, time, r, g, b);
}

// RGBAParam
void RGBAParam::setDefault(double r, double g, double b, double a)
{
    props_.propSetDouble(kOfxParamPropDefault, r, 0);
    props_.propSetDouble(kOfxParamPropDefault, g, 1);
    props_.propSetDouble(kOfxParamPropDefault, b, 2);
    props_.propSetDouble(kOfxParamPropDefault, a, 3);
}

void RGBAParam::getDefault(double &r, double &g, double &b, double &a)
{
    r = props_.propGetDouble(kOfxParamPropDefault, 0);
    g = props_.propGetDouble(kOfxParamPropDefault, 1);
    b = props_.propGetDouble(kOfxParamPropDefault, 2);
    a = props_.propGetDouble(kOfxParamPropDefault, 3);
}

void RGBAParam::getValue(double &r, double &g, double &b, double &a)
{
    getHostValue(handle_, r, g, b, a);
}

void RGBAParam::getValueAtTime(double time, double &r, double &g, double &b, double &a)
{
    getHostValueAtTime(handle_, time, r, g, b, a);
}

void RGBAParam::setValue(double r, double g, double b, double a)
{
    setHostValue(handle_, r, g, b, a);
}

void RGBAParam::setValueAtTime(double time, double r, double g, double b, double a)
{
    setHostValueAtTime(handle_, time, r, g, b, a);
}

// BooleanParam: the host value is an int, non-zero meaning true.
void BooleanParam::setDefault(bool value)
{
    props_.propSetInt(kOfxParamPropDefault, value ? 1 : 0);
}

void BooleanParam::getDefault(bool &value)
{
    value = props_.propGetInt(kOfxParamPropDefault) != 0;
}

bool BooleanParam::getDefault()
{
    return props_.propGetInt(kOfxParamPropDefault) != 0;
}

void BooleanParam::getValue(bool &value)
{
    // The host writes an int, and any non-zero value becomes true.
    int v = 0;
    getHostValue(handle_, v);
    value = v != 0;
}

bool BooleanParam::getValue()
{
    bool value = false;
    getValue(value);
    return value;
}

void BooleanParam::getValueAtTime(double time, bool &value)
{
    int v = 0;
    getHostValueAtTime(handle_, time, v);
    value = v != 0;
}

bool BooleanParam::getValueAtTime(double time)
{
    bool value = false;
    getValueAtTime(time, value);
    return value;
}

void BooleanParam::setValue(bool value)
{
    // true is sent as 1 and false as 0, the same encoding as the default.
    setHostValue(handle_, value ? 1 : 0);
}

void BooleanParam::setValueAtTime(double time, bool value)
{
    setHostValueAtTime(handle_, time, value ? 1 : 0);
}

// ChoiceParam
void ChoiceParam::setDefault(int value)
{
    props_.propSetInt(kOfxParamPropDefault, value);
}

void ChoiceParam::getDefault(int &value)
{
    value = props_.propGetInt(kOfxParamPropDefault);
}

int ChoiceParam::getNOptions()
{
    return props_.propGetDimension(kOfxParamPropChoiceOption);
}

void ChoiceParam::getOption(int ix, std::string &option)
{
    // ix selects the option by index; 0 is the first option.
    option = props_.propGetString(kOfxParamPropChoiceOption, ix);
}

void ChoiceParam::setOption(int ix, const std::string &option)
{
    props_.propSetString(kOfxParamPropChoiceOption, option, ix);
}

void ChoiceParam::appendOption(const std::string &option)
{
    // Unlike the descriptor's appendOption, this writes only the option string, with no hint line
    // or order.
    appendString(props_, kOfxParamPropChoiceOption, option);
}

void ChoiceParam::resetOptions()
{
    props_.propReset(kOfxParamPropChoiceOption);
}

void ChoiceParam::getValue(int &value)
{
    getHostValue(handle_, value);
}

void ChoiceParam::getValueAtTime(double time, int &value)
{
    getHostValueAtTime(handle_, time, value);
}

void ChoiceParam::setValue(int value)
{
    setHostValue(handle_, value);
}

void ChoiceParam::setValueAtTime(double time, int value)
{
    setHostValueAtTime(handle_, time, value);
}

// StringParam: host strings are copied at once.
void StringParam::setDefault(const std::string &value)
{
    props_.propSetString(kOfxParamPropDefault, value);
}

void StringParam::getDefault(std::string &value)
{
    value = props_.propGetString(kOfxParamPropDefault);
}

void StringParam::getValue(std::string &value)
{
    char *s = nullptr;
    getHostValue(handle_, s);
    // The host's string is copied at once, and a null pointer becomes an empty string.
    value = s ? s : "";
}

void StringParam::getValueAtTime(double time, std::string &value)
{
    char *s = nullptr;
    getHostValueAtTime(handle_, time, s);
    value = s ? s : "";
}

void StringParam::setValue(const std::string &value)
{
    // The c_str pointer is only valid during the call, which is all the host needs for it.
    setHostValue(handle_, value.c_str());
}

void StringParam::setValueAtTime(double time, const std::string &value)
{
    setHostValueAtTime(handle_, time, value.c_str());
}

bool GroupParam::getIsOpen()
{
    // Read with false; a value of 0 reads as closed.
    return props_.propGetInt(kOfxParamPropGroupOpen, false) != 0;
}

////////////////////////////////////////////////////////////////////////////// ParamSet

ParamSet::~ParamSet()
{
    // Deletes every parameter fetch created. Returned pointers become invalid once the set is
    // destroyed.
    for (auto &entry : fetchedParams_)
        delete entry.second;
}

void ParamSet::setParamSetHandle(OfxParamSetHandle handle)
{
    // Only stores the handle; unlike the descriptor set, no property set is fetched.
    paramSetHandle_ = handle;
}

// Caches one object per name. fetchedParams_ is changed inside this const method, so it must be
// declared mutable.
template <class P>
P *ParamSet::fetch(const std::string &name, ParamTypeEnum type) const
{
    const auto found = fetchedParams_.find(name);
    if (found != fetchedParams_.end()) {
        // A cached entry of another type throws instead of being cast to the wrong class.
        if (found->second->getType() != type)
            throw Exception::TypeRequest("Fetching param and attempting to return the wrong type");
        return static_cast<P *>(found->second);
    }
    OfxParamHandle handle = nullptr;
    OfxPropertySetHandle propHandle = nullptr;
    throwSuiteStatusException(
        Private::paramSuite().paramGetHandle(paramSetHandle_, name.c_str(), &handle, &propHandle));
    const PropertySet props(propHandle);
    // The host's own type string must match the requested type. On a mismatch it throws before any
    // object is created or cached.
    if (props.propGetString(kOfxParamPropType) != mapParamTypeEnumToString(type))
        throw Exception::TypeRequest("Parameter exists but is of the wrong type");
    // The new object is owned by the map, and later fetches of the same name return this pointer.
    P *param = new P(name, handle);
    fetchedParams_[name] = param;
    return param;
}

IntParam *ParamSet::fetchIntParam(const std::string &name) const
{
    // Each fetch method fixes its class and type enum, so every caller gets a type-checked
    // pointer.
    return fetch<IntParam>(name, eIntParam);
}

DoubleParam *ParamSet::fetchDoubleParam(const std::string &name) const
{
    return fetch<DoubleParam>(name, eDoubleParam);
}

Double2DParam *ParamSet::fetchDouble2DParam(const std::string &name) const
{
    return fetch<Double2DParam>(name, eDouble2DParam);
}

StringParam *ParamSet::fetchStringParam(const std::string &name) const
{
    return fetch<StringParam>(name, eStringParam);
}

RGBParam *ParamSet::fetchRGBParam(const std::string &name) const
{
    return fetch<RGBParam>(name, eRGBParam);
}

RGBAParam *ParamSet::fetchRGBAParam(const std::string &name) const
{
    return fetch<RGBAParam>(name, eRGBAParam);
}

BooleanParam *ParamSet::fetchBooleanParam(const std::string &name) const
{
    return fetch<BooleanParam>(name, eBooleanParam);
}

ChoiceParam *ParamSet::fetchChoiceParam(const std::string &name) const
{
    return fetch<ChoiceParam>(name, eChoiceParam);
}

GroupParam *ParamSet::fetchGroupParam(const std::string &name) const
{
    return fetch<GroupParam>(name, eGroupParam);
}

PageParam *ParamSet::fetchPageParam(const std::string &name) const
{
    return fetch<PageParam>(name, ePageParam);
}

bool ParamSet::paramExists(const std::string &name) const
{
    OfxParamHandle handle = nullptr;
    // The property handle argument is null because only the status matters. Any non-OK status, not
    // just an unknown name, yields false.
    return Private::paramSuite().paramGetHandle(paramSetHandle_, name.c_str(), &handle,
                                                nullptr) == kOfxStatOK;
}

void ParamSet::beginEditBlock(const std::string &label)
{
    // Begins a group of changes under label, and endEditBlock below closes it. Neither returns the
    // host's status to the caller.
    Private::paramSuite().paramEditBegin(paramSetHandle_, label.c_str());
}

void ParamSet::endEditBlock()
{
    Private::paramSuite().paramEditEnd(paramSetHandle_);
}

}  // namespace OFX

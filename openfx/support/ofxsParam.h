/*
 * Declares the typed wrappers an effect uses for its parameters in two phases. While describing,
 * ParamSetDescriptor's define calls create one ParamDescriptor subclass per name, and its setters
 * configure that descriptor. For an instance, ParamSet's fetch calls wrap a host parameter handle
 * in the matching Param subclass, whose getters and setters read and write values and keys. Each
 * side keeps its objects in a name-keyed map filled by one private template, and stores each
 * object's ParamTypeEnum so a later request for the same name can be checked. Each side is bound
 * to its host parameter set through a protected setParamSetHandle, so only a derived class can
 * bind it.
 */
#ifndef QUORVANE_OFXS_PARAM_H
#define QUORVANE_OFXS_PARAM_H
// Parameters of the OFX:: support layer: descriptors (describe-in-context, defined through
// ParamSetDescriptor) and instances (fetched through ParamSet, the base of ImageEffect).
//
// Both sides cache their objects per name and own them; a name reused with another type throws
// Exception::TypeRequest. Value calls go through the host's variadic parameter-suite members with
// default-promoted argument types (booleans travel as int, choices as a 0-based int index).

#include <climits>
#include <map>
#include <string>

#include "ofxParam.h"
#include "ofxsCore.h"

namespace OFX {

// The tag stored in every descriptor and instance and passed to the define and fetch templates
// alongside the class; a cached object whose tag differs from the requested one is what makes a
// reused name throw.
enum ParamTypeEnum {
    eDummyParam,
    eStringParam,
    eIntParam,
    eInt2DParam,
    eInt3DParam,
    eDoubleParam,
    eDouble2DParam,
    eDouble3DParam,
    eRGBParam,
    eRGBAParam,
    eBooleanParam,
    eChoiceParam,
    eStrChoiceParam,
    eCustomParam,
    eGroupParam,
    ePageParam,
    ePushButtonParam,
    eParametricParam
};

// Argument of ValueParamDescriptor::setCacheInvalidation.
enum CacheInvalidationEnum {
    eCacheInvalidateValueChange,
    eCacheInvalidateValueChangeToEnd,
    eCacheInvalidateValueAll
};

// Direction argument of ValueParam::getKeyIndex.
enum KeySearchEnum { eKeySearchBackwards, eKeySearchNear, eKeySearchForwards };

// Argument of StringParamDescriptor::setStringType.
enum StringTypeEnum {
    eStringTypeSingleLine,
    eStringTypeMultiLine,
    eStringTypeFilePath,
    eStringTypeDirectoryPath,
    eStringTypeLabel,
    eStringTypeRichTextFormat
};

// Written by BaseDoubleParamDescriptor::setDoubleType and read back by
// BaseDoubleParam::getDoubleType; the one- and two-dimensional double classes share it because
// both derive from those bases.
enum DoubleTypeEnum {
    eDoubleTypePlain,
    eDoubleTypeAngle,
    eDoubleTypeScale,
    eDoubleTypeTime,
    eDoubleTypeAbsoluteTime,
    eDoubleTypeX,
    eDoubleTypeXAbsolute,
    eDoubleTypeY,
    eDoubleTypeYAbsolute,
    eDoubleTypeXY,
    eDoubleTypeXYAbsolute,
    eDoubleTypeNormalisedX,
    eDoubleTypeNormalisedY,
    eDoubleTypeNormalisedXAbsolute,
    eDoubleTypeNormalisedYAbsolute,
    eDoubleTypeNormalisedXY,
    eDoubleTypeNormalisedXYAbsolute
};

// Argument of BaseDoubleParamDescriptor::setDefaultCoordinateSystem; BaseDoubleParam has no getter
// for it.
enum DefaultCoordinateSystemEnum { eCoordinatesCanonical, eCoordinatesNormalised };

// Type string of a parameter type ("OfxParamTypeDouble" ...); "" for eDummyParam.
const char *mapParamTypeEnumToString(ParamTypeEnum type);

////////////////////////////////////////////////////////////////////////////// descriptors

class GroupParamDescriptor;

// Base of every descriptor: the name and type are fixed at construction and props_ wraps the
// host's descriptor property handle, which getPropertySet exposes for properties that have no
// setter here. Copying is deleted because the owning ParamSetDescriptor hands out raw pointers to
// the one cached object per name.
class ParamDescriptor {
public:
    // props may be null, as DummyParamDescriptor passes nullptr.
    ParamDescriptor(const std::string &name, ParamTypeEnum type, OfxPropertySetHandle props);
    virtual ~ParamDescriptor() = default;
    ParamDescriptor(const ParamDescriptor &) = delete;
    ParamDescriptor &operator=(const ParamDescriptor &) = delete;

    const std::string &getName() const { return name_; }
    ParamTypeEnum getType() const { return type_; }
    PropertySet &getPropertySet() { return props_; }

    void setLabel(const std::string &label);
    void setLabels(const std::string &label, const std::string &shortLabel,
                   const std::string &longLabel);
    void setHint(const std::string &hint);              // no throw
    void setScriptName(const std::string &name);        // no throw
    void setIsSecret(bool secret);
    void setEnabled(bool enabled);
    void setParent(const GroupParamDescriptor &group);

protected:
    // The key under which the owning set caches this object.
    std::string name_;
    ParamTypeEnum type_;
    PropertySet props_;
};

// A name-only descriptor for the page layout markers.
class DummyParamDescriptor : public ParamDescriptor {
public:
    // Built without a property handle, so it never comes from a ParamSetDescriptor define call;
    // addChild uses only its name.
    explicit DummyParamDescriptor(const std::string &name)
        : ParamDescriptor(name, eDummyParam, nullptr)
    {
    }
};

// Intermediate base for descriptors that carry a value; group and page descriptors derive straight
// from ParamDescriptor and so have none of these setters.
class ValueParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
    void setAnimates(bool animates);
    void setIsPersistant(bool persistant);
    void setEvaluateOnChange(bool evaluate);
    void setCanUndo(bool canUndo);  // no throw
    void setCacheInvalidation(CacheInvalidationEnum invalidation);
};

class StringParamDescriptor : public ValueParamDescriptor {
public:
    StringParamDescriptor(const std::string &name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eStringParam, props)
    {
    }
    void setDefault(const std::string &value);
    void setStringType(StringTypeEnum type);
    void setFilePathExists(bool exists);
};

// setRange and setDisplayRange both take the minimum first and the maximum second.
class IntParamDescriptor : public ValueParamDescriptor {
public:
    IntParamDescriptor(const std::string &name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eIntParam, props)
    {
    }
    void setDefault(int value);
    void setRange(int min, int max);
    void setDisplayRange(int min, int max);
};

// Shared base of the one- and two-dimensional double descriptors, so type, increment and digits
// are set the same way for both; RGB and RGBA descriptors derive from ValueParamDescriptor instead
// and have none of these.
class BaseDoubleParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDoubleType(DoubleTypeEnum type);
    void setDefaultCoordinateSystem(DefaultCoordinateSystemEnum system);  // swallows errors
    void setIncrement(double increment);
    void setDigits(int digits);
};

class DoubleParamDescriptor : public BaseDoubleParamDescriptor {
public:
    DoubleParamDescriptor(const std::string &name, OfxPropertySetHandle props)
        : BaseDoubleParamDescriptor(name, eDoubleParam, props)
    {
    }
    void setDefault(double value);
    void setRange(double min, double max);
    void setDisplayRange(double min, double max);
};

class Double2DParamDescriptor : public BaseDoubleParamDescriptor {
public:
    Double2DParamDescriptor(const std::string &name, OfxPropertySetHandle props)
        : BaseDoubleParamDescriptor(name, eDouble2DParam, props)
    {
    }
    void setDefault(double x, double y);
    // Both minima first, then both maxima.
    void setRange(double minX, double minY, double maxX, double maxY);
    // Same argument order as setRange: setDisplayRange(0, 0, 1920, 1080) gives x in 0..1920 and y
    // in 0..1080.
    void setDisplayRange(double minX, double minY, double maxX, double maxY);
    // Labels in x, y order, matching the order of setDefault and the value calls.
    void setDimensionLabels(const std::string &x, const std::string &y);
};

class RGBParamDescriptor : public ValueParamDescriptor {
public:
    RGBParamDescriptor(const std::string &name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eRGBParam, props)
    {
    }
    void setDefault(double r, double g, double b);
};

class RGBAParamDescriptor : public ValueParamDescriptor {
public:
    RGBAParamDescriptor(const std::string &name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eRGBAParam, props)
    {
    }
    // Components in r, g, b, a order, the alpha last, as in RGBAParam's calls.
    void setDefault(double r, double g, double b, double a);
};

class BooleanParamDescriptor : public ValueParamDescriptor {
public:
    BooleanParamDescriptor(const std::string &name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eBooleanParam, props)
    {
    }
    void setDefault(bool value);
};

// Options are indexed from 0 in the order they are appended: on a descriptor with no options yet,
// appending "A", "B" and "C" writes them at 0, 1 and 2, so setDefault(2) picks "C".
// appendOption("fast", "Quick preview") also adds the line "fast: Quick preview" to the hint.
class ChoiceParamDescriptor : public ValueParamDescriptor {
public:
    ChoiceParamDescriptor(const std::string &name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eChoiceParam, props)
    {
    }
    void setDefault(int value);  // 0-based option
    // Writes the option at index = current option count. A non-empty label is appended to the
    // hint as an "option: label" line; an order other than INT_MIN is written (no throw).
    void appendOption(const std::string &option, const std::string &label = "",
                      int order = INT_MIN);
    // Also the index the next appendOption call writes to.
    int getNOptions();
    void resetOptions();
};

// Holds no value, so it derives straight from ParamDescriptor; other descriptors are placed under
// it through ParamDescriptor::setParent.
class GroupParamDescriptor : public ParamDescriptor {
public:
    GroupParamDescriptor(const std::string &name, OfxPropertySetHandle props)
        : ParamDescriptor(name, eGroupParam, props)
    {
    }
    void setOpen(bool open);  // no throw
};

// The children list follows the order of the addChild calls; the page itself enters the set's page
// order only through ParamSetDescriptor::setPageParamOrder.
class PageParamDescriptor : public ParamDescriptor {
public:
    PageParamDescriptor(const std::string &name, OfxPropertySetHandle props)
        : ParamDescriptor(name, ePageParam, props)
    {
    }
    // Appends p's name to the page's children; gSkipRow / gSkipColumn append the markers.
    void addChild(const ParamDescriptor &p);

    // Static, so shared by every page; passing one to addChild appends its marker name in place of
    // a parameter's.
    static DummyParamDescriptor gSkipRow;     // "OfxParamPageSkipRow"
    static DummyParamDescriptor gSkipColumn;  // "OfxParamPageSkipColumn"
};

// Owns every descriptor its define calls create, so the returned pointers stay valid only as long
// as this object.
class ParamSetDescriptor {
public:
    ParamSetDescriptor() = default;
    virtual ~ParamSetDescriptor();
    ParamSetDescriptor(const ParamSetDescriptor &) = delete;
    ParamSetDescriptor &operator=(const ParamSetDescriptor &) = delete;

    // The same name with the same type returns the same object; with another type throws
    // Exception::TypeRequest; a host refusal throws its status.
    IntParamDescriptor *defineIntParam(const std::string &name);
    DoubleParamDescriptor *defineDoubleParam(const std::string &name);
    Double2DParamDescriptor *defineDouble2DParam(const std::string &name);
    StringParamDescriptor *defineStringParam(const std::string &name);
    RGBParamDescriptor *defineRGBParam(const std::string &name);
    RGBAParamDescriptor *defineRGBAParam(const std::string &name);
    BooleanParamDescriptor *defineBooleanParam(const std::string &name);
    ChoiceParamDescriptor *defineChoiceParam(const std::string &name);
    GroupParamDescriptor *defineGroupParam(const std::string &name);
    PageParamDescriptor *definePageParam(const std::string &name);

    // Appends the page's name to the parameter set's page order.
    void setPageParamOrder(PageParamDescriptor &page);

    ParamDescriptor *getParamDescriptor(const std::string &name) const;
    OfxParamSetHandle getParamSetHandle() { return paramSetHandle_; }

protected:
    // Until a derived class calls this, paramSetHandle_ is null.
    void setParamSetHandle(OfxParamSetHandle handle);

private:
    // The common body of every define member: D is the descriptor class to create and type the tag
    // compared with any entry already cached under the name.
    template <class D>
    D *define(const std::string &name, ParamTypeEnum type);

    OfxParamSetHandle paramSetHandle_ = nullptr;
    // Property set of the parameter set as a whole, apart from each descriptor's own props_.
    PropertySet paramSetProps_;
    // One entry per name whatever its type, which is why a second definition with another type
    // cannot be added and throws instead.
    std::map<std::string, ParamDescriptor *> definedParams_;
};

////////////////////////////////////////////////////////////////////////////// instances

class GroupParam;

// Instance-side base: wraps the host handle of one parameter together with its name and type, all
// fixed at construction. Copying is deleted because ParamSet caches one object per name and hands
// out raw pointers to it.
class Param {
public:
    Param(const std::string &name, ParamTypeEnum type, OfxParamHandle handle);
    virtual ~Param() = default;
    Param(const Param &) = delete;
    Param &operator=(const Param &) = delete;

    const std::string &getName() const { return name_; }
    ParamTypeEnum getType() const { return type_; }
    OfxParamHandle getHandle() const { return handle_; }
    PropertySet &getProperties() { return props_; }

    void setLabel(const std::string &label);
    void setLabels(const std::string &label, const std::string &shortLabel,
                   const std::string &longLabel);
    void setIsSecret(bool secret);
    void setHint(const std::string &hint);  // no throw
    void setEnabled(bool enabled);          // throws on failure
    void setDataPtr(void *ptr);

    std::string getLabel() const;
    bool getIsSecret() const;
    bool getIsEnable() const;
    void *getDataPtr() const;
    std::string getHint() const;
    std::string getScriptName() const;

protected:
    std::string name_;
    ParamTypeEnum type_;
    OfxParamHandle handle_;
    PropertySet props_;
};

// Holds the animation and keyframe calls shared by every valued parameter; group and page
// instances derive from Param directly and have none of them.
class ValueParam : public Param {
public:
    using Param::Param;
    void setEvaluateOnChange(bool evaluate);
    bool getIsAnimating() const;
    bool getIsAutoKeying() const;
    bool getIsPersistant() const;
    bool getEvaluateOnChange() const;
    unsigned int getNumKeys();
    double getKeyTime(int nth);  // no such key -> std::out_of_range
    int getKeyIndex(double time, KeySearchEnum searchDir);  // -1 when none
    void deleteKeyAtTime(double time);                      // failure ignored
    void deleteAllKeys();
};

// Most getters come in two forms, one filling an out-parameter and one returning the value for use
// in expressions.
class IntParam : public ValueParam {
public:
    IntParam(const std::string &name, OfxParamHandle handle)
        : ValueParam(name, eIntParam, handle)
    {
    }
    void setDefault(int value);
    void setRange(int min, int max);
    void setDisplayRange(int min, int max);
    void getDefault(int &value);
    int getDefault();
    void getRange(int &min, int &max);
    void getDisplayRange(int &min, int &max);

    void getValue(int &value);
    int getValue();
    void getValueAtTime(double time, int &value);
    int getValueAtTime(double time);
    void setValue(int value);
    void setValueAtTime(double time, int value);
};

// Shared base of DoubleParam and Double2DParam; RGB and RGBA instances derive from ValueParam and
// have no increment, digits or double type.
class BaseDoubleParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void setIncrement(double increment);
    void setDigits(int digits);
    void getIncrement(double &increment);
    void getDigits(int &digits);
    void getDoubleType(DoubleTypeEnum &type);
};

class DoubleParam : public BaseDoubleParam {
public:
    DoubleParam(const std::string &name, OfxParamHandle handle)
        : BaseDoubleParam(name, eDoubleParam, handle)
    {
    }
    void setDefault(double value);
    void setRange(double min, double max);
    void setDisplayRange(double min, double max);
    void getDefault(double &value);
    double getDefault();
    void getRange(double &min, double &max);
    void getDisplayRange(double &min, double &max);

    void getValue(double &value);
    double getValue();
    void getValueAtTime(double time, double &value);
    double getValueAtTime(double time);
    void setValue(double value);
    void setValueAtTime(double time, double value);
    void differentiate(double time, double &value);
    double differentiate(double time);
    void integrate(double time1, double time2, double &value);
    double integrate(double time1, double time2);
};

class Double2DParam : public BaseDoubleParam {
public:
    Double2DParam(const std::string &name, OfxParamHandle handle)
        : BaseDoubleParam(name, eDouble2DParam, handle)
    {
    }
    void setDefault(double x, double y);
    void setRange(double minX, double minY, double maxX, double maxY);
    void setDisplayRange(double minX, double minY, double maxX, double maxY);
    void getDefault(double &x, double &y);
    void getRange(double &minX, double &minY, double &maxX, double &maxY);
    void getDisplayRange(double &minX, double &minY, double &maxX, double &maxY);

    void getValue(double &x, double &y);
    // Returns in an OfxPointD the same x and y that the out-parameter form fills.
    OfxPointD getValue();
    void getValueAtTime(double time, double &x, double &y);
    OfxPointD getValueAtTime(double time);
    void setValue(double x, double y);
    // Forwards to the two-double overload, so both forms behave identically.
    void setValue(const OfxPointD &value) { setValue(value.x, value.y); }
    void setValueAtTime(double time, double x, double y);
    void differentiate(double time, double &x, double &y);
    void integrate(double time1, double time2, double &x, double &y);
};

class RGBParam : public ValueParam {
public:
    RGBParam(const std::string &name, OfxParamHandle handle)
        : ValueParam(name, eRGBParam, handle)
    {
    }
    void setDefault(double r, double g, double b);
    void getDefault(double &r, double &g, double &b);
    void getValue(double &r, double &g, double &b);
    void getValueAtTime(double time, double &r, double &g, double &b);
    void setValue(double r, double g, double b);
    void setValueAtTime(double time, double r, double g, double b);
};

class RGBAParam : public ValueParam {
public:
    RGBAParam(const std::string &name, OfxParamHandle handle)
        : ValueParam(name, eRGBAParam, handle)
    {
    }
    void setDefault(double r, double g, double b, double a);
    void getDefault(double &r, double &g, double &b, double &a);
    void getValue(double &r, double &g, double &b, double &a);
    void getValueAtTime(double time, double &r, double &g, double &b, double &a);
    void setValue(double r, double g, double b, double a);
    void setValueAtTime(double time, double r, double g, double b, double a);
};

class BooleanParam : public ValueParam {
public:
    BooleanParam(const std::string &name, OfxParamHandle handle)
        : ValueParam(name, eBooleanParam, handle)
    {
    }
    void setDefault(bool value);
    void getDefault(bool &value);
    bool getDefault();
    void getValue(bool &value);
    bool getValue();
    void getValueAtTime(double time, bool &value);
    bool getValueAtTime(double time);
    void setValue(bool value);
    void setValueAtTime(double time, bool value);
};

// Values are option indices, not option text; pass the index from getValue to getOption to get the
// chosen option's string.
class ChoiceParam : public ValueParam {
public:
    ChoiceParam(const std::string &name, OfxParamHandle handle)
        : ValueParam(name, eChoiceParam, handle)
    {
    }
    void setDefault(int value);
    void getDefault(int &value);
    int getNOptions();
    void getOption(int ix, std::string &option);
    void setOption(int ix, const std::string &option);
    // Unlike the descriptor's appendOption, takes no label or order.
    void appendOption(const std::string &option);
    void resetOptions();

    // 0-based option index.
    void getValue(int &value);
    void getValueAtTime(double time, int &value);
    void setValue(int value);
    void setValueAtTime(double time, int value);
};

// Values pass as std::string and only through out-parameters; there is no returning getter.
class StringParam : public ValueParam {
public:
    StringParam(const std::string &name, OfxParamHandle handle)
        : ValueParam(name, eStringParam, handle)
    {
    }
    void setDefault(const std::string &value);
    void getDefault(std::string &value);
    void getValue(std::string &value);
    void getValueAtTime(double time, std::string &value);
    void setValue(const std::string &value);
    void setValueAtTime(double time, const std::string &value);
};

// Instance counterpart of GroupParamDescriptor; holds no value, so it derives from Param.
class GroupParam : public Param {
public:
    GroupParam(const std::string &name, OfxParamHandle handle)
        : Param(name, eGroupParam, handle)
    {
    }
    bool getIsOpen();
};

class PageParam : public Param {
public:
    PageParam(const std::string &name, OfxParamHandle handle) : Param(name, ePageParam, handle)
    {
    }
};

// Owns every Param its fetch calls create, so the returned pointers stay valid only as long as
// this object.
class ParamSet {
public:
    ParamSet() = default;
    virtual ~ParamSet();
    ParamSet(const ParamSet &) = delete;
    ParamSet &operator=(const ParamSet &) = delete;

    // Cached per name: the same name and type gives the same object; another type throws
    // Exception::TypeRequest; an unknown name throws the host's status.
    IntParam *fetchIntParam(const std::string &name) const;
    DoubleParam *fetchDoubleParam(const std::string &name) const;
    Double2DParam *fetchDouble2DParam(const std::string &name) const;
    StringParam *fetchStringParam(const std::string &name) const;
    RGBParam *fetchRGBParam(const std::string &name) const;
    RGBAParam *fetchRGBAParam(const std::string &name) const;
    BooleanParam *fetchBooleanParam(const std::string &name) const;
    ChoiceParam *fetchChoiceParam(const std::string &name) const;
    GroupParam *fetchGroupParam(const std::string &name) const;
    PageParam *fetchPageParam(const std::string &name) const;

    // Lets a caller test a name before fetching it, avoiding the throw that a fetch of an unknown
    // name raises.
    bool paramExists(const std::string &name) const;
    // Call endEditBlock after the edits that beginEditBlock opens; since both ignore the host's
    // status, neither reports whether a block was actually opened or closed.
    void beginEditBlock(const std::string &label);  // status ignored
    void endEditBlock();                            // status ignored
    OfxParamSetHandle getParamSetHandle() const { return paramSetHandle_; }

protected:
    // Until a derived class calls this, paramSetHandle_ is null.
    void setParamSetHandle(OfxParamSetHandle handle);

private:
    // The common body of every fetch member: P is the instance class to create and type the tag
    // compared with any entry already cached under the name.
    template <class P>
    P *fetch(const std::string &name, ParamTypeEnum type) const;

    OfxParamSetHandle paramSetHandle_ = nullptr;
    // Mutable so that the const fetch members can fill the cache.
    mutable std::map<std::string, Param *> fetchedParams_;
};

}  // namespace OFX

#endif

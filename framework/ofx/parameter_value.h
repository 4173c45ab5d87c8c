#pragma once
// Parameter value objects: how effects read and switch their parameters.
//
// One value object per parameter, held by value in the effect's parameter class and listed in its
// ParameterList in the order the host shows them. Each embeds its definition (`def`, assigned by
// the effect's constructor) and, once OFXHost::bind_parameters has run, points at the host
// parameter or clip of the definition's name and at the instance (`host`).
//
// Unbound objects (the temporary parameter object that describe builds, excluded definitions)
// answer with fixed defaults and never touch a host: 0, 0.0, false, choice 1, alpha 1.0; colour
// and point outputs are left as the caller set them; set_enabled does nothing.
//
// Choices are 1-based here and in every effect: the host's 0-based option index is converted only
// in xChoice::get_value (index + 1) and in the describe walk (default - 1).
//
// Points are stored by the host normalised to the project (as project_geometry reads it,
// lenient_reads.h). xPoint2d::get_value turns them into the pixel frame shared by every image of
// a render (see image_descriptor.h): x is a host pixel column, y a row counted down from the top
// of the source image, so that an effect's centre is where the handle is drawn for any source
// bounds and render scale.
//
// xLayer::is_connected reads a clip the host does not say is connected as not connected.
//
// Threads: get_value runs on the render thread, set_enabled in the change actions; the host
// pointers are written only while the instance is created, before any other action.

#include "framework/image_descriptor.h"
#include "framework/ofx/parameter_ofx.h"
#include "framework/parameter_def.h"

namespace OFX {
class DoubleParam;
class IntParam;
class ChoiceParam;
class BooleanParam;
class RGBParam;
class RGBAParam;
class Double2DParam;
class Clip;
}  // namespace OFX

// Root of the value objects; the element type of ParameterList.
class xParameterBase {
public:
    virtual void update() = 0;
    // Whether the host lets the user edit the parameter.
    virtual void set_enabled(bool on) = 0;
    virtual const xParameterDef& definition() const = 0;

protected:
    // Value objects are members of their parameter class and never deleted through the base.
    ~xParameterBase() = default;
};

// One base per definition type, holding the definition by value.
#define QV_PARAMETER_TYPE_BASE(Base, Def)                                      \
    class Base : public xParameterBase {                                       \
    public:                                                                    \
        Def def;                                                               \
        const xParameterDef& definition() const override { return def; }      \
                                                                               \
    protected:                                                                 \
        ~Base() = default;                                                     \
    }

QV_PARAMETER_TYPE_BASE(xFloatBase, xFloatDef);
QV_PARAMETER_TYPE_BASE(xAngleBase, xAngleDef);
QV_PARAMETER_TYPE_BASE(xChoiceBase, xChoiceDef);
QV_PARAMETER_TYPE_BASE(xCheckboxBase, xCheckboxDef);
QV_PARAMETER_TYPE_BASE(xIntSliderBase, xIntSliderDef);
QV_PARAMETER_TYPE_BASE(xRGBABase, xRGBADef);
QV_PARAMETER_TYPE_BASE(xPoint2dBase, xPoint2dDef);
QV_PARAMETER_TYPE_BASE(xLayerBase, xLayerDef);
QV_PARAMETER_TYPE_BASE(xGroupBase, xGroupDef);
QV_PARAMETER_TYPE_BASE(xGroupEndBase, xGroupEndDef);

#undef QV_PARAMETER_TYPE_BASE

// A double parameter, read and switched the same way whatever its definition type. The members
// are defined in parameter_value.cpp, where OFX::DoubleParam is complete, for the two bases below.
template <class Base>
class xDoubleValue : public Base, public xParameterBaseOFX {
public:
    void update() override {}
    void set_enabled(bool on) override;
    double get_value() const;
    double get_value_at_time(double time) const;
    void set_value(double value);
    void set_range(double min, double max);
    void set_display_range(double min, double max);
    void set_digits(int digits);

    OFX::DoubleParam* param = nullptr;

protected:
    ~xDoubleValue() = default;
};

// A double parameter.
class xFloat final : public xDoubleValue<xFloatBase> {};

// A double parameter of the angle type: values in degrees.
class xAngle final : public xDoubleValue<xAngleBase> {};

class xIntSlider final : public xIntSliderBase, public xParameterBaseOFX {
public:
    void update() override {}
    void set_enabled(bool on) override;
    int get_value() const;
    int get_value_at_time(double time) const;
    void set_value(int value);
    void set_display_range(int min, int max);
    void set_range(int min, int max);

    OFX::IntParam* param = nullptr;
};

// A choice read as 1 for the first option.
class xChoice final : public xChoiceBase, public xParameterBaseOFX {
public:
    void update() override {}
    void set_enabled(bool on) override;
    int get_value() const;  // host index + 1; 1 when unbound
    int get_value_at_time(double time) const;
    // Hands `index` to the host unchanged, as its 0-based option index.
    void set_value(int index);

    OFX::ChoiceParam* param = nullptr;
};

class xCheckbox final : public xCheckboxBase, public xParameterBaseOFX {
public:
    void update() override {}
    void set_enabled(bool on) override;
    bool get_value() const;
    bool get_value_at_time(double time) const;
    void set_value(bool value);

    OFX::BooleanParam* param = nullptr;
};

// A colour: an RGB host parameter when def.alpha_id is negative, else an RGBA one.
class xRGBA final : public xRGBABase, public xParameterBaseOFX {
public:
    void update() override {}
    void set_enabled(bool on) override;
    void set_value(double r, double g, double b, double a);
    // Red, green and blue (0..1 nominal); untouched when unbound.
    void get_value(double& r, double& g, double& b) const;
    void get_value_at_time(double time, double& r, double& g, double& b) const;
    // Alpha of an RGBA parameter; 1.0 for an RGB parameter or when unbound.
    double get_alpha() const;
    double get_alpha_at_time(double time) const;

    OFX::RGBParam* rgb_param = nullptr;
    OFX::RGBAParam* rgba_param = nullptr;
};

// A point stored normalised to the project, read in pixels of the render frame.
class xPoint2d final : public xPoint2dBase, public xParameterBaseOFX {
public:
    void update() override {}
    void set_enabled(bool on) override;
    // The point in the render frame at the host's current time: x the host pixel column, y the
    // row counted down from the top of the source image (the frame of ImageDescriptor::y).
    // Without a source image the normalised value is written unconverted; untouched when unbound.
    void get_value(double& x, double& y) const;
    // The same with the parameter read at `time` (the source image stays the current one).
    void get_value_at_time(double time, double& x, double& y) const;
    // Writes (x, y) in the host's normalised units, as they are.
    void set_value(double x, double y);

    OFX::Double2DParam* param = nullptr;

private:
    void to_frame(double& x, double& y) const;
};

// An optional input clip. Its image reaches the render entry through the layer map, so
// get_image only answers the default (invalid) descriptor.
class xLayer final : public xLayerBase, public xParameterBaseOFX {
public:
    void update() override {}
    void set_enabled(bool) override {}
    ImageDescriptor get_image() const { return {}; }
    ImageDescriptor get_image_at_time(double) const { return {}; }
    void set_value() {}
    bool is_connected() const;  // false when unbound

    OFX::Clip* clip = nullptr;
};

// Group markers: open and close a group of parameters; nothing to read or switch.
class xGroup final : public xGroupBase, public xParameterBaseOFX {
public:
    void update() override {}
    void set_enabled(bool) override {}
};

class xGroupEnd final : public xGroupEndBase, public xParameterBaseOFX {
public:
    void update() override {}
    void set_enabled(bool) override {}
};

// Gives `value` its definition and appends it to `list`: the step a parameter class's
// constructor takes for each entry, in list order.
template <class Value, class Def>
void define_parameter(ParameterList& list, Value& value, const Def& def)
{
    value.def = def;
    list.push_back(&value);
}

// The same for a choice, whose options follow the definition in the order the host shows them.
void define_choice(ParameterList& list, xChoice& choice, const xChoiceDef& def,
                   const std::vector<std::string>& options);

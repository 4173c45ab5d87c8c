#include "framework/ofx/parameter_value.h"

#include <memory>

#include "framework/ofx/lenient_reads.h"
#include "framework/ofx/ofx_host.h"
#include "ofxsImageEffect.h"

namespace {

template <class Param>
void enable(Param* param, bool on)
{
    if (param)
        param->setEnabled(on);
}

}  // namespace

// xFloat and xAngle: one double parameter each.

template <class Base>
void xDoubleValue<Base>::set_enabled(bool on)
{
    enable(param, on);
}
template <class Base>
double xDoubleValue<Base>::get_value() const
{
    return param ? param->getValue() : 0.0;
}
template <class Base>
double xDoubleValue<Base>::get_value_at_time(double time) const
{
    return param ? param->getValueAtTime(time) : 0.0;
}
template <class Base>
void xDoubleValue<Base>::set_value(double value)
{
    if (param)
        param->setValue(value);
}
template <class Base>
void xDoubleValue<Base>::set_range(double min, double max)
{
    if (param)
        param->setRange(min, max);
}
template <class Base>
void xDoubleValue<Base>::set_display_range(double min, double max)
{
    if (param)
        param->setDisplayRange(min, max);
}
template <class Base>
void xDoubleValue<Base>::set_digits(int digits)
{
    if (param)
        param->setDigits(digits);
}

template class xDoubleValue<xFloatBase>;
template class xDoubleValue<xAngleBase>;

// xIntSlider

void xIntSlider::set_enabled(bool on) { enable(param, on); }
int xIntSlider::get_value() const { return param ? param->getValue() : 0; }
int xIntSlider::get_value_at_time(double time) const
{
    return param ? param->getValueAtTime(time) : 0;
}
void xIntSlider::set_value(int value)
{
    if (param)
        param->setValue(value);
}
void xIntSlider::set_display_range(int min, int max)
{
    if (param)
        param->setDisplayRange(min, max);
}
void xIntSlider::set_range(int min, int max)
{
    if (param)
        param->setRange(min, max);
}

// xChoice: the host counts options from 0, effects from 1.

void xChoice::set_enabled(bool on) { enable(param, on); }
int xChoice::get_value() const
{
    if (!param)
        return 1;
    int index = 0;
    param->getValue(index);
    return index + 1;
}
int xChoice::get_value_at_time(double time) const
{
    if (!param)
        return 1;
    int index = 0;
    param->getValueAtTime(time, index);
    return index + 1;
}
void xChoice::set_value(int index)
{
    if (param)
        param->setValue(index);
}

// xCheckbox

void xCheckbox::set_enabled(bool on) { enable(param, on); }
bool xCheckbox::get_value() const { return param ? param->getValue() : false; }
bool xCheckbox::get_value_at_time(double time) const
{
    if (!param)
        return false;
    bool value = false;
    param->getValueAtTime(time, value);
    return value;
}
void xCheckbox::set_value(bool value)
{
    if (param)
        param->setValue(value);
}

// xRGBA: whichever of the two host parameters was bound.

void xRGBA::set_enabled(bool on)
{
    enable(rgb_param, on);
    enable(rgba_param, on);
}
void xRGBA::set_value(double r, double g, double b, double a)
{
    if (rgb_param)
        rgb_param->setValue(r, g, b);
    if (rgba_param)
        rgba_param->setValue(r, g, b, a);
}
void xRGBA::get_value(double& r, double& g, double& b) const
{
    if (rgb_param) {
        rgb_param->getValue(r, g, b);
    } else if (rgba_param) {
        double a = 1.0;
        rgba_param->getValue(r, g, b, a);
    }
}
void xRGBA::get_value_at_time(double time, double& r, double& g, double& b) const
{
    if (rgb_param) {
        rgb_param->getValueAtTime(time, r, g, b);
    } else if (rgba_param) {
        double a = 1.0;
        rgba_param->getValueAtTime(time, r, g, b, a);
    }
}
double xRGBA::get_alpha() const
{
    if (!rgba_param)
        return 1.0;
    double r = 0.0, g = 0.0, b = 0.0, a = 1.0;
    rgba_param->getValue(r, g, b, a);
    return a;
}
double xRGBA::get_alpha_at_time(double time) const
{
    if (!rgba_param)
        return 1.0;
    double r = 0.0, g = 0.0, b = 0.0, a = 1.0;
    rgba_param->getValueAtTime(time, r, g, b, a);
    return a;
}

// xPoint2d

void xPoint2d::set_enabled(bool on) { enable(param, on); }

void xPoint2d::get_value(double& x, double& y) const
{
    if (!param)
        return;
    param->getValue(x, y);
    to_frame(x, y);
}

void xPoint2d::get_value_at_time(double time, double& x, double& y) const
{
    if (!param)
        return;
    param->getValueAtTime(time, x, y);
    to_frame(x, y);
}

void xPoint2d::set_value(double x, double y)
{
    if (param)
        param->setValue(x, y);
}

// From the normalised project position to the render frame of the source image at the host's
// current time. Canonical coordinates become pixels by the image's render scale (and the project
// pixel aspect in x, the field factor in y). Host pixel rows run upwards from the bottom of the
// pixel coordinate system, while the frame's rows run down from the top of the source: a host
// pixel row p lies at frame row H - p, H the source's height. The frame's origin is the source's
// top row counted from its bottom bound, so the bottom bound is part of the conversion: a source
// whose bounds start at row B > 0 has its top row at frame row -B (its descriptor's y), and the
// point lands where the passes, which subtract the source's y, look for it. The project is read
// against the source image, whose bounds show whether the host states its regions in pixels of
// the scaled frame (lenient_reads.h).
void xPoint2d::to_frame(double& x, double& y) const
{
    if (!host)
        return;
    OFX::Clip* source = host->fetchClip(host->source_clip_name());
    const std::unique_ptr<OFX::Image> image(source->fetchImage(host->time()));
    if (!image)
        return;

    OfxPointD scale = image->getRenderScale();
    if (host_is(fusion_host_name)) {
        // This host reports the reciprocal of the render scale.
        scale.x = scale.x != 0.0 ? 1.0 / scale.x : scale.x;
        scale.y = scale.y != 0.0 ? 1.0 / scale.y : scale.y;
    }
    const OfxRectI bounds = image->getBounds();
    // The image tells in what units the host states the project's stand-in, its region.
    const ProjectGeometry project = project_geometry(
        *host, host->time(), RenderedSource{bounds, scale, image->getPixelAspectRatio()});
    const double canonical_x = x * project.size.x + project.offset.x;
    const double canonical_y = y * project.size.y + project.offset.y;

    const OFX::FieldEnum field = image->getField();
    const double field_factor =
        (field == OFX::eFieldLower || field == OFX::eFieldUpper) ? 0.5 : 1.0;

    const double height = static_cast<double>(bounds.y2) - static_cast<double>(bounds.y1);
    x = scale.x * canonical_x / project.pixel_aspect;
    y = height - field_factor * (scale.y * canonical_y);
}

// xLayer

bool xLayer::is_connected() const { return clip ? optional_clip_connected(*clip) : false; }

void define_choice(ParameterList& list, xChoice& choice, const xChoiceDef& def,
                   const std::vector<std::string>& options)
{
    choice.def = def;
    choice.def.options = options;
    list.push_back(&choice);
}

/*
 * Constructors of the parameter definition records. Each one passes label, name and id to the
 * base, which picks the host name. It then copies the remaining arguments into fields, mapping the
 * argument order (display range, then hard range) onto the field names.
 */
#include "framework/parameter_def.h"

xParameterDef::xParameterDef(const std::string& label_text, const std::string& name_text,
                             int id_number)
    : name(name_text.empty() ? label_text : name_text), label(label_text), id(id_number)
{
}

// Virtual, so a derived record can be destroyed through a base pointer.
xParameterDef::~xParameterDef() = default;

// display_low and display_high fill display_min and display_max, and low and high fill the hard
// min and max. Nothing checks that the default lies within either range.
xFloatDef::xFloatDef(const std::string& label_text, const std::string& name_text, int id_number,
                     double default_number, double display_low, double display_high,
                     double low, double high, int digit_count)
    : xParameterDef(label_text, name_text, id_number), digits(digit_count),
      default_value(default_number), min(low), max(high), display_min(display_low),
      display_max(display_high)
{
}

xAngleDef::xAngleDef(const std::string& label_text, const std::string& name_text, int id_number,
                     double default_number, double display_low, double display_high,
                     double low, double high, int digit_count)
    : xParameterDef(label_text, name_text, id_number), digits(digit_count),
      default_value(default_number), min(low), max(high), display_min(display_low),
      display_max(display_high)
{
}

// Same order as the double slider, but without a digit count.
xIntSliderDef::xIntSliderDef(const std::string& label_text, const std::string& name_text,
                             int id_number, int default_number, int display_low,
                             int display_high, int low, int high)
    : xParameterDef(label_text, name_text, id_number), default_value(default_number), min(low),
      max(high), display_min(display_low), display_max(display_high)
{
}

// options start empty and are appended by the caller, for example by define_choice.
xChoiceDef::xChoiceDef(const std::string& label_text, const std::string& name_text,
                       int id_number, int default_choice)
    : xParameterDef(label_text, name_text, id_number), default_index(default_choice)
{
}

xCheckboxDef::xCheckboxDef(const std::string& label_text, const std::string& name_text,
                           int id_number, bool default_state)
    : xParameterDef(label_text, name_text, id_number), default_value(default_state)
{
}

// The alpha arguments come last. A negative alpha_number leaves the colour without alpha.
xRGBADef::xRGBADef(const std::string& label_text, const std::string& name_text, int id_number,
                   double red, double green, double blue, const std::string& alpha_text,
                   int alpha_number, double alpha)
    : xParameterDef(label_text, name_text, id_number), r(red), g(green), b(blue), a(alpha),
      alpha_label(alpha_text), alpha_id(alpha_number)
{
}

xPoint2dDef::xPoint2dDef(const std::string& label_text, const std::string& name_text,
                         int id_number, double x_default, double y_default, bool flag)
    : xParameterDef(label_text, name_text, id_number), x(x_default), y(y_default),
      point_flag(flag)
{
}

xLayerDef::xLayerDef(const std::string& label_text, const std::string& name_text, int id_number,
                     bool temporal, bool mask)
    : xParameterDef(label_text, name_text, id_number), temporal_access(temporal), is_mask(mask)
{
}

xGroupDef::xGroupDef(const std::string& label_text, const std::string& name_text, int id_number)
    : xParameterDef(label_text, name_text, id_number)
{
}

xGroupEndDef::xGroupEndDef(const std::string& label_text, const std::string& name_text,
                           int id_number)
    : xParameterDef(label_text, name_text, id_number)
{
}

// Parameter values typed on qvhost's command line (`--set NAME=VALUE`), turned into the values
// the test host sets, by the parameter's type:
//
//   integer, double          a number (integers must be whole)
//   double2d, integer2d      x,y        (3d: x,y,z)
//   rgb / rgba               r,g,b / r,g,b[,a] (alpha defaults to 1)
//   boolean                  true or false (also 1/0, yes/no, on/off)
//   choice                   option text (exact, then ignoring case) or 1-based index
//   string                   the text as given
//
// A value beyond the parameter's hard range is clamped to it, as a host's slider would, with a
// warning; groups, pages and buttons take no value.
#pragma once

#include <string>

#include "host/testhost/effect_instance.h"
#include "host/testhost/plugin_description.h"

namespace qvhost {

// Returns false with `error` set when the text does not fit the parameter's type.
bool parse_param_value(const testhost::ParamDescription& param, const std::string& text,
                       testhost::ParamValue& value, std::string& warning, std::string& error);

}  // namespace qvhost

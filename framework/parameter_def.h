#pragma once
// Parameter definitions: the static description of one effect parameter (its host name and
// label, type, default, ranges, options and initial flags). Every parameter value object embeds
// one by value; the effect's parameter list fills it by assigning a temporary built with the
// entry's values, then appends a choice's options and sets is_switch where needed.
//
// Two readers use them: the describe step turns each into a host parameter, group, page entry or
// input clip, and the binding fetches each value object's host object by `name`. The records
// carry no behaviour beyond construction and copying; they are polymorphic only so the describe
// step can tell their type (dynamic_cast).
//
// Rules every constructor keeps:
// - `name` is the name argument, or the label argument when the name is empty. It is the key
//   under which hosts store values in projects, so it is used exactly as given.
// - The slider types take the display range BEFORE the hard range among their arguments, while
//   the fields list the hard range first. Nothing clamps a default into either range.
// - Choice defaults count from 1; `options` starts empty and is appended to afterwards.
// - Fields marked "kept" are carried along for the effect lists and never sent to the host.

#include <cfloat>
#include <climits>
#include <string>
#include <vector>

class xParameterDef {
public:
    explicit xParameterDef(const std::string& label = {}, const std::string& name = {},
                           int id = 0);
    virtual ~xParameterDef();
    xParameterDef(const xParameterDef&) = default;
    xParameterDef& operator=(const xParameterDef&) = default;

    std::string name;
    std::string label;
    int id = 0;              // kept: the number the effect lists give each entry
    bool animates = true;
    bool is_switch = false;  // kept: marks parameters that switch others on and off
    std::string hint;        // tooltip; sent only when not empty
    bool excluded = false;   // skipped by describing and binding; the value object stays unbound
    bool spare_flag = true;  // kept
    bool enabled = true;
};

// A double slider. Argument order: default, display range, hard range, digits.
class xFloatDef : public xParameterDef {
public:
    explicit xFloatDef(const std::string& label = {}, const std::string& name = {}, int id = 0,
                       double default_value = 0.0, double display_min = -DBL_MAX,
                       double display_max = DBL_MAX, double min = -DBL_MAX,
                       double max = DBL_MAX, int digits = 2);

    int digits = 2;  // kept: decimals the effect lists give (2 or 3)
    double default_value = 0.0;
    double min = -DBL_MAX;
    double max = DBL_MAX;
    double display_min = -DBL_MAX;
    double display_max = DBL_MAX;
    bool spare_flag_1 = false;  // kept
    bool spare_flag_2 = false;  // kept
};

// An angle in degrees; the slider shows 0..360 unless told otherwise.
class xAngleDef : public xParameterDef {
public:
    explicit xAngleDef(const std::string& label = {}, const std::string& name = {}, int id = 0,
                       double default_value = 0.0, double display_min = 0.0,
                       double display_max = 360.0, double min = -DBL_MAX,
                       double max = DBL_MAX, int digits = 2);

    int digits = 2;  // kept
    double default_value = 0.0;
    double min = -DBL_MAX;
    double max = DBL_MAX;
    double display_min = 0.0;
    double display_max = 360.0;
};

// An integer slider. Argument order: default, display range, hard range.
class xIntSliderDef : public xParameterDef {
public:
    explicit xIntSliderDef(const std::string& label = {}, const std::string& name = {},
                           int id = 0, int default_value = 0, int display_min = INT_MIN,
                           int display_max = INT_MAX, int min = INT_MIN, int max = INT_MAX);

    int default_value = 0;
    int min = INT_MIN;
    int max = INT_MAX;
    int display_min = INT_MIN;
    int display_max = INT_MAX;
};

// A choice; options are appended after construction in the order the host shows them.
class xChoiceDef : public xParameterDef {
public:
    explicit xChoiceDef(const std::string& label = {}, const std::string& name = {}, int id = 0,
                        int default_index = 1);

    std::vector<std::string> options;
    int default_index = 1;  // 1 is the first option
};

class xCheckboxDef : public xParameterDef {
public:
    explicit xCheckboxDef(const std::string& label = {}, const std::string& name = {},
                          int id = 0, bool default_value = false);

    bool default_value = false;
};

// A colour: an RGB parameter while alpha_id is negative, an RGBA parameter (with alpha default
// `a`) when it is 0 or more. alpha_label is kept and never sent.
class xRGBADef : public xParameterDef {
public:
    explicit xRGBADef(const std::string& label = {}, const std::string& name = {}, int id = 0,
                      double r = 0.0, double g = 0.0, double b = 0.0,
                      const std::string& alpha_label = {}, int alpha_id = -1, double a = 0.0);

    bool has_alpha() const { return alpha_id >= 0; }

    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 0.0;
    std::string alpha_label;
    int alpha_id = -1;
};

// A point, normalised to the project: (0.5, 0.5) is its centre.
class xPoint2dDef : public xParameterDef {
public:
    explicit xPoint2dDef(const std::string& label = {}, const std::string& name = {}, int id = 0,
                         double x = 0.5, double y = 0.5, bool point_flag = false);

    double x = 0.5;
    double y = 0.5;
    bool point_flag = false;  // kept
};

// An optional extra input clip named `name`.
class xLayerDef : public xParameterDef {
public:
    explicit xLayerDef(const std::string& label = {}, const std::string& name = {}, int id = 0,
                       bool temporal_access = false, bool is_mask = false);

    bool temporal_access = false;
    bool is_mask = false;
};

// Opens a group: label is the text shown ("-> Selection..."), name the key ("selection group").
class xGroupDef : public xParameterDef {
public:
    explicit xGroupDef(const std::string& label = {}, const std::string& name = {}, int id = 0);
};

// Closes the innermost open group; never reaches the host.
class xGroupEndDef : public xParameterDef {
public:
    explicit xGroupEndDef(const std::string& label = {}, const std::string& name = {},
                          int id = 0);
};

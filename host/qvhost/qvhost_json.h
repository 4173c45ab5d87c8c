// JSON output of qvhost: a small writer, and the description of a plug-in as
// `qvhost describe` prints it.
//
// Numbers print in the shortest form that reads back to the same double; integral values
// print without a fraction; NaN and infinities print as null (JSON has no such numbers).
#pragma once

#include <string>
#include <vector>

#include "host/testhost/plugin_description.h"

namespace qvhost {

class JsonWriter {
public:
    void begin_object();
    void end_object();
    // A compact array prints on one line (for short lists of numbers or names).
    void begin_array(bool compact = false);
    void end_array();
    void key(const std::string& name);
    void value(const std::string& text);
    void value(const char* text);
    void value(double number);
    void value(int number) { value(static_cast<double>(number)); }
    void value(bool flag);
    void null();
    const std::string& text() const { return text_; }

private:
    struct Level {
        bool array;
        bool compact;
        bool empty;
    };
    void before_value();
    void newline();

    std::string text_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

std::string json_escape(const std::string& text);

// What qvhost knows beyond the plug-in's own description.
struct DescribeContext {
    std::string binary_path;
    std::string bundle_path;
    std::string host_name;
};

// The whole `describe` document: identity, contexts, depths, flags, overlay, clips, pages and
// every parameter of `context`.
std::string describe_json(const testhost::EffectDescription& effect,
                          const testhost::ContextDescription& context,
                          const DescribeContext& where);

// "OfxParamTypeDouble2D" -> "double2d": the short type names used in the JSON.
std::string short_param_type(const std::string& ofx_type);

}  // namespace qvhost

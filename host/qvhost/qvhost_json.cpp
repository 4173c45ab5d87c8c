/*
 * Builds the JSON text that describes one effect in one of its contexts. JsonWriter appends to a
 * single string, keeping a stack of open arrays and objects (each one compact or not, empty or
 * not) and a flag set after a key, so that before_value can decide whether a comma, a newline and
 * an indent come first. describe_json walks the effect, its flags, clips, pages and parameters in
 * a fixed order, and the helpers choose how each parameter's default and ranges print from its
 * type. Each begin must be matched by its end, and each key must be followed by exactly one value
 * or container.
 */
#include "host/qvhost/qvhost_json.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "ofxParam.h"

namespace qvhost {

std::string json_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;  // UTF-8 bytes pass through unchanged
            }
        }
    }
    return out;
}

// Indents by two spaces for each open level. The end methods pop their level before calling this,
// so a closing bracket lines up with the line of its opener.
void JsonWriter::newline()
{
    text_ += '\n';
    text_.append(levels_.size() * 2, ' ');
}

// A value that follows a key stays on the key's line with no separator, and a top-level value gets
// none either. In a compact array, entries are separated by ", " on one line. Elsewhere each entry
// after the first gets a comma, and every entry starts on a new indented line.
void JsonWriter::before_value()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty())
        return;
    Level& level = levels_.back();
    if (!level.empty)
        text_ += level.compact ? ", " : ",";
    if (!level.compact)
        newline();
    level.empty = false;
}

void JsonWriter::begin_object()
{
    before_value();
    text_ += '{';
    levels_.push_back({false, false, true});
}

void JsonWriter::end_object()
{
    // Reads the empty flag before popping the level. An object with no members prints as {} with
    // no line break inside, and closing the outermost object ends the text with a newline.
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty)
        newline();
    text_ += '}';
    if (levels_.empty())
        text_ += '\n';
}

void JsonWriter::begin_array(bool compact)
{
    before_value();
    text_ += '[';
    levels_.push_back({true, compact, true});
}

void JsonWriter::end_array()
{
    // A compact array closes on the same line, as in ["a", "b"]. Unlike end_object, this never
    // adds a trailing newline, even at the top level.
    const Level level = levels_.back();
    levels_.pop_back();
    if (!level.empty && !level.compact)
        newline();
    text_ += ']';
}

void JsonWriter::key(const std::string& name)
{
    before_value();
    // Writes the escaped name, a quote, a colon and a space, then sets after_key_ so the value
    // that follows skips the separator.
    text_ += '"' + json_escape(name) + "\": ";
    after_key_ = true;
}

void JsonWriter::value(const std::string& text)
{
    before_value();
    text_ += '"' + json_escape(text) + '"';
}

// A null pointer is written as an empty string.
void JsonWriter::value(const char* text) { value(std::string(text ? text : "")); }

void JsonWriter::value(double number)
{
    before_value();
    // NaN and the infinities have no JSON form, so they are written as null.
    if (!std::isfinite(number)) {
        text_ += "null";
        return;
    }
    char buffer[64];
    // Whole numbers within the exactly representable range print as integers.
    if (number == std::floor(number) && std::fabs(number) < 9007199254740992.0) {
        std::snprintf(buffer, sizeof buffer, "%.0f", number);
        text_ += buffer;
        return;
    }
    // Any other value gets its shortest round-trip form, so 0.1 prints as 0.1.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    text_.append(buffer, result.ptr);
}

void JsonWriter::value(bool flag)
{
    before_value();
    text_ += flag ? "true" : "false";
}

void JsonWriter::null()
{
    before_value();
    text_ += "null";
}

// Strips the leading prefix when present, then lowercases the rest. For example,
// "OfxParamTypeDouble2D" becomes "double2d", and a type without the prefix is only lowercased.
std::string short_param_type(const std::string& ofx_type)
{
    static const std::string prefix = "OfxParamType";
    std::string name = ofx_type.compare(0, prefix.size(), prefix) == 0
                           ? ofx_type.substr(prefix.size())
                           : ofx_type;
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

namespace {

void write_names(JsonWriter& json, const std::vector<std::string>& names)
{
    // The names are written as a compact array on one line; no names give [].
    json.begin_array(true);
    for (const std::string& name : names)
        json.value(name);
    json.end_array();
}

// One number for one-dimensional types, an array for more, null when there is none.
void write_numbers(JsonWriter& json, const std::vector<double>& numbers)
{
    if (numbers.empty()) {
        json.null();
    } else if (numbers.size() == 1) {
        json.value(numbers[0]);
    } else {
        json.begin_array(true);
        for (double n : numbers)
            json.value(n);
        json.end_array();
    }
}

// String and string-choice parameters show their text default. A boolean is true for any nonzero
// first number and null when it has none. Every other type falls through to write_numbers.
void write_default(JsonWriter& json, const testhost::ParamDescription& param)
{
    if (param.type == kOfxParamTypeString || param.type == kOfxParamTypeStrChoice) {
        json.value(param.default_text);
    } else if (param.type == kOfxParamTypeBoolean) {
        if (param.default_numbers.empty())
            json.null();
        else
            json.value(param.default_numbers[0] != 0.0);
    } else if (param.type == kOfxParamTypeChoice) {
        // Choices show their default as the option text, as `render --set` takes it.
        const double index = param.default_numbers.empty() ? -1 : param.default_numbers[0];
        if (index >= 0 && index < static_cast<double>(param.options.size()))
            json.value(param.options[static_cast<std::size_t>(index)]);
        else
            json.null();
    } else {
        write_numbers(json, param.default_numbers);
    }
}

void write_param(JsonWriter& json, const testhost::ParamDescription& param)
{
    json.begin_object();
    json.key("type");
    json.value(short_param_type(param.type));
    json.key("name");
    json.value(param.name);
    json.key("label");
    json.value(param.label);
    json.key("hint");
    json.value(param.hint);
    json.key("default");
    // The default is null whenever has_value reports no value, whatever the type.
    if (param.has_value())
        write_default(json, param);
    else
        json.null();
    if (param.type == kOfxParamTypeChoice) {
        // 1-based, as `render --set NAME=INDEX` counts.
        json.key("default_index");
        // The stored index is 0-based, so a stored 0 prints as 1.
        if (param.default_numbers.empty())
            json.null();
        else
            json.value(param.default_numbers[0] + 1);
    }
    json.key("min");
    write_numbers(json, param.min);
    json.key("max");
    write_numbers(json, param.max);
    json.key("display_min");
    write_numbers(json, param.display_min);
    json.key("display_max");
    write_numbers(json, param.display_max);
    json.key("options");
    write_names(json, param.options);
    json.key("parent");
    if (param.parent.empty())
        json.null();
    else
        json.value(param.parent);
    json.key("page");
    // Only the first of the parameter's pages is written.
    if (param.pages.empty())
        json.null();
    else
        json.value(param.pages.front());
    json.key("enabled");
    json.value(param.enabled);
    json.key("animates");
    json.value(param.animates);
    json.key("secret");
    json.value(param.secret);
    // The double_type key appears only when the field is non-empty, and increment and digits
    // appear only for the three double types. The set of keys therefore varies from one parameter
    // to the next.
    if (!param.double_type.empty()) {
        json.key("double_type");
        json.value(param.double_type);
    }
    if (param.type == kOfxParamTypeDouble || param.type == kOfxParamTypeDouble2D ||
        param.type == kOfxParamTypeDouble3D) {
        json.key("increment");
        json.value(param.increment);
        json.key("digits");
        json.value(param.digits);
    }
    json.end_object();
}

}  // namespace

std::string describe_json(const testhost::EffectDescription& effect,
                          const testhost::ContextDescription& context,
                          const DescribeContext& where)
{
    JsonWriter json;
    json.begin_object();
    json.key("identifier");
    json.value(effect.identifier);
    json.key("version");
    // The version prints as a compact two-number array, such as [1, 4].
    json.begin_array(true);
    json.value(static_cast<double>(effect.version_major));
    json.value(static_cast<double>(effect.version_minor));
    json.end_array();
    json.key("version_label");
    json.value(effect.version_label);
    json.key("label");
    json.value(effect.label);
    json.key("short_label");
    json.value(effect.short_label);
    json.key("long_label");
    json.value(effect.long_label);
    json.key("grouping");
    json.value(effect.grouping);
    json.key("description");
    json.value(effect.description);
    json.key("binary");
    json.value(where.binary_path);
    json.key("bundle");
    json.value(where.bundle_path);
    json.key("host");
    json.value(where.host_name);
    json.key("contexts");
    write_names(json, effect.contexts);
    json.key("context");
    json.value(context.context);
    json.key("pixel_depths");
    write_names(json, effect.depths);

    json.key("flags");
    json.begin_object();
    json.key("render_thread_safety");
    json.value(effect.render_thread_safety);
    json.key("single_instance");
    json.value(effect.single_instance);
    json.key("host_frame_threading");
    json.value(effect.host_frame_threading);
    json.key("supports_tiles");
    json.value(effect.supports_tiles);
    json.key("supports_multi_resolution");
    json.value(effect.supports_multi_resolution);
    json.key("temporal_clip_access");
    json.value(effect.temporal_clip_access);
    json.key("field_render_twice_always");
    json.value(effect.field_render_twice_always);
    json.key("multiple_clip_depths");
    json.value(effect.multiple_clip_depths);
    json.key("multiple_clip_pars");
    json.value(effect.multiple_clip_pars);
    json.end_object();

    json.key("overlay");
    json.value(effect.has_overlay);

    json.key("clips");
    // Clips use a non-compact array, so each clip object starts on its own indented line.
    json.begin_array();
    for (const testhost::ClipDescription& clip : context.clips) {
        json.begin_object();
        json.key("name");
        json.value(clip.name);
        json.key("label");
        json.value(clip.label);
        json.key("optional");
        json.value(clip.optional);
        json.key("mask");
        json.value(clip.is_mask);
        json.key("components");
        write_names(json, clip.components);
        json.key("supports_tiles");
        json.value(clip.supports_tiles);
        json.key("temporal_access");
        json.value(clip.temporal_access);
        json.end_object();
    }
    json.end_array();

    json.key("page_order");
    write_names(json, context.page_order);
    json.key("pages");
    json.begin_array();
    // Only page parameters are listed here. The "parameters" array below lists every parameter,
    // pages included.
    for (const testhost::ParamDescription& param : context.params) {
        if (param.type != kOfxParamTypePage)
            continue;
        json.begin_object();
        json.key("name");
        json.value(param.name);
        json.key("label");
        json.value(param.label);
        json.key("children");
        write_names(json, param.children);
        json.end_object();
    }
    json.end_array();

    json.key("parameters");
    json.begin_array();
    for (const testhost::ParamDescription& param : context.params)
        write_param(json, param);
    json.end_array();
    json.end_object();
    // The text ends with the newline that the outermost end_object adds.
    return json.text();
}

}  // namespace qvhost

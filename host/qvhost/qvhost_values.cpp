/*
 * Turns the text of one command-line parameter setting into a test-host parameter value, parsing
 * it by the parameter's OpenFX type. Strings pass through as given, while booleans and choices are
 * matched as words. The numeric types go through the shared number-list reader, are counted, are
 * checked for whole numbers on integer types, and are then clamped to the hard range. Clamping
 * only appends to the warning text. A refusal sets the error text and returns false, leaving the
 * value reset.
 */
#include "host/qvhost/qvhost_values.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "host/qvhost/qvhost_json.h"
#include "host/qvhost/qvhost_options.h"
#include "ofxParam.h"

namespace qvhost {
namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Formats a number with the JSON writer's number text, unlike std::to_string, which always prints
// six decimals.
std::string number_text(double value)
{
    JsonWriter json;
    json.value(value);
    return json.text();
}

// Clamps each number to the parameter's hard range, noting which were moved.
void clamp_to_range(const testhost::ParamDescription& param, std::vector<double>& numbers,
                    std::string& warning)
{
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // A dimension with no bound falls back to infinity, so a 2D parameter with a one-element
        // min leaves y unbounded below.
        const double low = i < param.min.size() ? param.min[i] : -HUGE_VAL;
        const double high = i < param.max.size() ? param.max[i] : HUGE_VAL;
        if (low > high)
            continue;  // an inconsistent range is the plug-in's to answer for
        // std::clamp requires low <= high, so the check above also keeps this call defined.
        const double clamped = std::clamp(numbers[i], low, high);
        if (clamped != numbers[i]) {
            // For example, 150 against a range of 0 to 100 appends "value 150 of parameter 'x'
            // clamped to 100 (range 0 to 100)"; each moved number gets its own line.
            warning += "value " + number_text(numbers[i]) + " of parameter '" + param.name +
                       "' clamped to " + number_text(clamped) + " (range " + number_text(low) +
                       " to " + number_text(high) + ")\n";
            numbers[i] = clamped;
        }
    }
}

}  // namespace

// The value is reset first, so on failure the caller holds an empty value; warnings are appended
// to, never replaced.
bool parse_param_value(const testhost::ParamDescription& param, const std::string& text,
                       testhost::ParamValue& value, std::string& warning, std::string& error)
{
    const std::string& type = param.type;
    const std::string kind = short_param_type(type);
    // Shared refusal: it fills in the error with the offending text and the expected form, and
    // returns false so branches can end with return bad(...).
    const auto bad = [&](const std::string& expected) {
        error = "bad value '" + text + "' for " + kind + " parameter '" + param.name +
                "': expected " + expected;
        return false;
    };
    value = testhost::ParamValue();

    // Any text is accepted here, including empty text, with no range check.
    if (type == kOfxParamTypeString) {
        value.text = text;
        return true;
    }
    if (type == kOfxParamTypeBoolean) {
        // Matching ignores case, so "TRUE" and "On" both give 1.
        const std::string word = lower(text);
        if (word == "true" || word == "1" || word == "yes" || word == "on")
            value.numbers = {1.0};
        else if (word == "false" || word == "0" || word == "no" || word == "off")
            value.numbers = {0.0};
        else
            return bad("true or false");
        return true;
    }
    if (type == kOfxParamTypeChoice || type == kOfxParamTypeStrChoice) {
        const std::vector<std::string>& options = param.options;
        // The exact match comes first, so options that differ only in case still pick the one
        // typed; only then a case-insensitive match, which takes the first such option.
        auto found = std::find(options.begin(), options.end(), text);
        if (found == options.end())
            found = std::find_if(options.begin(), options.end(),
                                 [&](const std::string& o) { return lower(o) == lower(text); });
        long long index = 0;
        if (found != options.end()) {
            // A matched option becomes its 1-based position, the same numbering a user may type.
            index = found - options.begin() + 1;
        } else if (!parse_int(text, 1, static_cast<long long>(options.size()), index)) {
            std::string list;
            for (std::size_t i = 0; i < options.size(); ++i)
                list += (i ? ", " : "") + std::to_string(i + 1) + " \"" + options[i] + "\"";
            // The message numbers the options from 1, in the form: 1 "Low", 2 "High".
            return bad("one of the options " + (list.empty() ? std::string("(none)") : list));
        }
        // String choices store the option text; plain choices store the 0-based index as a number.
        if (type == kOfxParamTypeStrChoice)
            value.text = options[static_cast<std::size_t>(index - 1)];
        else
            value.numbers = {static_cast<double>(index - 1)};  // OpenFX counts from 0
        return true;
    }

    // For the numeric types: how many numbers to expect, whether they must be whole, and the form
    // shown in messages.
    std::size_t count = 0;
    bool whole = false;
    std::string shape;
    if (type == kOfxParamTypeDouble) {
        count = 1, shape = "a number";
    } else if (type == kOfxParamTypeInteger) {
        count = 1, whole = true, shape = "a whole number";
    } else if (type == kOfxParamTypeDouble2D) {
        count = 2, shape = "x,y";
    } else if (type == kOfxParamTypeInteger2D) {
        count = 2, whole = true, shape = "x,y as whole numbers";
    } else if (type == kOfxParamTypeDouble3D) {
        count = 3, shape = "x,y,z";
    } else if (type == kOfxParamTypeInteger3D) {
        count = 3, whole = true, shape = "x,y,z as whole numbers";
    } else if (type == kOfxParamTypeRGB) {
        count = 3, shape = "r,g,b";
    } else if (type == kOfxParamTypeRGBA) {
        count = 4, shape = "r,g,b or r,g,b,a";
    } else {
        // Any type not listed above lands here.
        error = "parameter '" + param.name + "' is a " + kind + " and takes no value";
        return false;
    }
    std::vector<double> numbers;
    const NumberError refused = read_number_list(text, numbers);
    if (refused != NumberError::none) {
        error = "bad value '" + text + "' for " + kind + " parameter '" + param.name + "': " +
                number_error_text(refused, shape);
        return false;
    }
    // Three numbers are accepted for RGBA with alpha filled as 1, so "1,0,0" becomes 1,0,0,1
    // before the count check.
    if (type == kOfxParamTypeRGBA && numbers.size() == 3)
        numbers.push_back(1.0);
    if (numbers.size() != count)
        return bad(shape);
    for (double n : numbers)
        if (whole && (n != std::floor(n) || n < INT_MIN || n > INT_MAX))
            return bad(shape);
    // Clamping runs last, after every shape check, so a refused value never produces a warning.
    clamp_to_range(param, numbers, warning);
    value.numbers = numbers;
    return true;
}

}  // namespace qvhost

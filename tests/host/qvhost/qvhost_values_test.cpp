/*
 * Checks how qvhost::parse_param_value turns command-line text into a testhost::ParamValue for
 * each OpenFX parameter type. Accepted text becomes numbers, or a string for string parameters.
 * Text of the wrong shape is refused with an error that names the parameter and the expected form.
 * Numbers beyond a hard range are clamped with a warning. Each test runs a table of cases under
 * SCOPED_TRACE, so a failure reports the parameter type and the text that caused it.
 */
#include "host/qvhost/qvhost_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ofxParam.h"

namespace {

// Every description is named "value", so the refusal test can look for "'value'" in each error.
// Empty min and max give no hard range, which is why no accepted case expects a warning. Options
// matter only for choice parameters.
testhost::ParamDescription param(const char* type, std::vector<double> min = {},
                                 std::vector<double> max = {},
                                 std::vector<std::string> options = {})
{
    testhost::ParamDescription p;
    p.type = type;
    p.name = "value";
    p.min = std::move(min);
    p.max = std::move(max);
    p.options = std::move(options);
    return p;
}

TEST(QvhostValues, TextBecomesTheTypedValue)
{
    // "Alpha" is capitalised so that "ALPHA" can only match when case is ignored. "2" is both an
    // option's text and a valid 1-based index, which makes it a tie-break case.
    const std::vector<std::string> options = {"Alpha", "beta", "2"};
    struct Case {
        testhost::ParamDescription param;
        const char* text;
        // The expected numbers are empty for a string parameter and the expected text is empty for
        // all other types. The cases show that an integer accepts "-3.0" as -3 and that RGBA given
        // three components gets alpha 1 appended.
        std::vector<double> numbers;
        std::string string;
    };
    const Case cases[] = {
        {param(kOfxParamTypeDouble), "-1.5", {-1.5}, ""},
        {param(kOfxParamTypeInteger), "7", {7}, ""},
        {param(kOfxParamTypeInteger), "-3.0", {-3}, ""},
        {param(kOfxParamTypeDouble2D), "0.25,-4", {0.25, -4}, ""},
        {param(kOfxParamTypeInteger2D), "3,4", {3, 4}, ""},
        {param(kOfxParamTypeDouble3D), "1,2,3", {1, 2, 3}, ""},
        {param(kOfxParamTypeRGB), "1,0.5,0", {1, 0.5, 0}, ""},
        {param(kOfxParamTypeRGBA), "1,0.5,0", {1, 0.5, 0, 1}, ""},
        {param(kOfxParamTypeRGBA), "1,0.5,0,0.25", {1, 0.5, 0, 0.25}, ""},
        {param(kOfxParamTypeBoolean), "true", {1}, ""},
        {param(kOfxParamTypeBoolean), "Off", {0}, ""},
        // Choices: exact text first (so an option reading "2" wins over index 2), then text
        // ignoring case, then the 1-based index; OpenFX stores the 0-based index.
        {param(kOfxParamTypeChoice, {}, {}, options), "beta", {1}, ""},
        {param(kOfxParamTypeChoice, {}, {}, options), "ALPHA", {0}, ""},
        {param(kOfxParamTypeChoice, {}, {}, options), "2", {2}, ""},
        {param(kOfxParamTypeChoice, {}, {}, options), "1", {0}, ""},
        {param(kOfxParamTypeString), "any text, with=signs", {}, "any text, with=signs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.param.type) + " " + c.text);
        testhost::ParamValue value;
        std::string warning, error;
        // ASSERT stops this case when parsing fails, and streaming the error shows why.
        ASSERT_TRUE(qvhost::parse_param_value(c.param, c.text, value, warning, error)) << error;
        EXPECT_EQ(value.numbers, c.numbers);
        EXPECT_EQ(value.text, c.string);
        // No case sets a range, so any warning here would be spurious.
        EXPECT_EQ(warning, "");
    }
}

TEST(QvhostValues, ValuesOfTheWrongShapeAreRefused)
{
    // "four" matches no option, so the error is expected to list the options numbered from 1, as
    // in 1 "one". "0" and "4" fall outside the indices 1 to 3.
    const std::vector<std::string> options = {"one", "two", "three"};
    struct Case {
        testhost::ParamDescription param;
        const char* text;
        const char* mentions;
    };
    // "inf" is refused as not a number, while 1e400 and -1e309 overflow a double and are reported
    // as out of range. 3000000000 is above 2147483647, the largest 32-bit int, so it is not
    // accepted as a whole number. Groups, pages and push buttons accept no text at all.
    const Case cases[] = {
        {param(kOfxParamTypeDouble), "wide", "a number"},
        {param(kOfxParamTypeDouble), "1,2", "a number"},
        {param(kOfxParamTypeDouble), "inf", "a number"},
        {param(kOfxParamTypeDouble), "1e400", "out of range"},
        {param(kOfxParamTypeDouble2D), "0,-1e309", "out of range"},
        {param(kOfxParamTypeInteger), "2.5", "whole number"},
        {param(kOfxParamTypeInteger), "3000000000", "whole number"},
        {param(kOfxParamTypeDouble2D), "1", "x,y"},
        {param(kOfxParamTypeDouble2D), "1,2,3", "x,y"},
        {param(kOfxParamTypeRGB), "1,0,0,1", "r,g,b"},
        {param(kOfxParamTypeRGBA), "1,0", "r,g,b"},
        {param(kOfxParamTypeBoolean), "maybe", "true or false"},
        {param(kOfxParamTypeChoice, {}, {}, options), "four", "1 \"one\""},
        {param(kOfxParamTypeChoice, {}, {}, options), "0", "options"},
        {param(kOfxParamTypeChoice, {}, {}, options), "4", "options"},
        {param(kOfxParamTypeGroup), "1", "takes no value"},
        {param(kOfxParamTypePage), "1", "takes no value"},
        {param(kOfxParamTypePushButton), "true", "takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.param.type) + " " + c.text);
        testhost::ParamValue value;
        std::string warning, error;
        EXPECT_FALSE(qvhost::parse_param_value(c.param, c.text, value, warning, error));
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        // Every refusal must name the parameter in quotes, here the 'value' set by the helper.
        EXPECT_NE(error.find("'value'"), std::string::npos) << error;
    }
}

TEST(QvhostValues, ValuesBeyondTheHardRangeAreClampedWithAWarning)
{
    testhost::ParamValue value;
    std::string warning, error;
    // x is limited to 0..10 and y to -1..1. For "12,-0.5", x is clamped to 10 and y stays -0.5
    // because it is inside its range.
    const auto range = param(kOfxParamTypeDouble2D, {0, -1}, {10, 1});
    ASSERT_TRUE(qvhost::parse_param_value(range, "12,-0.5", value, warning, error)) << error;
    EXPECT_EQ(value.numbers, (std::vector<double>{10, -0.5}));
    EXPECT_NE(warning.find("clamped to 10"), std::string::npos) << warning;

    // The warning is cleared so that the next check sees only what the second call writes.
    warning.clear();
    // 10,1 lies exactly on both upper bounds. The bounds are inclusive, so there is no warning.
    ASSERT_TRUE(qvhost::parse_param_value(range, "10,1", value, warning, error)) << error;
    EXPECT_EQ(warning, "");
}

}  // namespace

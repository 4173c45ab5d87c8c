/*
 * Checks the JSON writer and describe_json by comparing their text with fixed expectations. The
 * writer test builds one object by hand through begin, key, value and end calls, so it pins down
 * escaping, number printing and layout at once. The describe test builds an effect with one choice
 * parameter and one 2D double parameter, then only searches the output for fragments, leaving
 * field order and indentation outside those fragments free.
 */
#include "host/qvhost/qvhost_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ofxParam.h"

namespace {

TEST(QvhostJson, WriterEscapesTextAndPrintsNumbersThatReadBack)
{
    qvhost::JsonWriter json;
    json.begin_object();
    json.key("text \"q\"");
    json.value("a\\b\n\t\x01");
    json.key("numbers");
    json.begin_array(true);
    // 0.30000000000000004 needs all 17 significant digits to read back unchanged; NaN and
    // -HUGE_VAL have no JSON form and are expected as null.
    for (double n : {3.0, -0.1, 1e300, 0.30000000000000004,
                     std::numeric_limits<double>::quiet_NaN(), -HUGE_VAL, -2147483648.0})
        json.value(n);
    json.end_array();
    json.key("empty");
    json.begin_array();
    json.end_array();
    json.key("flag");
    json.value(false);
    json.end_object();
    EXPECT_EQ(json.text(),
              "{\n"
              "  \"text \\\"q\\\"\": \"a\\\\b\\n\\t\\u0001\",\n"
              "  \"numbers\": [3, -0.1, 1e+300, 0.30000000000000004, null, null, -2147483648],\n"
              "  \"empty\": [],\n"
              "  \"flag\": false\n"
              "}\n");
}

TEST(QvhostJson, DescribeShowsChoicesAsTheyAreSetAndPlacesParameters)
{
    testhost::EffectDescription effect;
    effect.identifier = "org.example.fx";
    effect.version_major = 1;
    effect.version_minor = 2;
    effect.has_overlay = true;
    testhost::ContextDescription context;
    context.context = "OfxImageEffectContextFilter";
    testhost::ParamDescription choice;
    choice.type = kOfxParamTypeChoice;
    choice.name = "mode";
    choice.options = {"add", "screen"};
    // default_numbers {1} selects options[1], so the output names "screen" and gives default_index
    // 2.
    choice.default_numbers = {1};
    choice.parent = "settings";
    choice.pages = {"main"};
    testhost::ParamDescription point;
    point.type = kOfxParamTypeDouble2D;
    point.name = "origin";
    point.default_numbers = {0.5, 0.25};
    point.min = {-HUGE_VAL, -HUGE_VAL};
    context.params = {choice, point};
    const std::string text = qvhost::describe_json(effect, context, {"bin", "bundle", "host"});
    for (const char* expected : {
             "\"version\": [1, 2]", "\"overlay\": true", "\"type\": \"choice\"",
             "\"default\": \"screen\"", "\"default_index\": 2", "\"parent\": \"settings\"",
             "\"page\": \"main\"", "\"options\": [\"add\", \"screen\"]",
             "\"type\": \"double2d\"", "\"default\": [0.5, 0.25]", "\"min\": [null, null]",
             "\"max\": null"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

}  // namespace

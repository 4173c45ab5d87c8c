/*
 * Checks the parameter definition records that the effect lists build. It covers how a name is
 * chosen, which base-field defaults each record starts with, and the argument order of the slider
 * constructors. It also covers the ranges of default-constructed records, when a colour counts as
 * having alpha, that copy assignment carries every field, and that record kinds can be told apart
 * at run time. Every check reads public fields right after construction or assignment, so no
 * clamping or validation sits in between.
 */
#include "framework/parameter_def.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <memory>

namespace {

TEST(ParameterDefTest, NameFallsBackToTheLabel)
{
    struct Case {
        const char* label;
        const char* name;
        const char* expected;
    };
    // An empty name falls back to the label, and a non-empty name wins even over a label. For
    // example, label "show" with name "" gives name "show", and with both empty the name stays
    // empty.
    const Case cases[] = {
        {"show", "", "show"},
        {"-> Selection...", "selection group", "selection group"},
        {"", "", ""},
        {"", "origin", "origin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "label '" << c.label << "' name '" << c.name << "'");
        // Five kinds built through the same label, name and id constructor must all follow the
        // rule, so each is checked through the base pointer.
        const std::unique_ptr<xParameterDef> definitions[] = {
            std::make_unique<xParameterDef>(c.label, c.name, 4),
            std::make_unique<xFloatDef>(c.label, c.name, 4),
            std::make_unique<xChoiceDef>(c.label, c.name, 4),
            std::make_unique<xGroupEndDef>(c.label, c.name, 4),
            std::make_unique<xLayerDef>(c.label, c.name, 4),
        };
        for (const auto& definition : definitions) {
            EXPECT_EQ(definition->name, c.expected);
            EXPECT_EQ(definition->label, c.label);
            EXPECT_EQ(definition->id, 4);
        }
    }
}

TEST(ParameterDefTest, BaseFieldsStartAsTheEffectListsExpect)
{
    // A checkbox given only a label starts enabled, animating and unchecked, with no hint, not a
    // switch and not excluded.
    const xCheckboxDef definition("selection enable");
    EXPECT_TRUE(definition.animates);
    EXPECT_FALSE(definition.is_switch);
    EXPECT_TRUE(definition.hint.empty());
    EXPECT_FALSE(definition.excluded);
    EXPECT_TRUE(definition.spare_flag);
    EXPECT_TRUE(definition.enabled);
    EXPECT_FALSE(definition.default_value);
}

TEST(ParameterDefTest, SlidersTakeTheDisplayRangeBeforeTheHardRange)
{
    // After the id the arguments run: default, display minimum, display maximum, hard minimum,
    // hard maximum, then digits. Here the slider shows 0 to 2 while values from -10 to 10 are
    // allowed.
    const xFloatDef length("length", "", 3, 0.5, 0.0, 2.0, -10.0, 10.0, 3);
    EXPECT_EQ(length.default_value, 0.5);
    EXPECT_EQ(length.display_min, 0.0);
    EXPECT_EQ(length.display_max, 2.0);
    EXPECT_EQ(length.min, -10.0);
    EXPECT_EQ(length.max, 10.0);
    EXPECT_EQ(length.digits, 3);
    EXPECT_FALSE(length.spare_flag_1);
    EXPECT_FALSE(length.spare_flag_2);

    const xAngleDef angle("angle", "", 5, 45.0, -90.0, 90.0, -720.0, 720.0);
    EXPECT_EQ(angle.display_min, -90.0);
    EXPECT_EQ(angle.display_max, 90.0);
    EXPECT_EQ(angle.min, -720.0);
    EXPECT_EQ(angle.max, 720.0);
    // Given no digits argument, the angle record still reports two digits.
    EXPECT_EQ(angle.digits, 2);

    const xIntSliderDef count("count", "", 6, 4, 1, 16, 0, 64);
    EXPECT_EQ(count.default_value, 4);
    EXPECT_EQ(count.display_min, 1);
    EXPECT_EQ(count.display_max, 16);
    EXPECT_EQ(count.min, 0);
    EXPECT_EQ(count.max, 64);

    // Nothing clamps a default into its ranges.
    EXPECT_EQ(xFloatDef("x", "", 0, 50.0, 0.0, 1.0, 0.0, 1.0).default_value, 50.0);
}

TEST(ParameterDefTest, DefaultConstructedRecords)
{
    // A default float accepts the whole double range, -DBL_MAX to DBL_MAX, for both pairs of
    // limits.
    const xFloatDef number;
    EXPECT_EQ(number.default_value, 0.0);
    EXPECT_EQ(number.display_min, -DBL_MAX);
    EXPECT_EQ(number.display_max, DBL_MAX);
    EXPECT_EQ(number.min, -DBL_MAX);
    EXPECT_EQ(number.max, DBL_MAX);
    EXPECT_EQ(number.digits, 2);

    // An angle differs from a plain float only in its display range of 0 to 360; its hard range
    // stays unbounded.
    const xAngleDef angle;
    EXPECT_EQ(angle.display_min, 0.0);
    EXPECT_EQ(angle.display_max, 360.0);
    EXPECT_EQ(angle.min, -DBL_MAX);
    EXPECT_EQ(angle.max, DBL_MAX);

    const xIntSliderDef slider;
    EXPECT_EQ(slider.display_min, INT_MIN);
    EXPECT_EQ(slider.display_max, INT_MAX);
    EXPECT_EQ(slider.min, INT_MIN);
    EXPECT_EQ(slider.max, INT_MAX);

    const xChoiceDef choice;
    // A default choice starts at index 1 even though its option list is empty.
    EXPECT_EQ(choice.default_index, 1);
    EXPECT_TRUE(choice.options.empty());

    const xRGBADef colour;
    // An alpha id of -1 marks a colour without alpha, and the alpha component also starts at 0.
    EXPECT_EQ(colour.alpha_id, -1);
    EXPECT_FALSE(colour.has_alpha());
    EXPECT_EQ(colour.a, 0.0);
    EXPECT_TRUE(colour.alpha_label.empty());

    const xPoint2dDef point;
    EXPECT_EQ(point.x, 0.5);
    EXPECT_EQ(point.y, 0.5);
    EXPECT_FALSE(point.point_flag);

    const xLayerDef layer;
    EXPECT_FALSE(layer.temporal_access);
    EXPECT_FALSE(layer.is_mask);
}

TEST(ParameterDefTest, ColourHasAlphaFromIdZeroOn)
{
    struct Case {
        int alpha_id;
        bool has_alpha;
    };
    // has_alpha depends only on the sign of alpha_id: -1 and -5 give false, while 0 and 22 give
    // true, so 0 is a usable alpha id.
    for (const Case c : {Case{-1, false}, Case{-5, false}, Case{0, true}, Case{22, true}}) {
        SCOPED_TRACE(c.alpha_id);
        EXPECT_EQ(xRGBADef("c", "", 1, 0, 0, 0, "", c.alpha_id, 1.0).has_alpha(), c.has_alpha);
    }
    // After label, name and id the constructor takes red, green, blue, alpha label, alpha id, then
    // alpha value.
    const xRGBADef outside("outside color", "", 21, 0.1, 0.2, 0.3, "outside color alpha", 22, 1.0);
    EXPECT_EQ(outside.r, 0.1);
    EXPECT_EQ(outside.g, 0.2);
    EXPECT_EQ(outside.b, 0.3);
    EXPECT_EQ(outside.a, 1.0);
    EXPECT_EQ(outside.alpha_label, "outside color alpha");
}

TEST(ParameterDefTest, AssignmentCopiesEveryField)
{
    // The effect lists assign a temporary into the embedded definition, then append options.
    xChoiceDef three("mode", "", 7, 2);
    three.options = {"radial", "abberative", "both"};
    three.is_switch = true;
    three.hint = "how rays spread";
    three.excluded = true;
    three.enabled = false;
    three.animates = false;

    // Assigning into a default record must overwrite it field by field, including the option
    // vector and the base flags, since it starts with none of them set.
    xChoiceDef embedded;
    embedded = three;
    EXPECT_EQ(embedded.options, three.options);
    EXPECT_EQ(embedded.name, "mode");
    EXPECT_EQ(embedded.id, 7);
    EXPECT_EQ(embedded.default_index, 2);
    EXPECT_TRUE(embedded.is_switch);
    EXPECT_EQ(embedded.hint, "how rays spread");
    EXPECT_TRUE(embedded.excluded);
    EXPECT_FALSE(embedded.enabled);
    EXPECT_FALSE(embedded.animates);

    // Assigning a fresh record replaces the option list instead of merging it. The earlier copy
    // left the source's own vector intact.
    embedded = xChoiceDef("mode");
    EXPECT_TRUE(embedded.options.empty());
    EXPECT_EQ(three.options.size(), 3u);  // the source keeps its own list
}

TEST(ParameterDefTest, TypesAreToldApartAtRunTime)
{
    const std::unique_ptr<xParameterDef> layer = std::make_unique<xLayerDef>("selection layer");
    // dynamic_cast only compiles on a polymorphic base, and a layer must not pass as a group.
    EXPECT_NE(dynamic_cast<const xLayerDef*>(layer.get()), nullptr);
    EXPECT_EQ(dynamic_cast<const xGroupDef*>(layer.get()), nullptr);
}

}  // namespace

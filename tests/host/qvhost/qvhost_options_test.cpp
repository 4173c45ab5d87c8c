/*
 * Exercises parse_command_line and the number readers it relies on. Each test fills a CommandLine
 * from a vector of arguments, then checks either the fields that were set or, when parsing fails,
 * that the error text names the problem; failure is a false return with `error` filled in. The
 * number helpers are tested apart: parse_double, parse_int and parse_number_list answer only yes
 * or no, while read_double and read_number_list also tell a malformed value from one out of range.
 */
#include "host/qvhost/qvhost_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qvhost::Command;
using qvhost::CommandLine;

TEST(QvhostOptions, RenderTakesEveryOptionInBothSpellings)
{
    CommandLine line;
    std::string error;
    // Mixes the "--name value" and "--name=value" forms; --set and --layer are the options given
    // twice here, and both keep every value in order.
    const std::vector<std::string> args = {
        "render", "fx.ofx.bundle", "--in", "pattern:64x32", "--out=out.exr", "--depth", "16",
        "--set", "radius=3.5", "--set", "origin=0.5,-2", "--layer", "Mask=m.png",
        "--type=png",
        "--threads=8", "--time", "-2.5", "--repeat", "5", "--host", "nuke", "--straight",
        "--bounds", "-10,5,20,40", "--context", "general", "--timeout", "30",
        "--scale", "0.25,0.5", "--pixel-aspect=1.5"};
    ASSERT_TRUE(qvhost::parse_command_line(args, line, error)) << error;
    EXPECT_EQ(line.command, Command::render);
    EXPECT_EQ(line.plugin, "fx.ofx.bundle");
    EXPECT_EQ(line.input, "pattern:64x32");
    EXPECT_EQ(line.output, "out.exr");
    EXPECT_EQ(line.depth_bits, 16);
    ASSERT_EQ(line.sets.size(), 2u);
    EXPECT_EQ(line.sets[1].first, "origin");
    EXPECT_EQ(line.sets[1].second, "0.5,-2");
    ASSERT_EQ(line.layers.size(), 1u);
    EXPECT_EQ(line.layers[0].first, "Mask");
    EXPECT_EQ(line.threads, 8u);
    EXPECT_EQ(line.time, -2.5);
    EXPECT_EQ(line.repeat, 5);
    // Asking for more than one run through --repeat turns timed on; the defaults test shows it
    // stays off at the default of 1.
    EXPECT_TRUE(line.timed);
    EXPECT_EQ(line.host_name, "nuke");
    EXPECT_TRUE(line.straight);
    ASSERT_TRUE(line.has_bounds);
    // Bounds read as X1,Y1,X2,Y2, and a negative X1 is accepted.
    EXPECT_EQ(line.bounds.x1, -10);
    EXPECT_EQ(line.bounds.y2, 40);
    EXPECT_EQ(line.context, "general");
    EXPECT_EQ(line.timeout_seconds, 30.0);
    // --timeout without --in-process leaves the plug-in out of process, the only mode where a
    // timeout is allowed.
    EXPECT_FALSE(line.in_process);
    EXPECT_EQ(line.scale.x, 0.25);
    EXPECT_EQ(line.scale.y, 0.5);
    EXPECT_EQ(line.pixel_aspect, 1.5);
    EXPECT_EQ(line.output_type, "png");
}

TEST(QvhostOptions, DefaultsAndOtherCommands)
{
    CommandLine line;
    std::string error;
    ASSERT_TRUE(qvhost::parse_command_line({"render", "p", "--in", "a.png", "--out", "b.png"},
                                           line, error)) << error;
    EXPECT_EQ(line.depth_bits, 0);  // the deepest the host offers
    EXPECT_EQ(line.repeat, 1);
    EXPECT_FALSE(line.timed);
    EXPECT_FALSE(line.straight);
    EXPECT_FALSE(line.has_bounds);
    EXPECT_EQ(line.threads, 0u);
    EXPECT_EQ(line.scale.x, 1.0);
    EXPECT_EQ(line.scale.y, 1.0);
    EXPECT_EQ(line.pixel_aspect, 1.0);
    EXPECT_EQ(line.output_type, "");

    // The same `line` is parsed into again; describe takes an identifier in place of a bundle
    // path, and --pages reads MAX,ROWS,COLS, here with a MAX of -1.
    ASSERT_TRUE(qvhost::parse_command_line({"describe", "id.of.fx", "--pages", "-1,10,3",
                                            "--in-process"},
                                           line, error)) << error;
    EXPECT_EQ(line.command, Command::describe);
    EXPECT_TRUE(line.in_process);
    EXPECT_EQ(line.timeout_seconds, 0.0);
    EXPECT_TRUE(line.has_pages);
    EXPECT_EQ(line.max_pages, -1);
    EXPECT_EQ(line.page_columns, 3);

    // Every argument after list is taken as a folder.
    ASSERT_TRUE(qvhost::parse_command_line({"list", "a", "b"}, line, error)) << error;
    EXPECT_EQ(line.directories, (std::vector<std::string>{"a", "b"}));
}

TEST(QvhostOptions, BadCommandLinesNameTheProblem)
{
    struct Case {
        std::vector<std::string> args;
        const char* mentions;
    };
    const std::vector<std::string> render = {"render", "p", "--in", "a.png", "--out", "b.png"};
    // Appends options to a render line that parses on its own, so each case fails only because of
    // what it adds.
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = render;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // Each case holds the arguments and a piece of text the error must contain, not the whole
    // message. Several rows pin down which check wins. For --time, 1e999 counts as out of range
    // rather than malformed. For --bounds, 20000000 breaks the per-coordinate limit of 16777216,
    // while 100000 by 100000 passes that limit and fails an "at most" check instead. For --scale,
    // 0 or 2 is outside the allowed range, while "half" is not a number at all.
    const Case cases[] = {
        {{}, "no command"},
        {{"paint", "p"}, "paint"},
        {{"list"}, "folder"},
        {{"describe"}, "plug-in"},
        {{"describe", "a", "b"}, "'b'"},
        {{"describe", "p", "--in", "x.png"}, "--in"},
        {{"describe", "p", "--context", "paint"}, "filter or general"},
        {{"render", "p", "--in", "a.png"}, "--out"},
        {with({"--depth", "24"}), "8, 16 or 32"},
        {with({"--depth", "half"}), "8, 16 or 32"},
        {with({"--depth"}), "needs a value"},
        {with({"--threads", "0"}), "--threads"},
        {with({"--threads", "2x"}), "--threads"},
        {with({"--repeat", "-1"}), "--repeat"},
        {with({"--time", "nan"}), "--time"},
        {with({"--time", "1e999"}), "--time: out of range"},
        {with({"--timeout", "1e400"}), "out of range"},
        {with({"--bounds", "0,0,1e400,10"}), "out of range"},
        {with({"--bounds", "0,0,20000000,1"}), "to 16777216"},
        {with({"--set", "=3"}), "NAME=VALUE"},
        {with({"--set", "radius"}), "NAME=VALUE"},
        {with({"--layer", "Mask="}), "CLIP=IMAGE"},
        {with({"--bounds", "0,0,10"}), "X1,Y1,X2,Y2"},
        {with({"--bounds", "0,0,0,10"}), "X2 above X1"},
        {with({"--bounds", "0,0,1.5,10"}), "whole numbers"},
        {with({"--bounds", "0,0,100000,100000"}), "at most"},
        {with({"--straight=yes"}), "takes no value"},
        {with({"--scale", "0"}), "render scale from"},
        {with({"--scale", "2"}), "render scale from"},
        {with({"--scale", "half"}), "render scale above 0"},
        {with({"--scale", "0.5,0"}), "render scale from"},
        {with({"--scale", "0.5,0.5,0.5"}), "two (SX,SY)"},
        {with({"--pixel-aspect", "-1"}), "pixel aspect ratio from"},
        {with({"--type", "PNG"}), "png or exr"},
        {{"describe", "p", "--type", "exr"}, "--type"},
        {{"describe", "p", "--scale", "0.5"}, "--scale"},
        {with({"--pages", "1,2"}), "MAX,ROWS,COLS"},
        {with({"--verbose"}), "--verbose"},
        // A second value would silently replace the first; only --set and --layer add up.
        {with({"--in", "c.png"}), "option --in given more than once"},
        {with({"--out=c.exr"}), "option --out given more than once"},
        {with({"--depth", "8", "--depth", "16"}), "option --depth given more than once"},
        {with({"--bounds", "0,0,4,4", "--bounds=0,0,8,8"}), "--bounds given more than once"},
        {with({"--straight", "--straight"}), "--straight given more than once"},
        {{"describe", "p", "--host", "nuke", "--host", "nuke"}, "--host given more than once"},
        // Plug-in code in the command's own process cannot be stopped, so no timeout applies.
        {with({"--in-process", "--timeout", "5"}), "--timeout cannot be used with --in-process"},
        {{"describe", "p", "--timeout=5", "--in-process"}, "cannot be stopped safely"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        // The joined arguments label any failure with the case that caused it.
        SCOPED_TRACE(joined);
        // A fresh CommandLine per case keeps one case's fields from leaking into the next.
        CommandLine line;
        std::string error;
        EXPECT_FALSE(qvhost::parse_command_line(c.args, line, error));
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }
}

TEST(QvhostOptions, NumberParsingTakesWholeTextOnly)
{
    double d = 0;
    long long i = 0;
    std::vector<double> list;
    // Only the whole text counts. Surrounding spaces, a trailing comma, hex, inf and nan are
    // rejected, and so is 1e400, which overflows a double.
    EXPECT_TRUE(qvhost::parse_double("-1.25e2", d));
    EXPECT_EQ(d, -125.0);
    for (const char* bad : {"", " 1", "1 ", "1,", "0x", "inf", "nan", "1e400"})
        EXPECT_FALSE(qvhost::parse_double(bad, d)) << bad;
    // Too small for a normal double is still a number: denormals are kept, and what underflows
    // entirely is the nearest double, 0. Too large is out of range, not malformed.
    EXPECT_TRUE(qvhost::parse_double("4.9e-324", d));
    EXPECT_EQ(d, 4.9e-324);
    EXPECT_TRUE(qvhost::parse_double("-1e-310", d));
    EXPECT_EQ(d, -1e-310);
    EXPECT_TRUE(qvhost::parse_double("1e-400", d));
    EXPECT_EQ(d, 0.0);
    // read_double tells overflow from bad text: -1e400 is out of range, while 1e4x is malformed.
    EXPECT_EQ(qvhost::read_double("-1e400", d), qvhost::NumberError::out_of_range);
    EXPECT_EQ(qvhost::read_double("1e4x", d), qvhost::NumberError::malformed);
    // One element out of range makes the whole list out of range.
    EXPECT_EQ(qvhost::read_number_list("1,2e999", list), qvhost::NumberError::out_of_range);
    EXPECT_TRUE(qvhost::parse_int("42", 0, 100, i));
    // parse_int rejects 101, which is above the maximum of 100, and 4.0, whose text is not a whole
    // number.
    EXPECT_FALSE(qvhost::parse_int("101", 0, 100, i));
    EXPECT_FALSE(qvhost::parse_int("4.0", 0, 100, i));
    EXPECT_TRUE(qvhost::parse_number_list("1,-2.5,3", list));
    EXPECT_EQ(list, (std::vector<double>{1, -2.5, 3}));
    // Empty items, leading or trailing commas and a semicolon separator all make the list fail.
    for (const char* bad : {"", "1,,2", ",1", "1,", "1;2"})
        EXPECT_FALSE(qvhost::parse_number_list(bad, list)) << bad;
}

}  // namespace

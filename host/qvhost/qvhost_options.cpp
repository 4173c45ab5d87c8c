/*
 * Turns an argument vector into a CommandLine. parse_command_line picks the command, then matches
 * each "--" argument against option_specs, refuses options the command does not take or that are
 * repeated, takes the value either after '=' or from the next argument, and passes it to
 * apply_option, which checks it and stores it. Other arguments are kept as positional and checked
 * once all options are read: one or more folders for list, exactly one plug-in otherwise. The
 * number readers below accept only the whole text and write their output only on success.
 */
#include "host/qvhost/qvhost_options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qvhost {
namespace {

// Upper limits that keep a typo from asking for absurd work: more workers than any machine we
// run on has threads, and more repetitions than a benchmark run needs.
constexpr long long max_threads = 1024;
constexpr long long max_repeat = 1000000;
// Largest render window: the largest picture the image files accept (2^27 pixels), so a typo
// in --bounds cannot make the child allocate more than the machine has.
constexpr long long max_window_pixels = 1LL << 27;
// Render scales and pixel aspect ratios beyond any a host uses: a smaller scale leaves no pixel
// of a picture, and a wider aspect makes canonical coordinates meaningless.
constexpr double min_scale = 1.0 / 1024;
constexpr double min_pixel_aspect = 0.01;
constexpr double max_pixel_aspect = 100.0;

// %g keeps about six significant digits, which is enough for the limits quoted in messages; for
// example, 0.01 prints as "0.01" and 100 as "100".
std::string number_text(double value)
{
    // Any double printed with %g fits in 32 characters, since the longest output is of the form
    // -1.79769e+308.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Largest coordinate of a render window: frames reach 2^24 pixels from the origin either way,
// well inside int once the plug-in adds its own offsets.
constexpr long long max_coordinate = 1LL << 24;

// The options, per command. Only those that add to a list may be given more than once: a second
// value of any other would silently replace the first.
struct OptionSpec {
    const char* name;
    bool takes_value;
    // describe and render say which command accepts the option. No entry allows list, so any
    // option after list is refused as unknown.
    bool describe;
    bool render;
    // Only --set and --layer give this fifth value; the four-value entries leave it false.
    bool repeats = false;
};

// Each name appears once, so the linear lookup in parse_command_line finds at most one entry.
const OptionSpec option_specs[] = {
    {"--context", true, true, true},   {"--host", true, true, true},
    {"--pages", true, true, true},     {"--in", true, false, true},
    {"--out", true, false, true},      {"--depth", true, false, true},
    {"--set", true, false, true, true}, {"--layer", true, false, true, true},
    {"--threads", true, false, true},  {"--time", true, false, true},
    {"--repeat", true, false, true},   {"--straight", false, false, true},
    {"--bounds", true, false, true},   {"--timeout", true, true, true},
    {"--in-process", false, true, true}, {"--scale", true, false, true},
    {"--pixel-aspect", true, false, true}, {"--type", true, false, true},
};

// Splits at the first '=', so "a=b=c" gives ("a", "b=c"). A missing '=' or an empty name ("=x") is
// refused. An empty value ("a=") is accepted here, and --layer refuses it separately.
bool split_pair(const std::string& text, std::pair<std::string, std::string>& pair)
{
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    pair = {text.substr(0, equals), text.substr(equals + 1)};
    return true;
}

// Runs only for names found in option_specs and allowed for the command. It sets error and returns
// false on a bad value. The flag options and any name without a branch fall through to true.
bool apply_option(const std::string& name, const std::string& value, CommandLine& line,
                  std::string& error)
{
    const auto bad = [&](const std::string& expected) {
        error = "bad value '" + value + "' for " + name + ": expected " + expected;
        return false;
    };
    // A refused number: out of range says so, anything else what was expected.
    const auto bad_number = [&](NumberError kind, const std::string& expected) {
        error = "bad value '" + value + "' for " + name + ": " + number_error_text(kind, expected);
        return false;
    };
    // Scratch output for parse_int, shared by --depth, --threads and --repeat.
    long long number = 0;
    if (name == "--context") {
        if (value != "filter" && value != "general")
            return bad("filter or general");
        line.context = value;
    } else if (name == "--host") {
        if (value.empty())
            return bad("a host name");
        line.host_name = value;
    } else if (name == "--pages") {
        std::vector<double> numbers;
        const NumberError kind = read_number_list(value, numbers);
        // A malformed or out-of-range item is reported before the count is checked, so "1,x" names
        // the bad number rather than the count.
        if (kind != NumberError::none)
            return bad_number(kind, "MAX,ROWS,COLS, three whole numbers");
        if (numbers.size() != 3)
            return bad("MAX,ROWS,COLS, three whole numbers");
        // Checking for whole numbers from -1 to INT_MAX makes the int casts below exact. -1 passes
        // for all three here, and the next check leaves it only to MAX: "-1,2,3" is accepted,
        // "5,-1,3" is refused.
        for (double n : numbers)
            if (n != std::floor(n) || n < -1 || n > INT_MAX)
                return bad("MAX,ROWS,COLS, three whole numbers (MAX may be -1)");
        if (numbers[1] < 0 || numbers[2] < 0)
            return bad("rows and columns of 0 or more");
        line.has_pages = true;
        line.max_pages = static_cast<int>(numbers[0]);
        line.page_rows = static_cast<int>(numbers[1]);
        line.page_columns = static_cast<int>(numbers[2]);
    } else if (name == "--in") {
        line.input = value;
    } else if (name == "--out") {
        line.output = value;
    } else if (name == "--type") {
        if (value != "png" && value != "exr")
            return bad("png or exr");
        line.output_type = value;
    } else if (name == "--depth") {
        // The range check 0..64 only screens the text; "24" passes it and is still refused by the
        // 8/16/32 test.
        if (!parse_int(value, 0, 64, number) || (number != 8 && number != 16 && number != 32))
            return bad("8, 16 or 32");
        line.depth_bits = static_cast<int>(number);
    } else if (name == "--set") {
        std::pair<std::string, std::string> pair;
        if (!split_pair(value, pair))
            return bad("NAME=VALUE");
        line.sets.push_back(pair);
    } else if (name == "--layer") {
        std::pair<std::string, std::string> pair;
        // split_pair already refuses an empty clip name, and this refuses an empty image.
        if (!split_pair(value, pair) || pair.second.empty())
            return bad("CLIP=IMAGE");
        line.layers.push_back(pair);
    } else if (name == "--threads") {
        if (!parse_int(value, 1, max_threads, number))
            return bad("a thread count from 1 to " + std::to_string(max_threads));
        line.threads = static_cast<unsigned>(number);
    } else if (name == "--time") {
        // read_double leaves line.time at its default of 0 unless the text is a finite number.
        const NumberError kind = read_double(value, line.time);
        if (kind != NumberError::none)
            return bad_number(kind, "a finite number");
    } else if (name == "--repeat") {
        if (!parse_int(value, 1, max_repeat, number))
            return bad("a count from 1 to " + std::to_string(max_repeat));
        line.repeat = static_cast<int>(number);
        // timed is set by the option itself, so "--repeat 1" still prints the render times.
        line.timed = true;
    } else if (name == "--straight") {
        line.straight = true;
    } else if (name == "--bounds") {
        std::vector<double> numbers;
        const NumberError kind = read_number_list(value, numbers);
        if (kind != NumberError::none)
            return bad_number(kind, "X1,Y1,X2,Y2, four whole numbers");
        if (numbers.size() != 4)
            return bad("X1,Y1,X2,Y2, four whole numbers");
        for (double n : numbers)
            if (n != std::floor(n))
                return bad("X1,Y1,X2,Y2, four whole numbers");
        // Checking for whole numbers first, then |n| <= 2^24, makes the int casts exact.
        for (double n : numbers)
            if (std::fabs(n) > max_coordinate)
                return bad("coordinates from -" + std::to_string(max_coordinate) + " to " +
                           std::to_string(max_coordinate) + " (the largest frame supported)");
        // Both sides must grow strictly, so empty or inverted rectangles are refused. For
        // "0,240,320,480" the window is 320 by 240, an area of 76800 pixels.
        if (numbers[2] <= numbers[0] || numbers[3] <= numbers[1])
            return bad("X2 above X1 and Y2 above Y1");
        // Each side is at most 2^25, so the product is at most 2^50, which a double holds exactly.
        const double area = (numbers[2] - numbers[0]) * (numbers[3] - numbers[1]);
        if (area > static_cast<double>(max_window_pixels))
            return bad("a rectangle of at most " + std::to_string(max_window_pixels) + " pixels");
        line.has_bounds = true;
        line.bounds = {static_cast<int>(numbers[0]), static_cast<int>(numbers[1]),
                       static_cast<int>(numbers[2]), static_cast<int>(numbers[3])};
    } else if (name == "--timeout") {
        const NumberError kind = read_double(value, line.timeout_seconds);
        if (kind != NumberError::none)
            return bad_number(kind, "a number of seconds above 0");
        // Zero is refused, so a positive timeout_seconds later means --timeout was given; the
        // --in-process check relies on this.
        if (line.timeout_seconds <= 0)
            return bad("a number of seconds above 0");
    } else if (name == "--in-process") {
        line.in_process = true;
    } else if (name == "--scale") {
        // One scale for both axes, or one per axis as some hosts pass them.
        std::vector<double> numbers;
        const NumberError kind = read_number_list(value, numbers);
        if (kind != NumberError::none)
            return bad_number(kind, "a render scale above 0, at most 1, or two (SX,SY)");
        if (numbers.size() > 2)
            return bad("one render scale, or two (SX,SY)");
        for (double n : numbers)
            if (!(n >= min_scale && n <= 1.0))
                return bad("a render scale from " + number_text(min_scale) + " to 1");
        // The list is never empty here, because an empty text fails in read_double. One value
        // therefore fills both axes: "0.5" gives {0.5, 0.5}, while "0.5,0.25" gives {0.5, 0.25}.
        line.scale = {numbers.front(), numbers.back()};
    } else if (name == "--pixel-aspect") {
        const NumberError kind = read_double(value, line.pixel_aspect);
        if (kind != NumberError::none)
            return bad_number(kind, "a pixel aspect ratio above 0");
        if (!(line.pixel_aspect >= min_pixel_aspect && line.pixel_aspect <= max_pixel_aspect))
            return bad("a pixel aspect ratio from " + number_text(min_pixel_aspect) + " to " +
                       number_text(max_pixel_aspect));
    }
    return true;
}

}  // namespace

NumberError read_double(const std::string& text, double& value)
{
    // strtod would skip leading whitespace, so it is refused here; together with the end-pointer
    // test, the whole text must be the number.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return NumberError::malformed;
    char* end = nullptr;
    // strtod sets errno only on error, so it is cleared first to tell a stale value from a fresh
    // one.
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size())
        return NumberError::malformed;
    // strtod reports range errors both ways: an overflow gives infinity, an underflow (every
    // denormal, and values that round to 0) a finite result that is still the nearest double.
    if (errno == ERANGE && std::isinf(parsed))
        return NumberError::out_of_range;
    if (!std::isfinite(parsed))
        return NumberError::malformed;  // "inf", "nan": text, not a number we take
    value = parsed;
    return NumberError::none;
}

bool parse_double(const std::string& text, double& value)
{
    return read_double(text, value) == NumberError::none;
}

// Reads a base-10 integer within [min, max], both inclusive. Leading whitespace and trailing
// characters are refused, an overflow is refused through ERANGE, and value changes only on
// success.
bool parse_int(const std::string& text, long long min, long long max, long long& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || errno == ERANGE || parsed < min || parsed > max)
        return false;
    value = parsed;
    return true;
}

// Clears values, then reads the items between commas in turn and stops at the first refused item,
// leaving the items read before it. When no comma is left, comma - start is huge and substr clamps
// it to the rest of the text. An empty item, as in "1,,2" or "1,", reaches read_double as "" and
// is malformed. For example, "1,2.5,3" gives three values.
NumberError read_number_list(const std::string& text, std::vector<double>& values)
{
    values.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        double value = 0;
        const NumberError error = read_double(text.substr(start, comma - start), value);
        if (error != NumberError::none)
            return error;
        values.push_back(value);
        if (comma == std::string::npos)
            return NumberError::none;
        start = comma + 1;
    }
}

bool parse_number_list(const std::string& text, std::vector<double>& values)
{
    return read_number_list(text, values) == NumberError::none;
}

std::string number_error_text(NumberError error, const std::string& expected)
{
    if (error == NumberError::out_of_range)
        return "out of range (numbers reach at most 1.7976931348623157e308 either side of 0)";
    return "expected " + expected;
}

bool parse_command_line(const std::vector<std::string>& args, CommandLine& line,
                        std::string& error)
{
    // Resetting line first keeps values from an earlier call from leaking into this one.
    line = CommandLine();
    if (args.empty()) {
        error = "no command given";
        return false;
    }
    const std::string& command = args[0];
    // help is recognised only as the first argument, and anything after it is ignored.
    if (command == "help" || command == "--help" || command == "-h") {
        line.command = Command::help;
        return true;
    }
    if (command == "list")
        line.command = Command::list;
    else if (command == "describe")
        line.command = Command::describe;
    else if (command == "render")
        line.command = Command::render;
    else {
        error = "unknown command '" + command + "'";
        return false;
    }

    std::vector<std::string> positional;
    std::vector<const OptionSpec*> given;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only arguments starting with "--" are options. "-x" and "-" count as positional, while a
        // bare "--" is looked up as an option name and refused.
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            positional.push_back(arg);
            continue;
        }
        std::string name = arg, value;
        bool inline_value = false;
        // The split is at the first '=', so "--set=a=b" gives the name --set and the value "a=b".
        const std::size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            inline_value = true;
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& candidate : option_specs)
            if (name == candidate.name)
                spec = &candidate;
        const bool allowed = spec && ((line.command == Command::describe && spec->describe) ||
                                      (line.command == Command::render && spec->render));
        if (!allowed) {
            error = "unknown option '" + name + "' for " + command;
            return false;
        }
        // Repeats are found by table entry, so "--depth 8 --depth=16" is refused whichever form
        // each occurrence uses.
        if (!spec->repeats && std::find(given.begin(), given.end(), spec) != given.end()) {
            error = "option " + name + " given more than once";
            return false;
        }
        given.push_back(spec);
        if (spec->takes_value && !inline_value) {
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            // The next argument is taken as it stands, even if it starts with "--": "--host
            // --straight" sets the host name to "--straight".
            value = args[++i];
        } else if (!spec->takes_value && inline_value) {
            error = "option " + name + " takes no value";
            return false;
        }
        if (!apply_option(name, value, line, error))
            return false;
    }

    // This check runs after all options are read, so the order of the two options does not matter.
    if (line.in_process && line.timeout_seconds > 0) {
        error = "--timeout cannot be used with --in-process: plug-in code running in this "
                "process cannot be stopped safely (leave out one of them)";
        return false;
    }
    // For list every positional argument is a folder, and plugin stays empty.
    if (line.command == Command::list) {
        if (positional.empty()) {
            error = "list needs at least one folder";
            return false;
        }
        line.directories = positional;
        return true;
    }
    if (positional.size() != 1) {
        // positional[1] is the first surplus argument, so only that one is named in the message.
        error = positional.empty() ? command + " needs a plug-in (bundle, .ofx file or identifier)"
                                   : "unexpected argument '" + positional[1] + "'";
        return false;
    }
    line.plugin = positional[0];
    // --in and --out are required only for render; describe ignores them because it never accepts
    // them.
    if (line.command == Command::render) {
        if (line.input.empty() || line.output.empty()) {
            error = "render needs --in IMAGE and --out IMAGE";
            return false;
        }
    }
    return true;
}

const char* usage_text()
{
    // The usage text is a string literal, so the returned pointer stays valid for the whole run.
    return "usage:\n"
           "  qvhost list DIR...\n"
           "  qvhost describe PLUGIN [--context filter|general] [--host NAME]\n"
           "                 [--pages MAX,ROWS,COLS]\n"
           "  qvhost render PLUGIN --in IMAGE --out IMAGE [--depth 8|16|32]\n"
           "                [--set NAME=VALUE]... [--layer CLIP=IMAGE]... [--threads N]\n"
           "                [--time T] [--repeat N] [--host NAME] [--straight]\n"
           "                [--bounds X1,Y1,X2,Y2] [--scale S|SX,SY] [--pixel-aspect A]\n"
           "                [--context filter|general]\n"
           "                [--type png|exr]\n"
           "\n"
           "PLUGIN is a bundle folder, a .ofx binary, or a plug-in identifier found on\n"
           "OFX_PLUGIN_PATH (then /usr/OFX/Plugins).\n"
           "IMAGE is a PNG (8 or 16 bits) or OpenEXR file; --in and --layer also take\n"
           "pattern:WIDTHxHEIGHT, a built-in test picture. Output PNGs have 8 bits at\n"
           "--depth 8 and 16 bits otherwise; output OpenEXR files hold float samples.\n"
           "An --out of /dev/stdout, /dev/fd/N or a link to one writes the picture into\n"
           "that stream of qvhost's. --type png|exr writes that type whatever the --out\n"
           "name says; without it the name's ending tells, and such a stream takes PNG.\n"
           "VALUE: a number; x,y for points; r,g,b[,a] for colours; option text or 1-based\n"
           "index for choices; true or false for checkboxes; text for strings.\n"
           "--depth defaults to the deepest the host offers (32, float; 16 under --host mlt);\n"
           "--straight hands the images over unpremultiplied.\n"
           "--host NAME acts as that host: generic (the default), nuke, fusion, toxik,\n"
           "assimilator, or mlt (which hands every image over unpremultiplied, at 8 or 16\n"
           "bits, rows top-down, leaves out what that host leaves out, and below full size\n"
           "scales the frame to whole pixels, renders at the scaled size over the full size\n"
           "and states regions in the scaled frame's pixels); any other NAME is the generic\n"
           "host under that id.\n"
           "The --in and --layer pictures cover 0,0 to their own width and height; --bounds\n"
           "renders that pixel rectangle of the frame (default: all of --in) in OpenFX\n"
           "frame coordinates: x counts from the left, y up from the bottom row, and X2,Y2\n"
           "lie just past the rectangle. For a 640x480 --in, --bounds 0,240,320,480 renders\n"
           "its top left quarter. --scale S renders at render scale S as a host does for\n"
           "proxies: the pictures are handed over box-filtered to their size times S, and\n"
           "--bounds counts pixels at that scale; --scale SX,SY scales each axis by its own.\n"
           "--pixel-aspect A gives every clip pixels A times as wide as high (default 1).\n"
           "--repeat N renders N times and prints the minimum and median time of the render\n"
           "action.\n"
           "--timeout SECONDS gives up on a plug-in whose own code runs longer than that\n"
           "(the host's work, such as writing the output, is not counted); --in-process runs\n"
           "the plug-in in this process instead of a child process (for debuggers), and so\n"
           "takes no --timeout: plug-in code in this process cannot be stopped safely.\n"
           "Options other than --set and --layer may be given only once.\n"
           "\n"
           "exit status: 0 done; 1 bad command line, input file or parameter value, or the\n"
           "output could not be written; 2 not a plug-in, or the plug-in failed an action;\n"
           "3 the plug-in crashed, ended the process or did not finish in time.\n";
}

}  // namespace qvhost

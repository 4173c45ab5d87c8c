// The command line of qvhost: commands, options and the checks made before any plug-in loads.
//
//   qvhost list DIR...
//   qvhost describe PLUGIN [--context filter|general] [--host NAME] [--pages MAX,ROWS,COLS]
//   qvhost render PLUGIN --in IMAGE --out IMAGE [--depth 8|16|32] [--set NAME=VALUE]...
//          [--layer CLIP=IMAGE]... [--threads N] [--time T] [--repeat N] [--host NAME]
//          [--straight] [--bounds X1,Y1,X2,Y2] [--scale S|SX,SY] [--pixel-aspect A]
//          [--context filter|general]
//          [--type png|exr]
//
// Every command also takes --timeout SECONDS (give up on a plug-in that hangs) or
// --in-process (no child process; for running under a debugger), not both. Options other than
// --set and --layer may be given only once.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qvhost {

enum class Command { help, list, describe, render };

struct PixelBounds {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct ScalePair {
    double x = 1.0, y = 1.0;
};

struct CommandLine {
    Command command = Command::help;
    std::vector<std::string> directories;  // list
    std::string plugin;                    // describe, render
    std::string context;                   // "filter", "general" or "" (filter if offered)
    std::string host_name;                 // "" = the generic test host
    bool has_pages = false;
    int max_pages = 0, page_rows = 0, page_columns = 0;
    std::string input, output;
    std::string output_type;  // --type: "png", "exr", or "" (the --out name tells)
    int depth_bits = 0;  // 0: the deepest the host hands images over at
    std::vector<std::pair<std::string, std::string>> sets;    // NAME=VALUE, in order
    std::vector<std::pair<std::string, std::string>> layers;  // CLIP=IMAGE, in order
    unsigned threads = 0;                                      // 0 = the machine's
    double time = 0.0;
    int repeat = 1;
    bool timed = false;  // --repeat given: print the render action's times
    bool straight = false;
    bool has_bounds = false;
    PixelBounds bounds;   // the render window, in pixels at the render scale
    ScalePair scale;      // render scale asked for: images are handed over at their bounds
                          // times this (or as the --host rounds it)
    double pixel_aspect = 1.0;  // pixel aspect ratio of every clip
    bool in_process = false;
    double timeout_seconds = 0.0;
};

// Parses argv (without the program name). Returns false with a one-line message when the
// command line is wrong: unknown command or option, missing or malformed value, out-of-range
// number (a depth other than 8, 16 or 32, a thread count of 0, ...), an option given twice,
// --timeout with --in-process.
bool parse_command_line(const std::vector<std::string>& args, CommandLine& line,
                        std::string& error);

// The usage text printed by `qvhost help` and after a command-line error.
const char* usage_text();

// Number parsing shared with parameter values: whole text only, finite, in range. A number too
// small for a double is taken as the nearest one (denormals are numbers, 1e-400 is 0); one too
// large is refused as out of range.
enum class NumberError { none, malformed, out_of_range };
NumberError read_double(const std::string& text, double& value);
bool parse_double(const std::string& text, double& value);
bool parse_int(const std::string& text, long long min, long long max, long long& value);
// Comma-separated numbers ("1,2.5,3"); empty items are errors. The first refused item decides.
NumberError read_number_list(const std::string& text, std::vector<double>& values);
bool parse_number_list(const std::string& text, std::vector<double>& values);
// What a refused number lacked, for a message: `expected` for malformed text, and for a number
// beyond the largest double "out of range" with that limit.
std::string number_error_text(NumberError error, const std::string& expected);

}  // namespace qvhost

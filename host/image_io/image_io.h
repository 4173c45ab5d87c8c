// Image files for the test host: PNG (8 and 16 bits per sample, through libpng) and OpenEXR
// (half and float channels, through the OpenEXR library), the built-in test picture, and the
// conversion between a picture and the pixel memory a host hands to a plug-in.
//
// Contract:
// - An `RgbaPicture` holds float RGBA samples, rows top to bottom as files store them; 0 is
//   black and 1 is white, values outside 0..1 are kept. `premultiplied` says whether colour is
//   multiplied by alpha.
// - PNG stores straight (unassociated) alpha, OpenEXR premultiplied (associated) alpha; readers
//   report the file's state and writers convert to it, so a picture keeps its look through a
//   round trip.
// - Files written are finite, like the plug-ins' own output: an OpenEXR sample that is NaN is
//   written as 0, one beyond the largest value of the file's sample type (float or half) as
//   that value with its sign. Reading keeps what the file holds.
// - Host pixel memory follows the OpenFX layout: RGBA packed, rows bottom to top from the
//   address given, `row_bytes` apart (may be negative); 8-bit samples 0..255, 16-bit 0..65535,
//   float 0..1. Storing to 8 or 16 bits clamps to 0..1 and rounds to nearest; NaN stores as 0.
// - Every function reports failure through its return value and a message naming the file and
//   the cause; none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RgbaPicture {
    int width = 0;
    int height = 0;
    bool premultiplied = false;
    std::vector<float> samples;  // width * height * 4, top row first

    float* pixel(int x, int y) { return &samples[(static_cast<std::size_t>(y) * width + x) * 4]; }
    const float* pixel(int x, int y) const
    {
        return &samples[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

// Sample type of an OpenEXR file written by `write_image`.
enum class ExrSamples { half_float, full_float };

// The type of a picture file: from_name takes it from the name's ending (see `output_type`).
enum class ImageType { from_name, png, exr };

// How a picture is written: PNG samples of 8 or 16 bits, OpenEXR channels of half or float.
struct ImageWriteOptions {
    int png_bits = 8;
    ExrSamples exr_samples = ExrSamples::full_float;
    // Told each hidden name the picture is about to take, before that name is made, so that a
    // caller can remove it should the process be ended before the write finishes (a write that
    // returns has renamed or removed it). Such a name exists where the file system cannot make
    // a file without a name, and, briefly, when the picture replaces an existing file.
    std::function<void(const std::string& partial)> before_partial_file = nullptr;
    // Called once the whole picture is in its file and just before the file takes its name: the
    // last moment at which ending the process loses the write (tests hold the writer there). A
    // fifo, a device or a stream, written into, takes no name.
    std::function<void()> before_naming = nullptr;
    // false writes through a hidden named file even where the file system can make one without
    // a name, as where it cannot.
    bool unnamed_file = true;
    // The picture's type; from_name takes it from the name.
    ImageType type = ImageType::from_name;
    // A stream held by `hold_output_stream` (0 or more): the picture goes into it, the name
    // serving only for its type and for messages. -1 finds where the name leads.
    int stream = -1;
};

// Reads a PNG or OpenEXR file (chosen by its content, not its name), or makes the built-in test
// picture when `source` reads "pattern:WIDTHxHEIGHT". Greyscale, palette and alpha-less files are
// widened to RGBA with opaque alpha. Returns false and fills `error` on failure.
bool read_image(const std::string& source, RgbaPicture& picture, std::string& error);

// Writes `picture` as PNG or OpenEXR, of the type `output_type` gives. A `path` that is a
// symbolic link is followed, through any chain of links, to the file it names, which is written
// in its own folder; the links stay. No name holds a part of the picture: it is written to a
// file without a name in the folder of that file and linked to its name once complete (to an
// existing file through a hidden name ".NAME.qvhost-PID-N", NAME cut short where a name that
// long would not fit, and a rename over it, so the earlier picture stays whole until then).
// Where the file system cannot make a file without a name, it is written to that hidden name and
// renamed once complete. A file this process may not write is refused and left as it was; one
// replaced keeps its permission bits, and its owner and group where this process may set them.
// A fifo or a device is written into once the whole picture is encoded, and never replaced; a
// socket is refused. A name that leads to one of this process's own descriptors (/dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, directly or through links) is that stream, and the
// picture is written into it as it stands, appended where it appends: the file behind it is
// never replaced or cut short. Another process's descriptor, or one this process does not have
// open, is refused.
bool write_image(const std::string& path, const RgbaPicture& picture,
                 const ImageWriteOptions& options, std::string& error);

// The type of a picture written to `path`: `asked`, unless from_name; else the name's ending
// (".png" or ".exr", any case); else PNG for a name that leads to a stream, which has no name of
// its own to tell a type (`--out /dev/stdout`). False when none of these applies.
bool output_type(const std::string& path, ImageType asked, bool stream, ImageType& type);

// Where `path` leads to one of this process's descriptors (see `write_image`), a copy of that
// descriptor in `held`, closed on exec, for `ImageWriteOptions::stream`: the picture then reaches
// the stream the name meant when it was given, whatever the process's descriptors become (qvhost
// renders in a child whose standard output is standard error). `held` is -1 for any other name.
// False, with a message, for a name `write_image` would refuse.
bool hold_output_stream(const std::string& path, int& held, std::string& error);

// The built-in test picture: colour bars, a grey ramp, a hue sweep, a two-way colour gradient, a
// grid, a bright dot whose centre goes to 4 (above white, so float renders see highlights), and
// an alpha ramp down the right-hand eighth. Straight alpha.
RgbaPicture make_test_pattern(int width, int height);

// Parses "pattern:WIDTHxHEIGHT". Returns false (with `error` set) when `source` starts with
// "pattern:" but the size is malformed or too large; `is_pattern` tells whether it does.
bool parse_pattern_source(const std::string& source, bool& is_pattern, int& width, int& height,
                          std::string& error);

// Converts colour between straight and premultiplied alpha in place. Unpremultiplying a pixel
// whose alpha is not above 0 gives black: its colour cannot be recovered. A finite colour stays
// finite: a result beyond the float range saturates at the largest float of its sign.
void set_premultiplied(RgbaPicture& picture, bool premultiplied);

// Stores `picture` into host pixel memory at `bits` (8, 16 or 32) with the wanted alpha state.
// `bottom_left` addresses the first sample of the bottom row; the picture's top row goes to row
// height-1. Returns false for an unsupported depth.
bool store_to_host(const RgbaPicture& picture, int bits, bool premultiplied, void* bottom_left,
                   std::ptrdiff_t row_bytes);

// Reads host pixel memory back into a picture in the memory's alpha state.
bool load_from_host(const void* bottom_left, std::ptrdiff_t row_bytes, int width, int height,
                    int bits, bool premultiplied, RgbaPicture& picture);

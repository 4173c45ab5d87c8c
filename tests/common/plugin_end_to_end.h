#pragma once
// The one shape of every plug-in's end-to-end tests (tests/<effect>/<effect>_plugin_test.cpp):
// the built bundle is loaded into the test host and driven through its two C entry points only,
// as an application drives it. Include this header alone; it brings every shared piece.
//
//   the plug-in's facts        PluginFacts: bundle, label, identifier, layer clip, handle, log
//   a host with the bundle     LoadedBundle (loaded_bundle.h): instances whose project is the
//                              picture; set_number and set_parameter set values or fail the test
//   describing                 describes_identity, described_parameter_names, expect_described,
//                              expect_numbers
//                              (a table of NumberParameter rows), offers_overlay (Nuke: none)
//   its log                    log_of_a_render: the log file after one small render;
//                              logs_a_render: the lines it must hold
//   pictures                   picture, uniform_picture, white_dot, all_depths, code_step,
//                              largest_double, test_pattern (qvhost's), pattern_disc,
//                              luminance
//   rendering                  render_frame (the whole frame), window_render::render (any window
//                              at any scale), window_render::connect_at_scale (window_render.h)
//   windows and threads        window_render::window_matches_frame, windows_match_frame,
//                              render_on_one_and_eight_threads, same_pixels, all_finite,
//                              expect_frames_alike_on_one_and_eight_threads
//   random settings            window_render::set_random_parameters (random_parameters.h)
//   regions                    defines_region, asks_for_whole_source
//   faults                     expect_finite_at_extremes (a table of ExtremeCase rows over depths
//                              and odd sizes), for_each_depth, for_each_depth_and_size,
//                              for_each_depth_and_alpha, expect_renders_after_an_abort
//   qvhost                     qvhost_describes (from the facts), qvhost_renders
//                              (plugin_test_support.h)
//   parameters                 enabled, set_origin (the "origin" point at a pixel, y up),
//                              set_busy_blocks (the shared blocks on)
//   comparisons                same_bytes, near_pixels, all_pixels_near,
//                              mean_difference_in_blocks
//   shared behaviours          expect_depths_agree (one picture at every depth),
//                              expect_windows_match_at_every_depth_and_scale (and
//                              windows_around_an_offset_source),
//                              expect_random_settings_render_alike (whole frames, windows and
//                              half scale), half_scale_difference (against the full render),
//                              grey_source_with_a_layer_on_the_left,
//                              expect_the_pattern_selected_alike_at_every_depth,
//                              expect_mlt_profile_renders_like_generic_straight (a host that
//                              leaves out what MLT leaves out)
//   means of equal values      expect_opaque_stays_opaque, expect_uniform_stays_uniform (a table
//                              of EqualMeansCase rows at 8 and 16 bits)
//   names                      `using namespace end_to_end::test_names;` brings the names every
//                              test file uses (HostImage, PixelDepth, picture, render_frame, ...)
//
// A test file names its facts once and writes each behaviour as a TEST on these pieces:
//
//     const end_to_end::PluginFacts box_blur = {QV_PLUGIN_BUNDLE, "QV Box Blur",
//         "org.quorvane.openFX.BoxBlur", "offset layer", false, "box_blur_ofx.log"};
//
//     TEST(BoxBlurPlugin, DescribesItsIdentity)
//     {
//         LoadedBundle loaded(box_blur.bundle);
//         EXPECT_TRUE(end_to_end::describes_identity(loaded.plugin(), box_blur));
//     }
//
//     TEST(BoxBlurPlugin, WindowsHoldTheFramesPixels)
//     {
//         LoadedBundle loaded(box_blur.bundle);
//         auto instance = loaded.instance(31, 17);
//         instance->connect("Source", end_to_end::picture(31, 17, PixelDepth::Float));
//         EXPECT_TRUE(window_render::windows_match_frame(*instance, {}, {0, 0, 31, 17},
//                                                        {{0, 0, 5, 17}, {12, 6, 18, 10}}));
//     }
//
// The test's log check comes first in its file: a plug-in finds its log when it is first loaded.
// CMake builds the program with quorvane_add_plugin_test (cmake/QuorvaneTesting.cmake), which
// defines QV_PLUGIN_BUNDLE (the bundle's folder) and QVHOST_EXE (the qvhost command).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/testhost/test_host.h"
#include "ofxImageEffect.h"
#include "tests/common/loaded_bundle.h"
#include "tests/common/plugin_test_support.h"
#include "tests/common/random_parameters.h"
#include "tests/common/window_render.h"

namespace end_to_end {

// What a plug-in is to a host. Every Quorvane plug-in is in the grouping "Quorvane", at version
// 1.2, with the clips "Source", "Output" and one optional layer clip.
struct PluginFacts {
    const char* bundle;      // the bundle's folder
    const char* label;       // "QV Box Blur"
    const char* identifier;  // "org.quorvane.openFX.BoxBlur"
    const char* layer_clip;  // "offset layer"
    bool overlay;            // an "origin" handle (offered on every host but Nuke)
    const char* log_file;    // "box_blur_ofx.log", under $HOME/quorvane
};

constexpr double largest_double = 1.7976931348623157e308;

constexpr testhost::PixelDepth all_depths[] = {testhost::PixelDepth::Byte,
                                               testhost::PixelDepth::Short,
                                               testhost::PixelDepth::Float};

// One code of an integer depth in the 0..1 scale (1/255, 1/65535); 0 at float.
float code_step(testhost::PixelDepth depth);

// ---- describing ----

// Label, grouping, identifier, version, the handle, and in the filter context exactly the clips
// "Source", "Output" and the layer clip, which is optional, no mask and without temporal access.
::testing::AssertionResult describes_identity(testhost::Plugin& plugin, const PluginFacts& facts);

// The names of the described parameters in their order, pages left out.
std::vector<std::string> described_parameter_names(const testhost::ContextDescription& context);

// describes_identity, then exactly `names` as the described parameters in order (pages left
// out). Returns the filter context's description for the file's own checks.
const testhost::ContextDescription& expect_described(LoadedBundle& loaded,
                                                     const PluginFacts& facts,
                                                     const std::vector<std::string>& names);

// Whether the plug-in offers its overlay on a host of `profile`. Loads the bundle into a host of
// its own: call it where no other test host is alive.
bool offers_overlay(const PluginFacts& facts, testhost::HostProfile profile);

// A described number: type, default, slider (display) range and hard range; the double type,
// label and parent are checked where given.
struct NumberParameter {
    const char* name;
    double value, display_min, display_max, min, max;
    const char* type = kOfxParamTypeDouble;
    const char* double_type = nullptr;
    const char* label = nullptr;
    const char* parent = nullptr;
};

void expect_numbers(const testhost::ContextDescription& context,
                    const std::vector<NumberParameter>& numbers);

// ---- the log ----

// The plug-in's log after one 8 x 8 float render in a fresh home folder, as a user's first use
// leaves it. Must run before anything else in the program loads the bundle.
std::string log_of_a_render(const PluginFacts& facts);

// The log after log_of_a_render holds every one of `lines`.
::testing::AssertionResult logs_a_render(const PluginFacts& facts,
                                         const std::vector<std::string>& lines);

// ---- pictures ----

// Smooth colours (red along x, green along y), sharp-edged blue checks and, unless opaque,
// alpha varying from 0.25 to 1; straight or premultiplied; over any bounds, the pattern starting
// at the bounds' corner.
testhost::HostImage picture(const OfxRectI& bounds, testhost::PixelDepth depth,
                            bool premultiplied = true, bool opaque = true);
testhost::HostImage picture(int width, int height, testhost::PixelDepth depth,
                            bool premultiplied = true, bool opaque = true);

// Every pixel (r, g, b, a), premultiplied.
testhost::HostImage uniform_picture(int width, int height, testhost::PixelDepth depth, float r,
                                    float g, float b, float a);

// A white pixel (every channel 1) at (x, y) of a width x height picture of black, opaque or
// transparent.
testhost::HostImage white_dot(int width, int height, int x, int y,
                              testhost::PixelDepth depth = testhost::PixelDepth::Float,
                              bool opaque_black = true);

// The built-in picture of `qvhost render --in pattern:WIDTHxHEIGHT` (host/image_io/image_io.h)
// handed over at `depth`: bars, a grey ramp, hues, a gradient, a grid, an alpha ramp down the right
// and a disc of light whose centre goes to 4 at float (the integer depths hold it at full scale).
testhost::HostImage test_pattern(int width, int height, testhost::PixelDepth depth,
                                 bool premultiplied = true);

// The pixels (x, y) of test_pattern's disc whose light lies above full scale at float.
std::vector<std::pair<int, int>> pattern_disc(int width, int height);

// The luminance of pixel (x, y)'s colour as the image holds it, in the 0..1 scale, with the
// weights of the effects' own luminance (0.292687786 red, 0.552149646 green, 0.155162568 blue).
float luminance(const testhost::HostImage& image, int x, int y);

// ---- rendering ----

// The whole width x height frame at `scale`, through window_render::render (a failing status or
// anything the host noticed fails the test).
testhost::HostImage render_frame(testhost::Instance& instance, int width, int height,
                                 testhost::PixelDepth depth = testhost::PixelDepth::Float,
                                 bool premultiplied = true, double scale = 1.0);

// A 53 x 31 frame at every depth on a host that starts with one thread, `prepare` connecting the
// pictures and setting the values: render_on_one_and_eight_threads, the output premultiplied or
// straight.
void expect_frames_alike_on_one_and_eight_threads(
    const PluginFacts& facts, bool premultiplied,
    const std::function<void(testhost::Instance&, testhost::PixelDepth)>& prepare);

// ---- regions ----

// The output's region of definition (canonical, at render scale 1) is `expected`.
::testing::AssertionResult defines_region(testhost::Instance& instance, const OfxRectD& expected);

// Asked for `asked`, the plug-in wants `whole` of the source and, when `layer_clip` is connected,
// of the layer too.
::testing::AssertionResult asks_for_whole_source(testhost::Instance& instance,
                                                 const OfxRectD& asked, const OfxRectD& whole,
                                                 const char* layer_clip);

// ---- faults ----

// One row of extreme settings: values set together on a fresh instance.
struct ExtremeCase {
    const char* what;
    std::vector<std::pair<const char*, double>> values;
};

struct ExtremeRun {
    std::vector<std::pair<int, int>> sizes;  // frames, width x height
    bool premultiplied = true;               // of the output
    double max_seconds = 0.0;                // a frame must finish within this (0: no limit)
    // Connects the pictures of a w x h frame at `depth` and sets what the case leaves alone;
    // false skips the case at that size and depth.
    std::function<bool(testhost::Instance&, int, int, testhost::PixelDepth,
                       const ExtremeCase&)>
        prepare;
    // Looks at each output beyond its finite samples (optional).
    std::function<void(const testhost::HostImage&)> check;
};

// Runs `body` for every depth, naming it in the trace.
void for_each_depth(const std::function<void(testhost::PixelDepth)>& body);

// Runs `body` for every depth, premultiplied and straight, naming them in the trace.
void for_each_depth_and_alpha(const std::function<void(testhost::PixelDepth, bool)>& body);

// Runs `body` for every depth and every width x height of `sizes`, naming them in the trace.
void for_each_depth_and_size(const std::vector<std::pair<int, int>>& sizes,
                             const std::function<void(testhost::PixelDepth, int, int)>& body);

// Every case at every depth and size renders the whole frame with finite samples.
void expect_finite_at_extremes(LoadedBundle& loaded, const std::vector<ExtremeCase>& cases,
                               const ExtremeRun& run);

// At every depth a frame the host aborts succeeds, the next one renders, and nothing leaks.
// `prepare` connects the pictures and sets values; `after_abort` (optional) changes what the
// second render needs.
void expect_renders_after_an_abort(
    LoadedBundle& loaded, int width, int height,
    const std::function<void(testhost::Instance&, testhost::PixelDepth)>& prepare,
    const std::function<void(testhost::Instance&)>& after_abort = nullptr);

// ---- parameters ----

// Whether the host shows `name` enabled now.
bool enabled(testhost::Instance& instance, const std::string& name);

// Sets "origin" to the canonical point (x, y) (pixels, y upwards) of a width x height picture.
void set_origin(testhost::Instance& instance, double x, double y, int width, int height);

// Turns on the shared selection, channel control and colour bias blocks with values that change
// the picture: "lightness start" 40 softened 1.5, "channel green" 0.8, "bias hue" 0.2.
void set_busy_blocks(testhost::Instance& instance);

// ---- comparisons ----

// The same bounds, and the same bytes in every pixel.
::testing::AssertionResult same_bytes(const testhost::HostImage& expected,
                                      const testhost::HostImage& actual);

// Every sample of `actual` within `tolerance` of `expected`'s, over `expected`'s bounds.
::testing::AssertionResult near_pixels(const testhost::HostImage& expected,
                                       const testhost::HostImage& actual, float tolerance);

// Every pixel of `image` within `tolerance` of the one pixel (x, y) of `reference`, sample by
// sample: a frame that must come out as one colour, held against a known render of it.
::testing::AssertionResult all_pixels_near(const testhost::HostImage& image,
                                           const testhost::HostImage& reference, int x, int y,
                                           float tolerance);

// The mean absolute difference of a sample between a full-scale render and a half-scale one of
// the same frame, both compared in blocks of `block` x `block` full-size pixels: that averages
// out how each render samples edges, and keeps where light lies.
double mean_difference_in_blocks(const testhost::HostImage& full, const testhost::HostImage& half,
                                 int block);

// ---- shared behaviours ----

// Smooth colour (red along x, green along y, both up to `ramp`, blue `blue`) with opaque bright
// blocks of 8 x 8 on even pixels, so that halving the picture keeps it.
testhost::HostImage bright_blocks_picture(int width, int height, float ramp, float blue);

// `source` (a float picture at (0, 0)) rendered whole at render scale 1 and 0.5 (handed over at
// half size) after `prepare` set the values: mean_difference_in_blocks of 8 between the two.
double half_scale_difference(LoadedBundle& loaded, const testhost::HostImage& source,
                             const std::function<void(testhost::Instance&)>& prepare);

struct DepthAgreement {
    float byte_tolerance;
    float short_tolerance;
    // Compared with the float render clamped to 1: float keeps light above white, the integer
    // depths cannot.
    bool clamp_float = false;
};

// One picture of 8-bit values at (0, 0) handed over at every depth, `prepare` setting the values:
// the 8- and 16-bit renders within their tolerance of the float render.
void expect_depths_agree(LoadedBundle& loaded, const testhost::HostImage& byte_source,
                         const std::function<void(testhost::Instance&)>& prepare,
                         const DepthAgreement& agreement);

// Windows against the whole frame at every depth, alpha state and render scale (1, 0.5), in every
// variant of the settings, the layer connected or not.
struct WindowsRun {
    OfxRectI source;                // full-size bounds of the source, anywhere in the frame
    OfxRectI layer;                 // full-size bounds of the layer
    std::vector<OfxRectI> windows;  // at the render scale, or at full size (below)
    bool windows_at_full_size = false;  // scaled with the render scale
    std::vector<int> variants;
    // The source's and the layer's pictures over their bounds, at a depth and alpha state.
    std::function<testhost::HostImage(const OfxRectI&, testhost::PixelDepth, bool)> picture;
    std::function<testhost::HostImage(const OfxRectI&, testhost::PixelDepth, bool)>
        layer_picture;
    std::function<bool(int)> with_layer;                  // the variant connects the layer
    std::function<void(testhost::Instance&, int)> set;    // sets the variant's values
};

// The windows of the effects whose every output pixel may read the whole source and layer (the
// ray effects): a source off the frame's corner at (-6, 4)-(38, 33); windows inside it, across its
// edges and beyond it; three variants, all but variant 1 with a layer placed off the source at
// (-10, 0)-(30, 40). The effect adds its pictures and its settings.
WindowsRun windows_around_an_offset_source();

// An instance of the source's size per case, the source and (when the variant wants it) the
// layer connected at the render scale: each window holds the whole frame's pixels.
void expect_windows_match_at_every_depth_and_scale(LoadedBundle& loaded, const PluginFacts& facts,
                                                   const WindowsRun& run);

// A window of a whole frame drawn from `seed`: anywhere in it, at least one pixel.
OfxRectI random_window(unsigned seed, const OfxRectI& whole);

// Random settings of every parameter on a width x height frame, seeds 1 to `seeds`, each at a
// depth and alpha state of its own, the layer connected in one seed of three.
struct RandomRun {
    int width = 48;
    int height = 36;
    unsigned seeds = 12;
    // A picture of any size at a depth, alpha state and opacity (the source and a layer of
    // another size).
    std::function<testhost::HostImage(int, int, testhost::PixelDepth, bool, bool)> picture;
    // Sets the values from the seed and returns them as text (window_render::
    // set_random_parameters when empty).
    std::function<std::string(testhost::Instance&, unsigned)> randomise;
    // Looks at every whole frame (window_render::all_finite when empty).
    std::function<void(const testhost::HostImage&)> check;
};

// The whole frame passes the check, a window anywhere and one reaching past the frame's edges
// hold its pixels; the same project at render scale 0.5 likewise for a window of it.
void expect_random_settings_render_alike(LoadedBundle& loaded, const PluginFacts& facts,
                                         const RandomRun& run);

// A 30 x 20 light grey (0.8) opaque source at `depth` and, connected to the facts' layer clip, a
// white layer of another size over the source's left part, placed off its corner at
// (-5, 3)-(12, 40).
std::unique_ptr<testhost::Instance> grey_source_with_a_layer_on_the_left(
    LoadedBundle& loaded, const PluginFacts& facts, testhost::PixelDepth depth);

// The shared selection on a width x height test_pattern ("show" "selection only", "selection
// enable", "lightness start" 200): every depth takes the whole disc of light above full scale,
// and float takes exactly the pixels 16 bits takes.
void expect_the_pattern_selected_alike_at_every_depth(LoadedBundle& loaded, int width,
                                                      int height);

// Under testhost::HostProfile::mlt (no connected property on the layer clip, no project size,
// offset or extent, straight images in top-down buffers; below full size frames scaled to whole
// pixels at the scaled size over the full size, regions in the scaled frame's pixels) the
// plug-in renders, at 8 and 16 bits, at full size, half size and a third (sizes that round),
// with its defaults, with "origin" moved (where it has one) and with random settings, exactly
// the pixels the generic host gives for the same straight pictures at the same render scale;
// and so when that host also hands over a layer it does not say is connected, which counts as
// no layer. The project is the frame under the generic host, so the points land in the same
// place. Then `qvhost render` with `--host mlt` writes the file `--straight` writes, at full
// size and at --scale 0.5 of 97 x 61 and a third of 320 x 181 (the generic host given the
// MLT profile's scale per axis). `cheap` values are set after the random ones (a plug-in's
// supersampling, kept small). Loads the bundle into hosts of its own: call it where no other
// test host is alive.
void expect_mlt_profile_renders_like_generic_straight(
    const PluginFacts& facts, const std::string& qvhost,
    const std::vector<std::pair<const char*, double>>& cheap = {});

// ---- means of equal values ----

// One row of values set together on a fresh instance of a width x height frame (at (0, 0)),
// rendered whole at each of `depths`.
struct EqualMeansCase {
    const char* what;
    int width;
    int height;
    std::vector<std::pair<const char*, double>> values;
    std::vector<testhost::PixelDepth> depths = {testhost::PixelDepth::Byte,
                                                testhost::PixelDepth::Short};
};

// An opaque picture (`picture`, premultiplied) keeps every output alpha at full scale: a mean of
// full-scale alphas is full scale, however it is rounded on the way to the integer store.
void expect_opaque_stays_opaque(LoadedBundle& loaded, const std::vector<EqualMeansCase>& cases);

// Opaque pictures of one colour (two colours, each channel a whole 8-bit code) come out of an
// effect that only averages them as one colour: every output pixel holds the first one's bytes.
void expect_uniform_stays_uniform(LoadedBundle& loaded, const std::vector<EqualMeansCase>& cases);

// ---- qvhost ----

// `qvhost describe` prints the facts (label, grouping, version, layer clip, handle) and names
// `parameters` in order.
::testing::AssertionResult qvhost_describes(const std::string& qvhost, const PluginFacts& facts,
                                            const std::vector<std::string>& parameters);

// The names every end-to-end test file uses unqualified:
//     using namespace end_to_end::test_names;
namespace test_names {
using end_to_end::all_depths;
using end_to_end::picture;
using end_to_end::render_frame;
using end_to_end::uniform_picture;
using testhost::HostImage;
using testhost::ParamValue;
using testhost::PixelDepth;
using window_render::Frame;
inline constexpr const char* filter_context = kOfxImageEffectContextFilter;
}  // namespace test_names

}  // namespace end_to_end

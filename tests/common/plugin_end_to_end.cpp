/*
 * Shared end-to-end checks that each plug-in's suite calls with its PluginFacts. They check the
 * plug-in's description against a fixed grouping and version and a three-clip filter context, and
 * they build synthetic source pictures. They also compare renders across depths, alpha modes,
 * render scales, windows, thread counts and host profiles. Most checks give each case a fresh
 * instance from a LoadedBundle, connect pictures, set parameters, render through window_render,
 * and then compare samples. Failures reach gtest either as a returned AssertionResult or through
 * EXPECT/ASSERT inside the helper.
 */
#include "tests/common/plugin_end_to_end.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "host/image_io/image_io.h"

namespace end_to_end {

namespace {

// Every description and every instance here uses the filter context only.
constexpr const char* filter_context = kOfxImageEffectContextFilter;

// Every Quorvane plug-in's grouping and version.
constexpr const char* grouping = "Quorvane";
constexpr unsigned version_major = 1;
constexpr unsigned version_minor = 2;

// Renders the expected version as "[1, 2]", the array form that qvhost_describes searches for in
// qvhost's output.
std::string version_text()
{
    return "[" + std::to_string(version_major) + ", " + std::to_string(version_minor) + "]";
}

}  // namespace

// The gap between two neighbouring integer codes at a depth: 1/255 at 8 bits, 1/65535 at 16 bits,
// and 0 for float, which has no code grid.
float code_step(testhost::PixelDepth depth)
{
    return depth == testhost::PixelDepth::Byte    ? 1.0f / 255.0f
           : depth == testhost::PixelDepth::Short ? 1.0f / 65535.0f
                                                  : 0.0f;
}

::testing::AssertionResult describes_identity(testhost::Plugin& plugin, const PluginFacts& facts)
{
    // The top-level description is checked first and the filter context second. The first mismatch
    // returns a failure carrying the values actually seen, so any later property goes unreported.
    const testhost::EffectDescription& effect = plugin.description();
    if (effect.label != facts.label || effect.grouping != grouping ||
        effect.identifier != facts.identifier)
        return ::testing::AssertionFailure()
               << "label \"" << effect.label << "\", grouping \"" << effect.grouping
               << "\", identifier \"" << effect.identifier << "\"";
    if (effect.version_major != version_major || effect.version_minor != version_minor)
        return ::testing::AssertionFailure()
               << "version " << effect.version_major << "." << effect.version_minor;
    if (effect.has_overlay != facts.overlay)
        return ::testing::AssertionFailure() << "overlay " << effect.has_overlay;

    const testhost::ContextDescription& context = plugin.describe_in_context(filter_context);
    // Exactly three clips are allowed: the source, the output and the plug-in's layer clip. A
    // context with three clips but no layer is caught by the lookup below.
    if (context.clips.size() != 3 || context.clip(kOfxImageEffectSimpleSourceClipName) == nullptr ||
        context.clip(kOfxImageEffectOutputClipName) == nullptr)
        return ::testing::AssertionFailure() << context.clips.size() << " clips";
    const testhost::ClipDescription* layer = context.clip(facts.layer_clip);
    if (layer == nullptr)
        return ::testing::AssertionFailure() << "no clip \"" << facts.layer_clip << "\"";
    // The layer must be optional, must not be a mask, and must not ask for temporal access.
    if (!layer->optional || layer->is_mask || layer->temporal_access)
        return ::testing::AssertionFailure()
               << "\"" << facts.layer_clip << "\": optional " << layer->optional << ", mask "
               << layer->is_mask << ", temporal access " << layer->temporal_access;
    return ::testing::AssertionSuccess();
}

// Page parameters are left out, so the list holds only the settable parameters, in the order the
// plug-in described them.
std::vector<std::string> described_parameter_names(const testhost::ContextDescription& context)
{
    std::vector<std::string> names;
    for (const testhost::ParamDescription& p : context.params)
        if (p.type != kOfxParamTypePage)
            names.push_back(p.name);
    return names;
}

// The identity check is non-fatal, so the parameter list is still compared and the context is
// still returned when the identity is wrong.
const testhost::ContextDescription& expect_described(LoadedBundle& loaded,
                                                     const PluginFacts& facts,
                                                     const std::vector<std::string>& names)
{
    EXPECT_TRUE(describes_identity(loaded.plugin(), facts));
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    EXPECT_EQ(described_parameter_names(context), names);
    return context;
}

// Loads the bundle afresh under the given profile, so the answer reflects what the plug-in offers
// to that host. Two workers are enough because nothing is rendered.
bool offers_overlay(const PluginFacts& facts, testhost::HostProfile profile)
{
    LoadedBundle loaded(facts.bundle, 2, std::move(profile));
    return loaded.plugin().description().has_overlay;
}

// A missing parameter trips ASSERT_NE, which returns from this whole function, so the parameters
// after it in the list go unchecked. Double type, label and parent are checked only when the
// expectation supplies them.
void expect_numbers(const testhost::ContextDescription& context,
                    const std::vector<NumberParameter>& numbers)
{
    for (const NumberParameter& n : numbers) {
        SCOPED_TRACE(n.name);
        const testhost::ParamDescription* p = context.param(n.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, n.type);
        if (n.double_type != nullptr) {
            EXPECT_EQ(p->double_type, n.double_type);
        }
        if (n.label != nullptr) {
            EXPECT_EQ(p->label, n.label);
        }
        if (n.parent != nullptr) {
            EXPECT_EQ(p->parent, n.parent);
        }
        // Each comparison is against a one-element vector, so a parameter with more than one
        // dimension fails here. The values must match exactly.
        EXPECT_EQ(p->default_numbers, std::vector<double>{n.value});
        EXPECT_EQ(p->display_min, std::vector<double>{n.display_min});
        EXPECT_EQ(p->display_max, std::vector<double>{n.display_max});
        EXPECT_EQ(p->min, std::vector<double>{n.min});
        EXPECT_EQ(p->max, std::vector<double>{n.max});
    }
}

std::string log_of_a_render(const PluginFacts& facts)
{
    // Renders an 8x8 float picture once and returns the log text that accumulated under the
    // LogHome.
    LogHome home(facts.log_file);
    if (!home.ready()) {
        ADD_FAILURE() << "no home folder for " << facts.log_file;
        return std::string();
    }
    {
        LoadedBundle loaded(facts.bundle);
        auto instance = loaded.instance(8, 8);
        instance->connect(kOfxImageEffectSimpleSourceClipName,
                          picture(8, 8, testhost::PixelDepth::Float));
        render_frame(*instance, 8, 8);
    }
    return home.text();
}

::testing::AssertionResult logs_a_render(const PluginFacts& facts,
                                         const std::vector<std::string>& lines)
{
    const std::string text = log_of_a_render(facts);
    // Each expected line is a substring search anywhere in the log. The first one that is absent
    // fails, and the whole log is attached to the message.
    for (const std::string& line : lines)
        if (text.find(line) == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << line << "\" in the log:\n" << text;
    return ::testing::AssertionSuccess();
}

testhost::HostImage picture(const OfxRectI& bounds, testhost::PixelDepth depth,
                            bool premultiplied, bool opaque)
{
    testhost::HostImage image(bounds, depth, premultiplied);
    const int width = bounds.x2 - bounds.x1;
    const int height = bounds.y2 - bounds.y1;
    // Coordinates are taken relative to the bounds corner, so the same pattern appears whatever
    // the offset. Red ramps with the column and green with the row, both below 1. Blue alternates
    // between 0.9 and 0.1 in a checker of 4x3 cells.
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x) {
            const int i = x - bounds.x1;
            const int j = y - bounds.y1;
            // Translucent alpha takes one of eleven levels from 0.25 to 1. For example, i=1 and
            // j=2 give (7+6)%11=2, so alpha is 0.25+0.75*0.2=0.4.
            const float a = opaque ? 1.0f : 0.25f + 0.75f * float((i * 7 + j * 3) % 11) / 10.0f;
            // Premultiplied pictures scale the three colour channels by alpha, while the alpha
            // sample itself is stored unchanged.
            const float f = premultiplied ? a : 1.0f;
            image.set_sample(x, y, 0, float(i) / width * f);
            image.set_sample(x, y, 1, float(j) / height * f);
            image.set_sample(x, y, 2, (((i / 4 + j / 3) % 2) ? 0.9f : 0.1f) * f);
            image.set_sample(x, y, 3, a);
        }
    return image;
}

testhost::HostImage picture(int width, int height, testhost::PixelDepth depth,
                            bool premultiplied, bool opaque)
{
    return picture(OfxRectI{0, 0, width, height}, depth, premultiplied, opaque);
}

testhost::HostImage uniform_picture(int width, int height, testhost::PixelDepth depth, float r,
                                    float g, float b, float a)
{
    // The image is flagged premultiplied whatever colour is passed in.
    testhost::HostImage image({0, 0, width, height}, depth, true);
    image.fill(r, g, b, a);
    return image;
}

testhost::HostImage white_dot(int width, int height, int x, int y, testhost::PixelDepth depth,
                              bool opaque_black)
{
    testhost::HostImage image({0, 0, width, height}, depth, true);
    // Black everywhere, opaque only when opaque_black is set. The single pixel then has all four
    // channels at 1, alpha included.
    image.fill(0.0f, 0.0f, 0.0f, opaque_black ? 1.0f : 0.0f);
    for (int c = 0; c < 4; ++c)
        image.set_sample(x, y, c, 1.0f);
    return image;
}

testhost::HostImage test_pattern(int width, int height, testhost::PixelDepth depth,
                                 bool premultiplied)
{
    // The pattern is made as an RgbaPicture and written by store_to_host straight into the image's
    // rows, at the depth's bit count and in the requested alpha mode.
    const RgbaPicture pattern = make_test_pattern(width, height);
    testhost::HostImage image({0, 0, width, height}, depth, premultiplied);
    store_to_host(pattern, testhost::bits_of(depth), premultiplied, image.data(),
                  image.row_bytes());
    return image;
}

std::vector<std::pair<int, int>> pattern_disc(int width, int height)
{
    // Uses the straight float pattern, so values above 1 survive. Each pixel whose red exceeds 1.0
    // is collected, in row order.
    const testhost::HostImage light =
        test_pattern(width, height, testhost::PixelDepth::Float, false);
    std::vector<std::pair<int, int>> disc;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (light.sample(x, y, 0) > 1.0f)
                disc.emplace_back(x, y);
    return disc;
}

float luminance(const testhost::HostImage& image, int x, int y)
{
    // The three weights sum to 1, so a grey of value v gives luminance v.
    return 0.292687786f * image.sample(x, y, 0) + 0.552149646f * image.sample(x, y, 1) +
           0.155162568f * image.sample(x, y, 2);
}

testhost::HostImage render_frame(testhost::Instance& instance, int width, int height,
                                 testhost::PixelDepth depth, bool premultiplied, double scale)
{
    // Asks for the whole project window from 0,0 to width x height at the given depth, alpha mode
    // and uniform render scale.
    return window_render::render(instance, window_render::Frame{depth, premultiplied, scale},
                                 OfxRectI{0, 0, width, height});
}

void expect_frames_alike_on_one_and_eight_threads(
    const PluginFacts& facts, bool premultiplied,
    const std::function<void(testhost::Instance&, testhost::PixelDepth)>& prepare)
{
    // The host itself has one worker, and window_render performs the one-thread versus
    // eight-thread comparison. Both sides of the 53 x 31 frame are prime, so no thread count above
    // one splits its rows or columns into equal parts.
    LoadedBundle loaded(facts.bundle, 1);
    const int w = 53;
    const int h = 31;
    for_each_depth([&](testhost::PixelDepth depth) {
        // Each depth gets a fresh instance, and prepare connects its pictures and sets its values
        // for that depth.
        auto instance = loaded.instance(w, h);
        prepare(*instance, depth);
        window_render::render_on_one_and_eight_threads(*instance, {depth, premultiplied, 1.0},
                                                       {0, 0, w, h});
    });
}

namespace {

std::string rect_text(const OfxRectD& r)
{
    // Only used to report failures.
    std::ostringstream text;
    text << "(" << r.x1 << "," << r.y1 << ")-(" << r.x2 << "," << r.y2 << ")";
    return text.str();
}

bool same_rect(const OfxRectD& a, const OfxRectD& b)
{
    // Exact equality of all four edges, with no tolerance.
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

}  // namespace

::testing::AssertionResult defines_region(testhost::Instance& instance, const OfxRectD& expected)
{
    OfxRectD rod{};
    // Asks at time 0 and render scale 1.
    const OfxStatus status = instance.region_of_definition(0.0, {1.0, 1.0}, &rod);
    if (status != kOfxStatOK)
        return ::testing::AssertionFailure() << "region of definition: status " << status;
    if (!same_rect(rod, expected))
        return ::testing::AssertionFailure() << "the region of definition is " << rect_text(rod);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult asks_for_whole_source(testhost::Instance& instance,
                                                 const OfxRectD& asked, const OfxRectD& whole,
                                                 const char* layer_clip)
{
    // Receives the region of each clip, keyed by clip name.
    std::map<std::string, OfxRectD> rois;
    const OfxStatus status = instance.regions_of_interest(0.0, {1.0, 1.0}, asked, &rois);
    if (status != kOfxStatOK)
        return ::testing::AssertionFailure() << "regions of interest: status " << status;
    // The source always needs a region. The layer needs one only while it is connected. Both must
    // equal `whole` exactly, and any other clips in the map are ignored.
    std::vector<std::string> clips = {kOfxImageEffectSimpleSourceClipName};
    if (instance.connected(layer_clip))
        clips.push_back(layer_clip);
    for (const std::string& clip : clips) {
        const auto it = rois.find(clip);
        if (it == rois.end())
            return ::testing::AssertionFailure() << "no region for \"" << clip << "\"";
        if (!same_rect(it->second, whole))
            return ::testing::AssertionFailure()
                   << "\"" << clip << "\" asks for " << rect_text(it->second);
    }
    return ::testing::AssertionSuccess();
}

void for_each_depth(const std::function<void(testhost::PixelDepth)>& body)
{
    for (testhost::PixelDepth depth : all_depths) {
        // The depth's OFX name goes into the trace, so a failure shows which depth it came from.
        SCOPED_TRACE(testhost::ofx_depth_name(depth));
        body(depth);
    }
}

void for_each_depth_and_alpha(const std::function<void(testhost::PixelDepth, bool)>& body)
{
    for (testhost::PixelDepth depth : all_depths)
        for (bool premultiplied : {true, false}) {
            SCOPED_TRACE(::testing::Message() << testhost::ofx_depth_name(depth)
                                              << " premultiplied " << premultiplied);
            body(depth, premultiplied);
        }
}

void for_each_depth_and_size(const std::vector<std::pair<int, int>>& sizes,
                             const std::function<void(testhost::PixelDepth, int, int)>& body)
{
    for (testhost::PixelDepth depth : all_depths)
        for (const auto& [w, h] : sizes) {
            SCOPED_TRACE(::testing::Message() << testhost::ofx_depth_name(depth) << " " << w
                                              << "x" << h);
            body(depth, w, h);
        }
}

void expect_finite_at_extremes(LoadedBundle& loaded, const std::vector<ExtremeCase>& cases,
                               const ExtremeRun& run)
{
    // Each case gets a fresh instance for every depth and size. When prepare returns false the
    // case is skipped for that combination, before any values are set.
    for_each_depth_and_size(run.sizes, [&](testhost::PixelDepth depth, int w, int h) {
        for (const ExtremeCase& c : cases) {
            SCOPED_TRACE(c.what);
            auto instance = loaded.instance(w, h);
            if (!run.prepare(*instance, w, h, depth, c))
                continue;
            // The case's values are applied after prepare, so they override anything prepare set.
            for (const auto& [name, value] : c.values)
                set_number(*instance, name, value);
            // The timing covers the render only. The limit is enforced only when max_seconds is
            // positive.
            const auto start = std::chrono::steady_clock::now();
            const testhost::HostImage out =
                render_frame(*instance, w, h, depth, run.premultiplied);
            if (run.max_seconds > 0.0) {
                EXPECT_LT(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count(),
                    run.max_seconds);
            }
            // Output samples must be finite, and the optional check then sees the same output.
            EXPECT_TRUE(window_render::all_finite(out));
            if (run.check)
                run.check(out);
        }
    });
}

void expect_renders_after_an_abort(
    LoadedBundle& loaded, int width, int height,
    const std::function<void(testhost::Instance&, testhost::PixelDepth)>& prepare,
    const std::function<void(testhost::Instance&)>& after_abort)
{
    for (testhost::PixelDepth depth : all_depths) {
        SCOPED_TRACE(testhost::ofx_depth_name(depth));
        auto instance = loaded.instance(width, height);
        prepare(*instance, depth);
        // The aborted render's output is thrown away. The test is that the call returns and that
        // the same instance renders again once the flag is cleared and after_abort, when given,
        // has run.
        instance->set_abort(true);
        render_frame(*instance, width, height, depth);
        instance->set_abort(false);
        if (after_abort)
            after_abort(*instance);
        render_frame(*instance, width, height, depth);
    }
    // The instances are gone: what they leaked is the host's now.
    EXPECT_TRUE(loaded.host().diagnostics().empty());
}

bool enabled(testhost::Instance& instance, const std::string& name)
{
    // Reads the enabled property, and any non-zero value counts as enabled.
    return instance.param_properties(name)->get_int(kOfxParamPropEnabled) != 0;
}

void set_origin(testhost::Instance& instance, double x, double y, int width, int height)
{
    // Converts a pixel position to the normalised point. For example, x=15 in a frame 30 wide
    // gives 0.5.
    set_parameter(instance, "origin", testhost::ParamValue::point(x / width, y / height));
}

void set_busy_blocks(testhost::Instance& instance)
{
    // Switches on the selection, channel and bias groups and moves one or two values in each, for
    // tests that need all three active at once.
    set_number(instance, "selection enable", 1);
    set_number(instance, "lightness start", 40.0);
    set_number(instance, "lightness soften", 1.5);
    set_number(instance, "channel enable", 1);
    set_number(instance, "channel green", 0.8);
    set_number(instance, "bias enable", 1);
    set_number(instance, "bias hue", 0.2);
}

::testing::AssertionResult same_bytes(const testhost::HostImage& expected,
                                      const testhost::HostImage& actual)
{
    const OfxRectI& a = expected.bounds();
    const OfxRectI& b = actual.bounds();
    // The bounds must match exactly before the pixels are compared over the expected image's
    // bounds.
    if (a.x1 != b.x1 || a.y1 != b.y1 || a.x2 != b.x2 || a.y2 != b.y2)
        return ::testing::AssertionFailure() << "other bounds";
    return window_render::same_pixels(expected, actual, a);
}

namespace {

// Every sample of `actual` over `bounds` within `tolerance` of expected(x, y, c).
template <class Expected>
::testing::AssertionResult samples_near(const OfxRectI& bounds, const testhost::HostImage& actual,
                                        const Expected& expected, float tolerance)
{
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x)
            for (int c = 0; c < 4; ++c) {
                const float want = expected(x, y, c);
                // The test is written as !(difference <= tolerance) so that a NaN in either sample
                // fails rather than passing.
                if (!(std::fabs(want - actual.sample(x, y, c)) <= tolerance))
                    return ::testing::AssertionFailure()
                           << "pixel " << x << "," << y << " channel " << c << ": "
                           << actual.sample(x, y, c) << " instead of " << want;
            }
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult near_pixels(const testhost::HostImage& expected,
                                       const testhost::HostImage& actual, float tolerance)
{
    // Reads `actual` over the bounds of `expected`, so both images must cover those bounds.
    return samples_near(
        expected.bounds(), actual,
        [&](int x, int y, int c) { return expected.sample(x, y, c); }, tolerance);
}

::testing::AssertionResult all_pixels_near(const testhost::HostImage& image,
                                           const testhost::HostImage& reference, int x, int y,
                                           float tolerance)
{
    // Compares every pixel of the image with the single reference pixel at x, y.
    return samples_near(
        image.bounds(), image, [&](int, int, int c) { return reference.sample(x, y, c); },
        tolerance);
}

double mean_difference_in_blocks(const testhost::HostImage& full, const testhost::HostImage& half,
                                 int block)
{
    // The full render is reduced by the block size and the half render by half of it, so both land
    // on the same grid. For example, a 64x48 full render with block 8 becomes 8x6 cells, and its
    // 32x24 half render scaled by 0.25 also becomes 8x6.
    const testhost::HostImage expected = full.scaled({1.0 / block, 1.0 / block});
    const testhost::HostImage small = half.scaled({2.0 / block, 2.0 / block});
    const int columns = full.width() / block;
    const int rows = full.height() / block;
    double sum = 0.0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            for (int c = 0; c < 4; ++c)
                sum += std::fabs(small.sample(x, y, c) - expected.sample(x, y, c));
    // The mean absolute difference per sample, over all four channels of every cell.
    return sum / (columns * rows * 4);
}

testhost::HostImage bright_blocks_picture(int width, int height, float ramp, float blue)
{
    testhost::HostImage image({0, 0, width, height}, testhost::PixelDepth::Float, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Every fifth 8x8 cell in the diagonal ordering is a bright block, for example cells
            // (0,0), (4,1) and (5,0). Outside the blocks, red and green ramp up towards `ramp` and
            // blue is constant.
            const bool block = (x / 8 + y / 8) % 5 == 0;
            image.set_sample(x, y, 0, block ? 1.0f : ramp * float(x) / width);
            image.set_sample(x, y, 1, block ? 1.0f : ramp * float(y) / height);
            image.set_sample(x, y, 2, block ? 0.8f : blue);
            image.set_sample(x, y, 3, 1.0f);
        }
    return image;
}

double half_scale_difference(LoadedBundle& loaded, const testhost::HostImage& source,
                             const std::function<void(testhost::Instance&)>& prepare)
{
    const int w = source.width();
    const int h = source.height();
    std::vector<testhost::HostImage> renders;
    // Each scale gets a fresh instance, and the same source is handed over at that render scale.
    for (double scale : {1.0, 0.5}) {
        auto instance = loaded.instance(w, h);
        window_render::connect_at_scale(*instance, kOfxImageEffectSimpleSourceClipName, source,
                                        scale);
        prepare(*instance);
        renders.push_back(window_render::render(
            *instance, {testhost::PixelDepth::Float, true, scale},
            testhost::scaled_bounds({0, 0, w, h}, {scale, scale})));
    }
    // A half-scale frame of the wrong width returns infinity, so any threshold comparison by the
    // caller fails as well.
    if (renders[1].width() != w / 2) {
        ADD_FAILURE() << "the half-scale render is " << renders[1].width() << " wide";
        return std::numeric_limits<double>::infinity();
    }
    return mean_difference_in_blocks(renders[0], renders[1], 8);
}

void expect_depths_agree(LoadedBundle& loaded, const testhost::HostImage& byte_source,
                         const std::function<void(testhost::Instance&)>& prepare,
                         const DepthAgreement& agreement)
{
    // Every depth renders the same byte content converted to that depth.
    const int w = byte_source.width();
    const int h = byte_source.height();
    std::vector<testhost::HostImage> outputs;
    for (testhost::PixelDepth depth : all_depths) {
        auto instance = loaded.instance(w, h);
        instance->connect(kOfxImageEffectSimpleSourceClipName, byte_source.converted(depth));
        prepare(*instance);
        outputs.push_back(render_frame(*instance, w, h, depth));
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                // Outputs are indexed as byte, short and float, 0 to 2, so all_depths is expected
                // in that order. The float output is the reference.
                float f = outputs[2].sample(x, y, c);
                // Integer samples cannot exceed 1, so clamping caps only the top of the float
                // value. Values below 0 are left alone.
                if (agreement.clamp_float)
                    f = std::min(f, 1.0f);
                // ASSERT_NEAR stops the whole check at the first sample out of tolerance.
                ASSERT_NEAR(outputs[0].sample(x, y, c), f, agreement.byte_tolerance)
                    << x << "," << y << " channel " << c;
                ASSERT_NEAR(outputs[1].sample(x, y, c), f, agreement.short_tolerance)
                    << x << "," << y << " channel " << c;
            }
}

WindowsRun windows_around_an_offset_source()
{
    WindowsRun run;
    // The source sits off the origin. The layer overlaps it at another offset and runs past the
    // source's height.
    run.source = {-6, 4, 38, 33};
    run.layer = {-10, 0, 30, 40};
    // The three windows are one inside the source, a small one crossing x = 0, and one larger than
    // both pictures.
    run.windows = {{2, 5, 20, 19}, {-3, 9, 4, 12}, {-20, -10, 60, 50}};
    run.variants = {0, 1, 2};
    // Variant 1 is the only one rendered without the layer.
    run.with_layer = [](int variant) { return variant != 1; };
    return run;
}

void expect_windows_match_at_every_depth_and_scale(LoadedBundle& loaded, const PluginFacts& facts,
                                                   const WindowsRun& run)
{
    for (testhost::PixelDepth depth : all_depths) {
        for (bool premultiplied : {true, false}) {
            for (double scale : {1.0, 0.5}) {
                for (int variant : run.variants) {
                    SCOPED_TRACE(::testing::Message()
                                 << testhost::ofx_depth_name(depth) << " premultiplied "
                                 << premultiplied << " scale " << scale << " variant " << variant);
                    // The project takes the source's size, 44 x 29, even though the picture starts
                    // at -6,4.
                    auto instance = loaded.instance(run.source.x2 - run.source.x1,
                                                    run.source.y2 - run.source.y1);
                    window_render::connect_at_scale(*instance, kOfxImageEffectSimpleSourceClipName,
                                                    run.picture(run.source, depth, premultiplied),
                                                    scale);
                    if (run.with_layer(variant))
                        window_render::connect_at_scale(
                            *instance, facts.layer_clip,
                            run.layer_picture(run.layer, depth, premultiplied), scale);
                    run.set(*instance, variant);
                    const window_render::Frame frame{depth, premultiplied, scale};
                    const OfxRectI whole = testhost::scaled_bounds(run.source, {scale, scale});
                    std::vector<OfxRectI> windows = run.windows;
                    // With windows_at_full_size, the listed windows are in full-size pixels and
                    // are scaled along with the frame. Otherwise they are used as given at every
                    // scale.
                    if (run.windows_at_full_size)
                        for (OfxRectI& window : windows)
                            window = testhost::scaled_bounds(window, {scale, scale});
                    EXPECT_TRUE(
                        window_render::windows_match_frame(*instance, frame, whole, windows));
                }
            }
        }
    }
}

// Builds a window from the seed alone, never empty, and with x2 never beyond the frame's width.
// `whole` needs at least two pixels on each side, or the first modulus is by zero.
OfxRectI random_window(unsigned seed, const OfxRectI& whole)
{
    const int width = whole.x2 - whole.x1;
    const int height = whole.y2 - whole.y1;
    const int x1 = int(seed * 7 % unsigned(width - 1));
    const int y1 = int(seed * 5 % unsigned(height - 1));
    // For example, seed 3 on 0,0,40,30 gives x1=21%39=21 and y1=15%29=15. Then x2=22+39%19=23 and
    // y2=16+33%15=19.
    const int x2 = x1 + 1 + int(seed * 13 % unsigned(width - x1));
    const int y2 = y1 + 1 + int(seed * 11 % unsigned(height - y1));
    return {whole.x1 + x1, whole.y1 + y1, whole.x1 + x2, whole.y1 + y2};
}

void expect_random_settings_render_alike(LoadedBundle& loaded, const PluginFacts& facts,
                                         const RandomRun& run)
{
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(kOfxImageEffectContextFilter);
    // A supplied randomise takes over from the default random parameters. Either way, the returned
    // settings text is used in the trace.
    const auto randomise = [&](testhost::Instance& instance, unsigned seed) {
        return run.randomise ? run.randomise(instance, seed)
                             : window_render::set_random_parameters(instance, context, seed);
    };
    const auto check = [&](const testhost::HostImage& image) {
        if (run.check)
            run.check(image);
        else
            EXPECT_TRUE(window_render::all_finite(image));
    };
    const int w = run.width;
    const int h = run.height;
    // Everything is derived from the seed. Depth cycles with seed%3, even seeds are premultiplied,
    // and the layer is connected when seed%3 is 1. The source is translucent only on multiples of
    // 4. For example, seed 4 gives all_depths[1], premultiplied, with a layer and a translucent
    // source.
    for (unsigned seed = 1; seed <= run.seeds; ++seed) {
        const testhost::PixelDepth depth = all_depths[seed % 3];
        const bool premultiplied = seed % 2 == 0;
        const bool with_layer = seed % 3 == 1;
        auto instance = loaded.instance(w, h);
        const testhost::HostImage source = run.picture(w, h, depth, premultiplied, seed % 4 != 0);
        // The layer is 7 pixels narrower and 5 taller than the frame, so it never lines up with
        // the source.
        const testhost::HostImage layer = run.picture(w - 7, h + 5, depth, premultiplied, true);
        instance->connect(kOfxImageEffectSimpleSourceClipName, source);
        if (with_layer)
            instance->connect(facts.layer_clip, layer);
        const std::string settings = randomise(*instance, seed);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", "
                                          << testhost::ofx_depth_name(depth) << "\n"
                                          << settings);

        const window_render::Frame frame{depth, premultiplied, 1.0};
        const OfxRectI whole{0, 0, w, h};
        check(window_render::render(*instance, frame, whole));
        // A window anywhere in the frame, and one reaching past its edges.
        const OfxRectI window = random_window(seed, whole);
        EXPECT_TRUE(window_render::windows_match_frame(
            *instance, frame, whole, {window, {-3, window.y1, w + 4, window.y2}}));

        // The same project at render scale 0.5, the pictures handed over at half size.
        auto half = loaded.instance(w, h);
        window_render::connect_at_scale(*half, kOfxImageEffectSimpleSourceClipName, source, 0.5);
        if (with_layer)
            window_render::connect_at_scale(*half, facts.layer_clip, layer, 0.5);
        // The new instance is randomised again with the same seed, and this settings text is not
        // kept.
        randomise(*half, seed);
        const window_render::Frame small{depth, premultiplied, 0.5};
        const OfxRectI small_whole{0, 0, w / 2, h / 2};
        check(window_render::render(*half, small, small_whole));
        // The half-scale window stays inside the frame and is inset from its edges.
        EXPECT_TRUE(window_render::window_matches_frame(*half, small, small_whole,
                                                        {3, 2, w / 2 - 1, h / 2 - 4}));
    }
}

void expect_the_pattern_selected_alike_at_every_depth(LoadedBundle& loaded, int width,
                                                      int height)
{
    const std::vector<std::pair<int, int>> disc = pattern_disc(width, height);
    // Without any disc pixels, the selection check below would pass with nothing to test.
    ASSERT_FALSE(disc.empty());
    std::map<testhost::PixelDepth, testhost::HostImage> selections;
    for_each_depth([&](testhost::PixelDepth depth) {
        auto instance = loaded.instance(width, height);
        instance->connect(kOfxImageEffectSimpleSourceClipName,
                          test_pattern(width, height, depth));
        set_number(*instance, "show", 2);  // "selection only"
        set_number(*instance, "selection enable", 1);
        set_number(*instance, "lightness start", 200.0);
        // Each selection is stored in the map and referred to from there. std::map nodes do not
        // move, so the reference stays valid while the map lives.
        const testhost::HostImage& selection = selections[depth] =
            render_frame(*instance, width, height, depth);
        for (const auto& [x, y] : disc)
            EXPECT_GT(selection.sample(x, y, 0), 0.0f) << "disc pixel " << x << "," << y;
    });
    // Only the 16-bit and float selections are compared against each other, on red. A pixel
    // selected at one depth and not the other counts as a difference.
    const testhost::HostImage& wide = selections[testhost::PixelDepth::Short];
    const testhost::HostImage& light = selections[testhost::PixelDepth::Float];
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            differing += (light.sample(x, y, 0) > 0.0f) != (wide.sample(x, y, 0) > 0.0f);
    EXPECT_EQ(differing, 0) << "pixels selected at 16 bits or at float alone";
}

std::unique_ptr<testhost::Instance> grey_source_with_a_layer_on_the_left(
    LoadedBundle& loaded, const PluginFacts& facts, testhost::PixelDepth depth)
{
    auto instance = loaded.instance(30, 20);
    // An opaque 30x20 grey source.
    instance->connect(kOfxImageEffectSimpleSourceClipName,
                      uniform_picture(30, 20, depth, 0.8f, 0.8f, 0.8f, 1.0f));
    // An opaque white layer from -5,3 to 12,40, so it covers the left part of the frame and runs
    // past its left edge and beyond its height.
    testhost::HostImage layer({-5, 3, 12, 40}, depth, true);
    layer.fill(1.0f, 1.0f, 1.0f, 1.0f);
    instance->connect(facts.layer_clip, layer);
    return instance;
}

namespace {

// The frame of the host comparison: small, and of no size a pass treats specially.
constexpr int comparison_width = 45;
constexpr int comparison_height = 32;

// The sizes the host comparison asks for, as an editor's preview sizes: full size, half (45
// pixels round to 23) and a third (32 pixels round to 11).
constexpr double comparison_sizes[] = {1.0, 0.5, 1.0 / 3.0};

// One way of setting a plug-in up for the host comparison; false skips it for this plug-in.
struct HostComparisonCase {
    const char* what;
    // Returning false means the case does not apply to this plug-in, and no frame is rendered for
    // it.
    std::function<bool(testhost::Instance&, const testhost::ContextDescription&)> set;
};

// Each case at 8 and 16 bits on the comparison frame of straight pictures under `profile`, at
// render scale `scale` (the pictures handed over at that scale), with or without a layer of
// another size off the frame's corner: the frames by the case's name.
std::map<std::string, testhost::HostImage> render_host_comparison(
    const PluginFacts& facts, testhost::HostProfile profile, bool with_layer, OfxPointD scale,
    const std::vector<HostComparisonCase>& cases)
{
    // Sources are straight and translucent, scaled by `scale` before they are connected. The
    // optional layer is straight and opaque, covering 41x35 from -4,3.
    const int w = comparison_width;
    const int h = comparison_height;
    LoadedBundle loaded(facts.bundle, 4, std::move(profile));
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    std::map<std::string, testhost::HostImage> frames;
    for (testhost::PixelDepth depth : {testhost::PixelDepth::Byte, testhost::PixelDepth::Short})
        for (const HostComparisonCase& c : cases) {
            // Frames are keyed by the case's name and depth, so two runs can be matched case by
            // case.
            const std::string name =
                std::string(c.what) + " at " + testhost::ofx_depth_name(depth);
            SCOPED_TRACE(name);
            auto instance = loaded.instance(w, h);
            instance->connect(kOfxImageEffectSimpleSourceClipName,
                              picture(w, h, depth, false, false).scaled(scale));
            if (with_layer)
                instance->connect(
                    facts.layer_clip,
                    picture(OfxRectI{-4, 3, w - 3, h + 6}, depth, false, true).scaled(scale));
            // A skipped case leaves no entry in the map, which shows up as a size mismatch when
            // the maps are compared.
            if (c.set(*instance, context))
                frames[name] = window_render::render(
                    *instance, window_render::Frame{depth, false, scale.x, scale.y},
                    testhost::scaled_bounds(OfxRectI{0, 0, w, h}, scale));
        }
    return frames;
}

// `value` as qvhost reads it back to the same double.
std::string exact_text(double value)
{
    // 32 bytes hold the longest %.17g output of a double, sign and exponent included.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

void expect_mlt_profile_renders_like_generic_straight(
    const PluginFacts& facts, const std::string& qvhost,
    const std::vector<std::pair<const char*, double>>& cheap)
{
    // Each call returns a case setter that keeps its own copy of the seed. The `cheap` values are
    // set after randomising, so they override the random ones.
    const auto random_settings = [&](unsigned seed) {
        return [&, seed](testhost::Instance& instance, const testhost::ContextDescription& context) {
            window_render::set_random_parameters(instance, context, seed);
            for (const auto& [name, value] : cheap)
                set_number(instance, name, value);
            return true;
        };
    };
    const std::vector<HostComparisonCase> cases = {
        {"defaults", [](testhost::Instance&, const testhost::ContextDescription&) { return true; }},
        {"origin moved",
         [](testhost::Instance& instance, const testhost::ContextDescription&) {
             // The case is skipped for a plug-in without an origin parameter.
             if (!instance.has_param("origin"))
                 return false;
             set_origin(instance, 0.3 * comparison_width, 0.7 * comparison_height,
                        comparison_width, comparison_height);
             return true;
         }},
        {"random settings 3", random_settings(3)},
        {"random settings 8", random_settings(8)},
    };
    // The generic host renders at the scale the MLT profile renders the size at, axis by axis.
    const testhost::HostProfile mlt = testhost::HostProfile::mlt();
    // The generic reference always renders without a layer. The mlt profile runs both with and
    // without one, and each run must equal the reference byte for byte.
    for (double size : comparison_sizes) {
        const OfxPointD scale =
            mlt.frame_at(OfxRectI{0, 0, comparison_width, comparison_height}, {size, size}, 1.0)
                .render_scale;
        SCOPED_TRACE(::testing::Message() << "size " << size << ", render scale " << scale.x
                                          << " x " << scale.y);
        const std::map<std::string, testhost::HostImage> generic = render_host_comparison(
            facts, testhost::HostProfile::generic(), false, scale, cases);
        for (bool with_layer : {false, true}) {
            SCOPED_TRACE(with_layer ? "a layer handed over" : "no layer");
            const std::map<std::string, testhost::HostImage> frames =
                render_host_comparison(facts, mlt, with_layer, scale, cases);
            // Equal sizes and every generic name being found mean the mlt run skipped no case that
            // the generic host rendered.
            ASSERT_EQ(frames.size(), generic.size());
            for (const auto& [name, frame] : generic) {
                SCOPED_TRACE(name);
                const auto found = frames.find(name);
                ASSERT_NE(found, frames.end());
                EXPECT_TRUE(same_bytes(frame, found->second));
            }
        }
    }

    // qvhost likewise, at full size and at preview sizes that round, the point moved where the
    // plug-in has one.
    const std::string origin = facts.overlay ? " --set origin=0.3,0.6" : "";
    EXPECT_TRUE(qvhost_renders_alike(qvhost, facts.bundle, "--depth 16 --host mlt" + origin,
                                     "--depth 16 --straight" + origin));
    const struct {
        int width, height;
        double size;
        const char* depth;
    } previews[] = {{97, 61, 0.5, "8"}, {320, 181, 1.0 / 3.0, "16"}};
    for (const auto& p : previews) {
        // The mlt run is given the preview size, and the straight run is given the render scale
        // that mlt derives for it, each axis written in full precision. Both render a pattern
        // source of the preview's dimensions.
        const OfxPointD scale =
            mlt.frame_at(OfxRectI{0, 0, p.width, p.height}, {p.size, p.size}, 1.0).render_scale;
        const std::string depth = std::string("--depth ") + p.depth;
        EXPECT_TRUE(qvhost_renders_alike(
            qvhost, facts.bundle, depth + " --host mlt --scale " + exact_text(p.size) + origin,
            depth + " --straight --scale " + exact_text(scale.x) + "," + exact_text(scale.y) +
                origin,
            "pattern:" + std::to_string(p.width) + "x" + std::to_string(p.height)));
    }
}

namespace {

// The code of sample k of pixel (x, y) of an 8- or 16-bit image.
long integer_code(const testhost::HostImage& image, int x, int y, int k)
{
    // Any depth other than Byte, float included, is read on the 16-bit code scale.
    const double full = image.depth() == testhost::PixelDepth::Byte ? 255.0 : 65535.0;
    return std::lround(image.sample(x, y, k) * full);
}

// Runs `body` for every case and each of its depths, naming them in the trace, with a fresh
// instance of the case's frame size holding its values.
void for_each_equal_means_case(
    LoadedBundle& loaded, const std::vector<EqualMeansCase>& cases,
    const std::function<void(testhost::Instance&, const EqualMeansCase&, testhost::PixelDepth)>&
        body)
{
    // Each case runs only at the depths it lists.
    for (const EqualMeansCase& c : cases)
        for (testhost::PixelDepth depth : c.depths) {
            SCOPED_TRACE(::testing::Message() << c.what << ", " << c.width << "x" << c.height
                                              << ", " << testhost::ofx_depth_name(depth));
            auto instance = loaded.instance(c.width, c.height);
            for (const auto& [name, value] : c.values)
                set_number(*instance, name, value);
            body(*instance, c, depth);
        }
}

}  // namespace

void expect_opaque_stays_opaque(LoadedBundle& loaded, const std::vector<EqualMeansCase>& cases)
{
    for_each_equal_means_case(loaded, cases, [](testhost::Instance& instance,
                                                const EqualMeansCase& c,
                                                testhost::PixelDepth depth) {
        // Every output pixel must keep its alpha at full scale. Pixels below it are counted, and
        // the first one's position and alpha code are kept for the message.
        instance.connect(kOfxImageEffectSimpleSourceClipName, picture(c.width, c.height, depth));
        const testhost::HostImage out = render_frame(instance, c.width, c.height, depth);
        std::int64_t below = 0;
        std::string first;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                if (out.sample(x, y, 3) < 1.0f && below++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y) + " (alpha " +
                            std::to_string(integer_code(out, x, y, 3)) + ")";
        EXPECT_EQ(below, 0) << "pixels with alpha below full scale, the first at " << first;
    });
}

void expect_uniform_stays_uniform(LoadedBundle& loaded, const std::vector<EqualMeansCase>& cases)
{
    // Codes chosen so that no channel is 0 or full scale: (102, 153, 51) and (200, 17, 90).
    const float colours[][3] = {{0.4f, 0.6f, 0.2f}, {200 / 255.0f, 17 / 255.0f, 90 / 255.0f}};
    for (const auto& colour : colours) {
        SCOPED_TRACE(::testing::Message() << "colour " << colour[0] * 255 << ","
                                          << colour[1] * 255 << "," << colour[2] * 255);
        for_each_equal_means_case(loaded, cases, [&](testhost::Instance& instance,
                                                     const EqualMeansCase& c,
                                                     testhost::PixelDepth depth) {
            instance.connect(kOfxImageEffectSimpleSourceClipName,
                             uniform_picture(c.width, c.height, depth, colour[0], colour[1],
                                             colour[2], 1.0f));
            // Every pixel's raw bytes are compared with pixel 0,0. The equality is exact, so float
            // outputs must match bit for bit.
            const testhost::HostImage out = render_frame(instance, c.width, c.height, depth);
            const std::size_t bytes = 4 * testhost::bytes_per_sample(depth);
            const unsigned char* corner = out.pixel_address(0, 0);
            std::int64_t other = 0;
            std::string first;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    if (std::memcmp(out.pixel_address(x, y), corner, bytes) != 0 &&
                        other++ == 0) {
                        std::ostringstream text;
                        text << x << "," << y << " holds";
                        for (int k = 0; k < 4; ++k)
                            text << " " << integer_code(out, x, y, k);
                        text << ", 0,0 holds";
                        for (int k = 0; k < 4; ++k)
                            text << " " << integer_code(out, 0, 0, k);
                        first = text.str();
                    }
            EXPECT_EQ(other, 0) << "pixels unlike the first, the first of them at " << first;
        });
    }
}

::testing::AssertionResult qvhost_describes(const std::string& qvhost, const PluginFacts& facts,
                                            const std::vector<std::string>& parameters)
{
    // Passes the global qvhost_describes the JSON fragments expected in qvhost's output for this
    // plug-in: label, grouping, version, layer clip name and overlay flag.
    return ::qvhost_describes(qvhost, facts.bundle,
                              {"\"label\": \"" + std::string(facts.label) + "\"",
                               "\"grouping\": \"" + std::string(grouping) + "\"",
                               "\"version\": " + version_text(),
                               "\"name\": \"" + std::string(facts.layer_clip) + "\"",
                               std::string("\"overlay\": ") + (facts.overlay ? "true" : "false")},
                              parameters);
}

}  // namespace end_to_end

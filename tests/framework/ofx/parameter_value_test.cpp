// Parameter values as the render entry reads them: 1-based choices, colours with and without
// alpha, unbound (excluded) defaults, the render time, and the "origin" point in the render frame.

#include <cmath>

#include "tests/framework/ofx/binding_fixture.h"

using namespace binding_test;
using testhost::PixelDepth;

namespace {

const char* const filter = "OfxImageEffectContextFilter";

BindingReport render_report(testhost::Instance& instance, OfxRectI window, double scale,
                            double time = 0.0, PixelDepth depth = PixelDepth::Float)
{
    set_number(instance, "report", 1);
    testhost::RenderRequest request;
    request.window = window;
    request.depth = depth;
    request.render_scale = {scale, scale};
    request.time = time;
    testhost::HostImage output;
    EXPECT_EQ(instance.render(request, &output).status, kOfxStatOK);
    return read_report(output);
}

}  // namespace

TEST(ParameterValues, RenderEntryReadsHostValues)
{
    LoadedPlugin loaded;
    auto instance = loaded.plugin().create_instance(filter);
    instance->connect("Source", ramp_image({0, 0, 128, 8}, PixelDepth::Float));

    BindingReport r = render_report(*instance, {0, 0, 128, 8}, 1.0, 3.0);
    EXPECT_EQ(r.show, 1);         // host index 0
    EXPECT_EQ(r.blend_mode, 23);  // last of 23 options
    EXPECT_EQ(r.selection_enable, 0);
    EXPECT_EQ(r.antialias, 1);
    EXPECT_EQ(r.low_r, 1.0);
    EXPECT_EQ(r.low_alpha, 1.0);  // no alpha: always 1
    EXPECT_EQ(r.outside_r, 0.25);
    EXPECT_EQ(r.outside_alpha, 1.0);
    EXPECT_EQ(r.excluded_value, 0.0);  // never bound
    EXPECT_EQ(r.time, 3.0);

    set_choice(*instance, "blend mode", 1);
    set_choice(*instance, "show", 3);
    set_number(*instance, "selection enable", 1);
    set_number(*instance, "antialias", 4);
    set_number(*instance, "lightness offset", 180.0);
    ASSERT_EQ(instance->set_value("low color", testhost::ParamValue::rgb(0.1, 0.2, 0.3)),
              kOfxStatOK);
    ASSERT_EQ(instance->set_value("outside color",
                                  testhost::ParamValue::rgba(0.4, 0.5, 0.6, 0.7)),
              kOfxStatOK);
    r = render_report(*instance, {0, 0, 128, 8}, 1.0);
    EXPECT_EQ(r.blend_mode, 1);
    EXPECT_EQ(r.show, 3);
    EXPECT_EQ(r.selection_enable, 1);
    EXPECT_EQ(r.antialias, 4);
    EXPECT_EQ(r.lightness_offset, 180.0);
    EXPECT_EQ(r.low_g, 0.2);
    EXPECT_EQ(r.low_alpha, 1.0);
    EXPECT_EQ(r.outside_b, 0.6);
    EXPECT_EQ(r.outside_alpha, 0.7);
}

TEST(ParameterValues, OriginIsReadInTheRenderFrame)
{
    // Project 1920 x 1080, offset 0, square pixels. x is the host pixel column; y the row down
    // from the top of the source, in the frame where the source's top row is -bounds.y1.
    struct Case {
        double vx, vy, scale;
        OfxRectI source;
        double x, y;
    };
    const Case cases[] = {
        {0.5, 0.5, 1.0, {0, 0, 1920, 1080}, 960, 540},
        {0.5, 0.5, 0.5, {0, 0, 960, 540}, 480, 270},
        {0.25, 0.75, 1.0, {0, 0, 1920, 1080}, 480, 270},
        // Bounds that do not start at row 0: the frame's rows still count from the source's
        // height, so the point keeps its place relative to the pixels.
        {0.25, 0.75, 1.0, {100, 200, 1100, 1000}, 480, 800 - 810},
        {0.25, 0.75, 0.5, {50, 100, 550, 500}, 240, 400 - 405},
        {0.5, 0.25, 0.5, {-40, -30, 900, 500}, 480, 530 - 135},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.vx << "," << c.vy << " scale " << c.scale
                                          << " bounds y1 " << c.source.y1);
        LoadedPlugin loaded;
        auto instance = loaded.plugin().create_instance(filter);
        instance->connect("Source", ramp_image(c.source, PixelDepth::Float));
        ASSERT_EQ(instance->set_value("origin", testhost::ParamValue::point(c.vx, c.vy)),
                  kOfxStatOK);
        // The source's whole height: the effect asks for no more than the window, and the
        // frame's rows count from the height of the source it is handed.
        const OfxRectI window{c.source.x1, c.source.y1, c.source.x1 + 128, c.source.y2};
        const BindingReport r = render_report(*instance, window, c.scale);
        EXPECT_DOUBLE_EQ(r.origin_x, c.x);
        EXPECT_DOUBLE_EQ(r.origin_y, c.y);
    }
}

TEST(ParameterValues, OriginFollowsProjectGeometryAndFusionsRenderScale)
{
    // The project's offset moves the canonical position, its pixel aspect divides x, and the
    // Fusion host reports the reciprocal of the render scale (2 means half resolution).
    struct Case {
        const char* what;
        testhost::HostProfile profile;
        testhost::InstanceSettings settings;
        double vx, vy, scale;
        OfxRectI source;
        double x, y;
    };
    testhost::InstanceSettings offset_and_aspect;
    offset_and_aspect.project_offset = {100.0, 50.0};
    offset_and_aspect.pixel_aspect_ratio = 2.0;
    const Case cases[] = {
        {"offset and pixel aspect", testhost::HostProfile::generic(), offset_and_aspect, 0.25,
         0.75, 1.0, {0, 0, 1920, 1080}, (480.0 + 100.0) / 2.0, 1080.0 - (810.0 + 50.0)},
        {"Fusion at half resolution", testhost::HostProfile::fusion(), {}, 0.5, 0.5, 2.0,
         {0, 0, 960, 540}, 480.0, 540.0 - 0.5 * 540.0},
        {"Fusion at full resolution", testhost::HostProfile::fusion(), {}, 0.25, 0.75, 1.0,
         {0, 0, 1920, 1080}, 480.0, 270.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedPlugin loaded(c.profile);
        auto instance = loaded.plugin().create_instance(filter, c.settings);
        instance->connect("Source", ramp_image(c.source, PixelDepth::Float));
        ASSERT_EQ(instance->set_value("origin", testhost::ParamValue::point(c.vx, c.vy)),
                  kOfxStatOK);
        // The source's whole height: the effect asks for no more than the window, and the
        // frame's rows count from the height of the source it is handed.
        const OfxRectI window{c.source.x1, c.source.y1, c.source.x1 + 128, c.source.y2};
        const BindingReport r = render_report(*instance, window, c.scale);
        EXPECT_DOUBLE_EQ(r.origin_x, c.x);
        EXPECT_DOUBLE_EQ(r.origin_y, c.y);
    }
}

TEST(ParameterValues, OriginWithoutTheHostsProjectIsPlacedInTheSourcesRegion)
{
    // A host that keeps no project size and offset on the instance: both come from the source
    // clip's region of definition, so a source of 1920 x 1080 at the origin puts the point where
    // a host stating that project does. Below full size this host states the region in pixels
    // of the scaled frame, which the render reads over the render scale from the whole source
    // it is handed. A project pixel aspect it leaves out is the source clip's, and 1 when the
    // clip does not say either.
    struct Case {
        const char* what;
        double vx, vy, scale, clip_aspect;
        OfxRectI source;
        bool leave_out_aspects;
        double x, y;
    };
    const Case cases[] = {
        {"the frame at the origin", 0.25, 0.75, 1.0, 1.0, {0, 0, 1920, 1080}, false, 480.0,
         1080.0 - 810.0},
        // Size (1000, 800), offset (100, 200): canonical (350, 800), the source's top row.
        {"a frame off the origin", 0.25, 0.75, 1.0, 1.0, {100, 200, 1100, 1000}, false, 350.0,
         800.0 - 800.0},
        {"the same at half scale", 0.25, 0.75, 0.5, 1.0, {50, 100, 550, 500}, false, 175.0,
         400.0 - 400.0},
        // Canonical x counts in units of the clip's aspect: 960 pixels span 1920.
        {"no project aspect: the clip's", 0.25, 0.75, 1.0, 2.0, {0, 0, 960, 1080}, true,
         480.0 / 2.0, 1080.0 - 810.0},
        {"no aspect anywhere: square", 0.5, 0.5, 1.0, 1.0, {0, 0, 640, 480}, true, 320.0,
         480.0 - 240.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedPlugin loaded(testhost::HostProfile::mlt());
        testhost::InstanceSettings settings;
        settings.pixel_aspect_ratio = c.clip_aspect;
        auto instance = loaded.plugin().create_instance(filter, settings);
        instance->connect("Source", ramp_image(c.source, PixelDepth::Byte, false));
        if (c.leave_out_aspects) {
            instance->properties().remove(kOfxImageEffectPropProjectPixelAspectRatio);
            if (c.clip_aspect == 1.0)
                instance->clip_properties("Source")->remove(kOfxImagePropPixelAspectRatio);
        }
        ASSERT_EQ(instance->set_value("origin", testhost::ParamValue::point(c.vx, c.vy)),
                  kOfxStatOK);
        set_number(*instance, "report", 1);
        testhost::RenderRequest request;
        request.window = c.source;  // the whole source handed over
        request.depth = PixelDepth::Byte;
        request.premultiplied = false;
        request.render_scale = {c.scale, c.scale};
        testhost::HostImage output;
        ASSERT_EQ(instance->render(request, &output).status, kOfxStatOK);
        const BindingReport r = read_report(output);
        EXPECT_DOUBLE_EQ(r.origin_x, c.x);
        EXPECT_DOUBLE_EQ(r.origin_y, c.y);
        EXPECT_TRUE(instance->diagnostics().empty());
    }
}

TEST(ParameterValues, OriginInAPreviewWhoseRegionsAreInItsPixelsLandsWhereTheFullProjectPutsIt)
{
    // A 297 x 61 frame previewed at half size by a host that scales it to whole pixels: 149 x
    // 31 at render scale 149/297 by 31/61. Stating the source's region in those pixels (and the
    // project, where it states one, as that frame), the point must land where a host stating
    // the canonical 297 x 61 puts it; a project stated otherwise is the host's own. (The frame
    // is wide enough for the report's row.)
    const testhost::HostProfile mlt = testhost::HostProfile::mlt();
    testhost::HostProfile mlt_stating_its_project = mlt;
    mlt_stating_its_project.project_geometry_on_instance = true;
    const testhost::HostProfile::ScaledFrame frame =
        mlt.frame_at({0, 0, 297, 61}, {0.5, 0.5}, 1.0);
    ASSERT_EQ(frame.bounds.x2, 149);
    ASSERT_EQ(frame.bounds.y2, 31);
    const OfxPointD s = frame.render_scale;
    const double vx = 0.3, vy = 0.6;
    const auto placed = [&](double width, double height) {
        return OfxPointD{s.x * (vx * width), 31.0 - s.y * (vy * height)};
    };
    struct Case {
        const char* what;
        testhost::HostProfile profile;
        OfxPointD project;  // as the instance states it, where it does
        OfxPointD expected;
    };
    const Case cases[] = {
        {"canonical regions, the project stated", testhost::HostProfile::generic(), {297, 61},
         placed(297, 61)},
        {"regions in preview pixels, no project", mlt, {297, 61}, placed(297, 61)},
        {"regions and the project in preview pixels", mlt_stating_its_project,
         frame.project_size, placed(297, 61)},
        {"regions in preview pixels, a project of its own", mlt_stating_its_project, {594, 122},
         placed(594, 122)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedPlugin loaded(c.profile);
        testhost::InstanceSettings settings;
        settings.project_size = c.project;
        settings.project_extent = c.project;
        auto instance = loaded.plugin().create_instance(filter, settings);
        instance->connect("Source", ramp_image(frame.bounds, PixelDepth::Byte, false));
        ASSERT_EQ(instance->set_value("origin", testhost::ParamValue::point(vx, vy)),
                  kOfxStatOK);
        set_number(*instance, "report", 1);
        testhost::RenderRequest request;
        request.window = frame.bounds;
        request.depth = PixelDepth::Byte;
        request.premultiplied = false;
        request.render_scale = s;
        testhost::HostImage output;
        ASSERT_EQ(instance->render(request, &output).status, kOfxStatOK);
        const BindingReport r = read_report(output);
        EXPECT_EQ(r.origin_x, c.expected.x);
        EXPECT_EQ(r.origin_y, c.expected.y);
        EXPECT_TRUE(instance->diagnostics().empty());
    }
}

TEST(ParameterValues, EffectCentreIsWhereTheHandleIsForAnyBoundsAndScale)
{
    // The effect marks the pixel under its origin; it must be the host pixel that holds the
    // handle's position (canonical position times the render scale), whatever the bounds.
    struct Case {
        double vx, vy, scale;
        OfxRectI source;
    };
    // Positions that fall inside a pixel, not on its edge.
    const Case cases[] = {
        {0.31, 0.4123, 1.0, {0, 0, 1920, 1080}},
        {0.31, 0.4123, 1.0, {300, 300, 800, 700}},
        {0.31, 0.4123, 0.5, {0, 0, 960, 540}},
        {0.31, 0.4123, 0.5, {150, 100, 400, 300}},
        {0.613, 0.273, 0.5, {-20, -50, 700, 400}},
        {0.613, 0.273, 0.25, {100, 30, 300, 200}},
    };
    for (PixelDepth depth : {PixelDepth::Byte, PixelDepth::Short, PixelDepth::Float}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << testhost::bits_of(depth) << " bits, scale "
                                              << c.scale << " bounds " << c.source.x1 << ","
                                              << c.source.y1);
            LoadedPlugin loaded;
            auto instance = loaded.plugin().create_instance(filter);
            testhost::HostImage source(c.source, depth);
            source.fill(0.25f, 0.25f, 0.25f, 0.5f);
            instance->connect("Source", source);
            ASSERT_EQ(instance->set_value("origin", testhost::ParamValue::point(c.vx, c.vy)),
                      kOfxStatOK);
            set_number(*instance, "mark origin", 1);
            testhost::RenderRequest request;
            request.window = c.source;
            request.depth = depth;
            request.render_scale = {c.scale, c.scale};
            testhost::HostImage output;
            ASSERT_EQ(instance->render(request, &output).status, kOfxStatOK);

            const int handle_x = static_cast<int>(std::floor(c.vx * 1920 * c.scale));
            const int handle_y = static_cast<int>(std::floor(c.vy * 1080 * c.scale));
            ASSERT_TRUE(output.contains(handle_x, handle_y));
            EXPECT_EQ(output.sample(handle_x, handle_y, 0), 1.0f);
            EXPECT_EQ(output.sample(handle_x, handle_y, 3), 1.0f);
            int marked = 0;
            const OfxRectI& b = output.bounds();
            for (int y = b.y1; y < b.y2; ++y)
                for (int x = b.x1; x < b.x2; ++x)
                    marked += output.sample(x, y, 3) == 1.0f;
            EXPECT_EQ(marked, 1);
        }
    }
}

// The "origin" handle through the test host: pen states, dragging, the drawn rings read back
// from the host's off-screen GL buffer, the per-host installation and the host-specific
// projection, and pen input no host should send.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/testhost/test_host.h"
#include "ofxImageEffect.h"

namespace {

using testhost::Diagnostic;
using testhost::HostProfile;
using testhost::InstanceSettings;
using testhost::Overlay;
using testhost::ParamValue;

constexpr const char* filter = kOfxImageEffectContextFilter;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The host, the test plug-in of `bundle` and one instance of it.
struct Loaded {
    explicit Loaded(const char* bundle, HostProfile profile = HostProfile::generic(),
                    const InstanceSettings& settings = InstanceSettings())
        : host(std::move(profile), 2)
    {
        binary = host.load(bundle);
        instance = binary->plugin(0).create_instance(filter, settings);
    }
    ~Loaded()
    {
        instance.reset();
        binary.reset();
    }
    Overlay& overlay()
    {
        Overlay* o = instance->overlay();
        if (o == nullptr)
            throw testhost::HostError("the plug-in installed no overlay");
        return *o;
    }
    OfxPointD origin() const
    {
        const std::vector<double> v = instance->value("origin").numbers;
        return {v.at(0), v.at(1)};
    }
    // Where the handle is: the stored point in canonical coordinates.
    OfxPointD handle() const
    {
        const InstanceSettings& s = instance->settings();
        const OfxPointD v = origin();
        return {v.x * s.project_size.x + s.project_offset.x,
                v.y * s.project_size.y + s.project_offset.y};
    }
    std::vector<Diagnostic> diagnostics() const
    {
        std::vector<Diagnostic> all = instance->diagnostics();
        const std::vector<Diagnostic> h = host.diagnostics();
        all.insert(all.end(), h.begin(), h.end());
        return all;
    }

    testhost::TestHost host;
    std::unique_ptr<testhost::PluginBinary> binary;
    std::unique_ptr<testhost::Instance> instance;
};

std::string describe(const std::vector<Diagnostic>& list)
{
    std::string text;
    for (const Diagnostic& d : list)
        text += std::string(testhost::kind_name(d.kind)) + ": " + d.message + "\n";
    return text;
}

enum class Pen { motion, down, up };

OfxStatus send(Overlay& overlay, Pen pen, OfxPointD position)
{
    switch (pen) {
    case Pen::motion: return overlay.pen_motion(position);
    case Pen::down: return overlay.pen_down(position);
    case Pen::up: return overlay.pen_up(position);
    }
    return kOfxStatFailed;
}

const char* pen_name(Pen pen)
{
    return pen == Pen::motion ? "motion" : pen == Pen::down ? "down" : "up";
}

// What was drawn: the box around every pixel that is not the (black) background, and the sums
// of each colour over the drawn pixels.
struct Drawn {
    int count = 0;
    int x1 = 1 << 30, y1 = 1 << 30, x2 = -1, y2 = -1;  // inclusive
    double red = 0.0, green = 0.0, blue = 0.0;
    bool pale_blue = true;  // red equals green, and neither exceeds blue, everywhere

    double centre_x() const { return (x1 + x2 + 1) / 2.0; }
    double centre_y() const { return (y1 + y2 + 1) / 2.0; }
};

Drawn read_back(const Overlay& overlay)
{
    Drawn d;
    for (int y = 0; y < overlay.height(); ++y) {
        for (int x = 0; x < overlay.width(); ++x) {
            const std::uint8_t* p = overlay.pixel(x, y);
            if (p[0] == 0 && p[1] == 0 && p[2] == 0)
                continue;
            ++d.count;
            d.x1 = std::min(d.x1, x);
            d.x2 = std::max(d.x2, x);
            d.y1 = std::min(d.y1, y);
            d.y2 = std::max(d.y2, y);
            d.red += p[0];
            d.green += p[1];
            d.blue += p[2];
            if (p[0] != p[1] || p[0] > p[2])
                d.pale_blue = false;
        }
    }
    return d;
}

// A square viewport of 256 pixels at `zoom` canonical units per pixel, placing canonical point
// `at` on the pixel corner (`screen_x`, `screen_y`).
OfxRectD view_around(OfxPointD at, double zoom, double screen_x, double screen_y)
{
    const double x1 = at.x - screen_x * zoom;
    const double y1 = at.y - screen_y * zoom;
    return {x1, y1, x1 + 256.0 * zoom, y1 + 256.0 * zoom};
}

TEST(PointInteract, PenStatesFollowTheGrabRadiusAndTheDrag)
{
    // Project 1920 x 1080 at offset 0: "origin" (0.5, 0.5) is the canonical point (960, 540).
    // Each step: the pen event, what the plug-in answers (OK = handled), how many redraws it
    // asks for, and the stored point afterwards.
    struct Step {
        const char* what;
        Pen pen;
        OfxPointD at;
        OfxStatus status;
        int redraws;
        OfxPointD origin;
    };
    const OfxPointD centre{0.5, 0.5};
    const OfxPointD first_drag{(1070.0 - 10.0) / 1920.0, 640.0 / 1080.0};
    const OfxPointD second_drag{(1170.0 - 10.0) / 1920.0, 640.0 / 1080.0};
    const Step steps[] = {
        {"far away stays idle", Pen::motion, {0, 0}, kOfxStatReplyDefault, 0, centre},
        {"exactly 30 away, diagonally, hovers", Pen::motion, {978, 564}, kOfxStatOK, 1, centre},
        {"hover to hover asks no redraw", Pen::motion, {978, 564}, kOfxStatOK, 0, centre},
        {"just beyond 30 leaves", Pen::motion, {990.000001, 540}, kOfxStatReplyDefault, 1, centre},
        {"exactly 30 along x hovers", Pen::motion, {990, 540}, kOfxStatOK, 1, centre},
        {"pen up while hovering is not handled", Pen::up, {990, 540}, kOfxStatReplyDefault, 0,
         centre},
        {"moving away", Pen::motion, {2000, 540}, kOfxStatReplyDefault, 1, centre},
        {"pen down away from the handle", Pen::down, {2000, 540}, kOfxStatReplyDefault, 0, centre},
        {"its pen up", Pen::up, {2000, 540}, kOfxStatReplyDefault, 0, centre},
        {"pen down 10 right of the point from idle: hover, then drag", Pen::down, {970, 540},
         kOfxStatOK, 2, centre},
        {"the point follows the pen, keeping the grab offset", Pen::motion, {1070, 640},
         kOfxStatOK, 1, first_drag},
        {"release near the point: back to hover", Pen::up, {1070, 640}, kOfxStatOK, 1,
         first_drag},
        {"still hovering", Pen::motion, {1070, 640}, kOfxStatOK, 0, first_drag},
        {"pen down while hovering", Pen::down, {1070, 640}, kOfxStatOK, 1, first_drag},
        {"second drag", Pen::motion, {1170, 640}, kOfxStatOK, 1, second_drag},
        {"release away from the point re-tests the distance: idle", Pen::up, {1300, 640},
         kOfxStatOK, 2, second_drag},
        {"idle afterwards", Pen::motion, {1300, 640}, kOfxStatReplyDefault, 0, second_drag},
    };

    Loaded loaded(QV_OVERLAY_TEST_BUNDLE);
    Overlay& overlay = loaded.overlay();
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << step.what << " (pen " << pen_name(step.pen) << " at "
                                          << step.at.x << "," << step.at.y << ")");
        const int redraws = overlay.redraw_requests();
        EXPECT_EQ(send(overlay, step.pen, step.at), step.status);
        EXPECT_EQ(overlay.redraw_requests() - redraws, step.redraws);
        EXPECT_EQ(loaded.origin().x, step.origin.x);
        EXPECT_EQ(loaded.origin().y, step.origin.y);
    }
    EXPECT_TRUE(loaded.diagnostics().empty()) << describe(loaded.diagnostics());
}

TEST(PointInteract, HandleIsPlacedByProjectSizeAndOffsetAtAnyZoom)
{
    // The point is normalised to a project of 1000 x 800 at offset (100, 50): (0.25, 0.75) is
    // the canonical point (350, 650). The grab radius is canonical, so the viewer's zoom (the
    // pixel scale) does not change it. A host that keeps no project size and offset has the
    // source's region of definition, here the same rectangle, stand in for them.
    InstanceSettings settings;
    settings.project_size = {1000.0, 800.0};
    settings.project_offset = {100.0, 50.0};
    settings.project_extent = {1100.0, 850.0};
    const struct {
        const char* what;
        HostProfile profile;
    } hosts[] = {{"the project stated", HostProfile::generic()},
                 {"no project: the source's region", HostProfile::mlt()}};
    for (const auto& host : hosts) {
        for (double zoom : {0.25, 1.0, 4.0}) {
            SCOPED_TRACE(::testing::Message() << host.what << ", zoom " << zoom);
            Loaded loaded(QV_OVERLAY_TEST_BUNDLE, host.profile, settings);
            loaded.instance->connect("Source", testhost::HostImage({100, 50, 1100, 850},
                                                                   testhost::PixelDepth::Byte,
                                                                   false));
            ASSERT_EQ(loaded.instance->set_value("origin", ParamValue::point(0.25, 0.75)),
                      kOfxStatOK);
            Overlay& overlay = loaded.overlay();
            overlay.set_view(view_around({350.0, 650.0}, zoom, 128.0, 128.0));
            EXPECT_EQ(overlay.pen_motion({350.0, 680.000001}), kOfxStatReplyDefault);
            EXPECT_EQ(overlay.pen_motion({350.0, 680.0}), kOfxStatOK);
            EXPECT_EQ(overlay.pen_down({350.0, 680.0}), kOfxStatOK);
            EXPECT_EQ(overlay.pen_motion({400.0, 730.0}), kOfxStatOK);
            EXPECT_EQ(overlay.pen_up({400.0, 730.0}), kOfxStatOK);
            // The point moved by the pen's (50, 50), not to the pen, and is drawn there (at
            // zoom 0.25 that lies beyond the view).
            EXPECT_DOUBLE_EQ(loaded.origin().x, (400.0 - 100.0) / 1000.0);
            EXPECT_DOUBLE_EQ(loaded.origin().y, (700.0 - 50.0) / 800.0);
            ASSERT_EQ(overlay.draw(), kOfxStatOK);
            if (zoom >= 1.0) {
                const Drawn drawn = read_back(overlay);
                EXPECT_NEAR(drawn.centre_x(), 128.0 + 50.0 / zoom, 1.0);
                EXPECT_NEAR(drawn.centre_y(), 128.0 + 50.0 / zoom, 1.0);
            }
            EXPECT_TRUE(loaded.diagnostics().empty()) << describe(loaded.diagnostics());
        }
    }
}

TEST(PointInteract, RingsAreDrawnAtTheOriginAndKeepTheirScreenSize)
{
    // Read back from the host's GL buffer. The outermost ring has a radius of about 16.3 screen
    // pixels at any zoom; with the 1.5-pixel smoothed line it covers about 17 pixels each way.
    struct Case {
        double zoom;  // canonical units per screen pixel
        OfxPointD origin;
        OfxPointD project_offset;
        double screen_x, screen_y;  // where the view puts the point
    };
    const Case cases[] = {
        {1.0, {0.5, 0.5}, {0.0, 0.0}, 128.0, 128.0},
        {2.0, {0.5, 0.5}, {0.0, 0.0}, 128.0, 128.0},
        {1.0, {0.25, 0.75}, {-300.0, 40.0}, 60.0, 190.0},
        {2.0, {0.8, 0.1}, {-300.0, 40.0}, 200.0, 40.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "zoom " << c.zoom << ", origin " << c.origin.x
                                          << "," << c.origin.y);
        InstanceSettings settings;
        settings.project_offset = c.project_offset;
        Loaded loaded(QV_OVERLAY_TEST_BUNDLE, HostProfile::generic(), settings);
        ASSERT_EQ(loaded.instance->set_value("origin", ParamValue::point(c.origin.x, c.origin.y)),
                  kOfxStatOK);
        Overlay& overlay = loaded.overlay();
        overlay.set_view(view_around(loaded.handle(), c.zoom, c.screen_x, c.screen_y));
        ASSERT_EQ(overlay.pixel_scale().x, c.zoom);

        ASSERT_EQ(overlay.draw(), kOfxStatOK);
        const Drawn idle = read_back(overlay);
        ASSERT_GT(idle.count, 0);
        EXPECT_NEAR(idle.centre_x(), c.screen_x, 1.0);
        EXPECT_NEAR(idle.centre_y(), c.screen_y, 1.0);
        for (int half : {idle.x2 + 1 - idle.x1, idle.y2 + 1 - idle.y1}) {
            EXPECT_GE(half, 2 * 16);
            EXPECT_LE(half, 2 * 19);
        }
        // The innermost rings cover the point itself.
        const std::uint8_t* at = overlay.pixel(static_cast<int>(c.screen_x) - 1,
                                               static_cast<int>(c.screen_y) - 1);
        EXPECT_GT(at[2], 0);
        EXPECT_TRUE(idle.pale_blue);

        // Hovering whitens the rings (more red and green for the same blue), dragging more so.
        const OfxPointD p = loaded.handle();
        ASSERT_EQ(overlay.pen_motion(p), kOfxStatOK);
        ASSERT_EQ(overlay.draw(), kOfxStatOK);
        const Drawn hover = read_back(overlay);
        ASSERT_EQ(overlay.pen_down(p), kOfxStatOK);
        ASSERT_EQ(overlay.draw(), kOfxStatOK);
        const Drawn drag = read_back(overlay);
        EXPECT_LT(idle.red, hover.red);
        EXPECT_LT(hover.red, drag.red);
        EXPECT_EQ(idle.blue, hover.blue);
        EXPECT_EQ(hover.blue, drag.blue);
        EXPECT_TRUE(hover.pale_blue);
        EXPECT_TRUE(drag.pale_blue);
        EXPECT_EQ(drag.x1, idle.x1);
        EXPECT_EQ(drag.y2, idle.y2);
        EXPECT_TRUE(loaded.diagnostics().empty()) << describe(loaded.diagnostics());
    }
}

TEST(PointInteract, DraggedHandleIsWhereTheEffectRendersItsCentre)
{
    // Drag the handle, draw it, and render: the rings' centre on screen and the pixel the
    // effect marks under "origin" must both be the pen's destination, for a render at half scale
    // of a source whose bounds do not start at 0.
    Loaded loaded(QV_OVERLAY_TEST_BUNDLE);
    Overlay& overlay = loaded.overlay();
    ASSERT_EQ(overlay.pen_down({965.0, 545.0}), kOfxStatOK);
    ASSERT_EQ(overlay.pen_motion({1405.5, 335.5}), kOfxStatOK);
    ASSERT_EQ(overlay.pen_up({1405.5, 335.5}), kOfxStatOK);
    const OfxPointD moved = loaded.handle();
    EXPECT_DOUBLE_EQ(moved.x, 1400.5);
    EXPECT_DOUBLE_EQ(moved.y, 330.5);

    overlay.set_view(view_around({1400.0, 330.0}, 1.0, 128.0, 128.0));
    ASSERT_EQ(overlay.draw(), kOfxStatOK);
    const Drawn drawn = read_back(overlay);
    EXPECT_NEAR(drawn.centre_x(), 128.5, 1.0);
    EXPECT_NEAR(drawn.centre_y(), 128.5, 1.0);

    for (double scale : {1.0, 0.5}) {
        SCOPED_TRACE(::testing::Message() << "render scale " << scale);
        const OfxRectI bounds{static_cast<int>(600 * scale), static_cast<int>(100 * scale),
                              static_cast<int>(1500 * scale), static_cast<int>(700 * scale)};
        testhost::HostImage source(bounds, testhost::PixelDepth::Float);
        source.fill(0.2f, 0.2f, 0.2f, 1.0f);
        loaded.instance->connect("Source", source);
        testhost::RenderRequest request;
        request.window = bounds;
        request.render_scale = {scale, scale};
        testhost::HostImage output;
        ASSERT_EQ(loaded.instance->render(request, &output).status, kOfxStatOK);
        const int x = static_cast<int>(std::floor(moved.x * scale));
        const int y = static_cast<int>(std::floor(moved.y * scale));
        ASSERT_TRUE(output.contains(x, y));
        EXPECT_EQ(output.sample(x, y, 3), 1.0f);
    }
}

TEST(PointInteract, OverlayIsInstalledOnEveryHostButNuke)
{
    struct Case {
        HostProfile profile;
        bool overlay;
    };
    const Case cases[] = {
        {HostProfile::generic(), true},
        {HostProfile::nuke(), false},
        {HostProfile::fusion(), true},
        {HostProfile::toxik(), true},
        {HostProfile::assimilator(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.name);
        Loaded loaded(QV_OVERLAY_TEST_BUNDLE, c.profile);
        EXPECT_EQ(loaded.binary->plugin(0).overlay_entry() != nullptr, c.overlay);
        EXPECT_EQ(loaded.instance->overlay() != nullptr, c.overlay);
    }
}

TEST(PointInteract, DrawGivesBackTheHostsGlStateButToxiksProjection)
{
    // The host's projection is an orthographic one with near -1 and far 1, so its depth scale
    // (element 10) is -1. Only on "Autodesk Toxik" is that element set to 1, and it stays so.
    struct Case {
        HostProfile profile;
        float depth_scale_after;
    };
    const Case cases[] = {{HostProfile::generic(), -1.0f}, {HostProfile::toxik(), 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.name);
        Loaded loaded(QV_OVERLAY_TEST_BUNDLE, c.profile);
        Overlay& overlay = loaded.overlay();
        overlay.set_view(view_around(loaded.handle(), 1.0, 128.0, 128.0));
        ASSERT_EQ(overlay.draw(), kOfxStatOK);
        EXPECT_GT(read_back(overlay).count, 0);

        GLfloat projection[16];
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        EXPECT_EQ(projection[10], c.depth_scale_after);
        EXPECT_EQ(projection[14], 0.0f);
        GLint mode = 0, depth = -1;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
        EXPECT_EQ(mode, GL_MODELVIEW);
        EXPECT_EQ(depth, 0);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_LINE_SMOOTH));
        GLfloat width = 0.0f;
        glGetFloatv(GL_LINE_WIDTH, &width);
        EXPECT_EQ(width, 1.0f);
    }
}

TEST(PointInteract, HandleWithoutItsPointDoesNothing)
{
    // An interact never bound to a point draws nothing and takes no pen event.
    {
        SCOPED_TRACE("unbound");
        Loaded loaded(QV_OVERLAY_TEST_UNBOUND_BUNDLE);
        Overlay& overlay = loaded.overlay();
        overlay.set_view(view_around(loaded.handle(), 1.0, 128.0, 128.0));
        EXPECT_EQ(overlay.draw(), kOfxStatOK);
        EXPECT_EQ(overlay.drawn_pixel_count(), 0);
        const OfxPointD p = loaded.handle();
        EXPECT_EQ(overlay.pen_motion(p), kOfxStatReplyDefault);
        EXPECT_EQ(overlay.pen_down(p), kOfxStatReplyDefault);
        EXPECT_EQ(overlay.pen_motion({p.x + 5, p.y}), kOfxStatReplyDefault);
        EXPECT_EQ(overlay.pen_up(p), kOfxStatReplyDefault);
        EXPECT_EQ(overlay.redraw_requests(), 0);
        EXPECT_EQ(loaded.origin().x, 0.5);
        EXPECT_TRUE(loaded.diagnostics().empty()) << describe(loaded.diagnostics());
    }
    // An effect without an "origin" point: creating the handle fails with a status, nothing
    // escapes, and the host's later overlay actions find no interact and are not handled.
    {
        SCOPED_TRACE("no origin");
        Loaded loaded(QV_OVERLAY_TEST_NO_ORIGIN_BUNDLE);
        Overlay& overlay = loaded.overlay();
        const std::vector<Diagnostic> created = loaded.instance->diagnostics();
        EXPECT_TRUE(has_kind(created, Diagnostic::Kind::ActionFailed)) << describe(created);
        EXPECT_FALSE(has_kind(created, Diagnostic::Kind::ExceptionEscaped));
        loaded.instance->clear_diagnostics();
        EXPECT_EQ(overlay.draw(), kOfxStatReplyDefault);
        EXPECT_EQ(overlay.drawn_pixel_count(), 0);
        EXPECT_EQ(overlay.pen_down({960.0, 540.0}), kOfxStatReplyDefault);
        EXPECT_TRUE(loaded.diagnostics().empty()) << describe(loaded.diagnostics());
    }
}

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

TEST(PointInteract, BadPenInputNeverStoresANonFiniteOrigin)
{
    // Each case grabs the handle where the point is (when it can be reached), then drags to and
    // releases at `pen`, drawing at every step. Nothing may crash or fail, and the stored point
    // is either unchanged or finite.
    struct Case {
        const char* what;
        OfxPointD project_size;
        OfxPointD origin;
        OfxRectD view;  // the pixel scale is its width and height over 256
        OfxPointD pen;
    };
    const OfxRectD normal_view{0.0, 0.0, 1920.0, 1080.0};
    const Case cases[] = {
        {"NaN pen", {1920, 1080}, {0.5, 0.5}, normal_view, {nan, nan}},
        {"infinite pen", {1920, 1080}, {0.5, 0.5}, normal_view, {inf, -inf}},
        {"pen beyond the float range", {1920, 1080}, {0.5, 0.5}, normal_view, {1e300, -1e300}},
        {"pen at the double limit", {1920, 1080}, {0.5, 0.5}, normal_view,
         {std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()}},
        {"pixel scale 0", {1920, 1080}, {0.5, 0.5}, {960, 540, 960, 540}, {1000, 600}},
        {"infinite pixel scale", {1920, 1080}, {0.5, 0.5}, {-inf, -inf, inf, inf}, {1000, 600}},
        {"NaN pixel scale", {1920, 1080}, {0.5, 0.5}, {nan, nan, nan, nan}, {1000, 600}},
        {"project of size 0", {0, 0}, {0.5, 0.5}, normal_view, {100, 100}},
        {"NaN point from the host", {1920, 1080}, {nan, nan}, normal_view, {960, 540}},
        {"point beyond the float range", {1920, 1080}, {1e300, 1e300}, normal_view, {960, 540}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstanceSettings settings;
        settings.project_size = c.project_size;
        Loaded loaded(QV_OVERLAY_TEST_BUNDLE, HostProfile::generic(), settings);
        ASSERT_EQ(loaded.instance->set_value("origin", ParamValue::point(c.origin.x, c.origin.y)),
                  kOfxStatOK);
        Overlay& overlay = loaded.overlay();
        overlay.set_view(c.view);
        const OfxPointD grab = loaded.handle();
        const Pen script[] = {Pen::down, Pen::motion, Pen::up, Pen::motion};
        EXPECT_EQ(overlay.draw(), kOfxStatOK);
        for (Pen pen : script) {
            const OfxStatus status = send(overlay, pen, pen == Pen::down ? grab : c.pen);
            EXPECT_TRUE(status == kOfxStatOK || status == kOfxStatReplyDefault) << status;
            EXPECT_EQ(overlay.draw(), kOfxStatOK);
            const OfxPointD v = loaded.origin();
            const bool unchanged = same(v.x, c.origin.x) && same(v.y, c.origin.y);
            EXPECT_TRUE(unchanged || (std::isfinite(v.x) && std::isfinite(v.y)))
                << "after pen " << pen_name(pen) << ": " << v.x << "," << v.y;
        }
        EXPECT_TRUE(loaded.diagnostics().empty()) << describe(loaded.diagnostics());
    }
}

}  // namespace

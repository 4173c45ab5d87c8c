#include "framework/ofx/point_interact.h"

#include <GL/gl.h>

#include <cfloat>
#include <cmath>

#include "framework/ofx/lenient_reads.h"
#include "framework/ofx/ofx_host.h"

const char* const origin_param_name = "origin";

namespace {

// The pen takes the handle within this distance of the point, in canonical units, so the reach
// does not change with the viewer's zoom.
constexpr double grab_radius = 30.0;

// How much whiter the rings get while the pen hovers over or drags the handle.
constexpr float hover_shade = 0.33f;
constexpr float drag_shade = 0.66f;

// Eight rings at ring parameters t = (i + 1/2) / 12, with radius 30 t^1.3 screen pixels: from
// about half a pixel to about 16 pixels, denser towards the centre. The step is 1/12 rounded to
// float and the exponent 1.3 rounded to float, then widened, as the handle always drew them.
constexpr int ring_count = 8;
constexpr float ring_step = 0.083333336f;
constexpr double radius_exponent = 1.2999999523162842;
constexpr double radius_factor = 30.0;

// Each ring is a closed loop through 30 vertices, 12 degrees apart.
constexpr int ring_vertices = 30;
constexpr double half_angle_step = 0.10471975511965977;  // pi / 30
constexpr float line_width = 1.5f;

// Every attribute group bit of OpenGL 1.x, from GL_CURRENT_BIT to GL_SCISSOR_BIT: whatever the
// handle changes is given back to the host's viewer.
constexpr GLbitfield all_attribute_groups = 0xFFFFF;

// Pops on every path out of draw, so an exception from reading the parameter cannot leave the
// host's attribute stack one level deeper.
class AttributeScope {
public:
    AttributeScope() { glPushAttrib(all_attribute_groups); }
    ~AttributeScope() { glPopAttrib(); }
    AttributeScope(const AttributeScope&) = delete;
    AttributeScope& operator=(const AttributeScope&) = delete;
};

// Kept for that host's viewer, which has always drawn the handle through this patch: the
// projection's depth scale becomes 1 and its depth offset 0. It is left patched after drawing
// (the attribute pop restores the matrix mode, not the matrix).
void patch_projection_for_toxik()
{
    glMatrixMode(GL_PROJECTION);
    GLfloat matrix[16];
    glGetFloatv(GL_PROJECTION_MATRIX, matrix);
    matrix[10] = 1.0f;  // z scale
    matrix[14] = 0.0f;  // z offset
    glLoadMatrixf(matrix);
}

// In screen pixels.
double ring_radius(float t)
{
    return std::pow(static_cast<double>(t), radius_exponent) * radius_factor;
}

// True when every vertex of a ring of `radius` pixels around `centre` fits in a float (the type
// glVertex2f takes); converting a larger or non-finite double would be undefined.
bool fits_float(OfxPointD centre, OfxPointD pixel_scale, double radius)
{
    const double reach_x = std::fabs(centre.x) + std::fabs(pixel_scale.x) * radius;
    const double reach_y = std::fabs(centre.y) + std::fabs(pixel_scale.y) * radius;
    return reach_x <= FLT_MAX && reach_y <= FLT_MAX;  // false for NaN as well
}

}  // namespace

PointInteract::PointInteract(OfxInteractHandle handle, OFX::ImageEffect* effect_instance)
    : OFX::OverlayInteract(handle), effect(effect_instance)
{
}

void PointInteract::set_param(const std::string& name)
{
    param = effect->fetchDouble2DParam(name);
}

OFX::Double2DParam* PointInteract::live_param()
{
    if (effect_ == nullptr) {
        param = nullptr;
        effect = nullptr;
        state = 0;
    }
    return param;
}

OfxPointD PointInteract::canonical_point(double time) const
{
    const OfxPointD value = param->getValueAtTime(time);
    const ProjectGeometry project = project_geometry(*effect, time);
    return {value.x * project.size.x + project.offset.x,
            value.y * project.size.y + project.offset.y};
}

void PointInteract::write_point(const OFX::PenArgs& args)
{
    const ProjectGeometry project = project_geometry(*effect, args.time);
    const double x = (args.penPosition.x + grab_x - project.offset.x) / project.size.x;
    const double y = (args.penPosition.y + grab_y - project.offset.y) / project.size.y;
    // A pen far outside, or a project of size 0, would store inf or NaN for good.
    if (std::isfinite(x) && std::isfinite(y))
        param->setValue(x, y);
}

bool PointInteract::penMotion(const OFX::PenArgs& args)
{
    if (live_param() == nullptr)
        return state != 0;
    const OfxPointD p = canonical_point(args.time);
    if (state == 0 || state == 1) {
        const double dy = args.penPosition.y - p.y;
        const double dx = args.penPosition.x - p.x;
        const double distance = std::sqrt(dy * dy + dx * dx);
        const int hovered = distance <= grab_radius ? 1 : 0;  // NaN counts as away
        if (hovered != state) {
            state = hovered;
            effect->redrawOverlays();
        }
    } else if (state == 2) {
        write_point(args);
        effect->redrawOverlays();
    }
    return state != 0;
}

bool PointInteract::penDown(const OFX::PenArgs& args)
{
    if (live_param() == nullptr)
        return state == 2;
    penMotion(args);
    if (state == 1) {
        const OfxPointD p = canonical_point(args.time);
        grab_x = p.x - args.penPosition.x;
        grab_y = p.y - args.penPosition.y;
        state = 2;
        // Writes the point's own position back: nothing moves until the pen does.
        write_point(args);
        effect->redrawOverlays();
    }
    return state == 2;
}

bool PointInteract::penUp(const OFX::PenArgs& args)
{
    if (state != 2)
        return false;
    // Back to hover; the motion test turns it idle when the pen has left the grab radius.
    state = 1;
    penMotion(args);
    if (effect != nullptr)
        effect->redrawOverlays();
    return true;
}

bool PointInteract::draw(const OFX::DrawArgs& args)
{
    const AttributeScope attributes;
    if (host_is(toxik_host_name))
        patch_projection_for_toxik();
    if (live_param() == nullptr)
        return true;

    const float shade = state == 1 ? hover_shade : state == 2 ? drag_shade : 0.0f;
    const float rest = 1.0f - shade;
    const OfxPointD p = canonical_point(args.time);
    const OfxPointD scale = args.pixelScale;
    if (!fits_float(p, scale, ring_radius((ring_count - 0.5f) * ring_step)))
        return true;

    for (int i = 0; i < ring_count; ++i) {
        const float t = (static_cast<float>(i) + 0.5f) * ring_step;
        const float alpha = 1.0f - t * t;
        const float grey = 1.0f - t * t * shade - rest * t;
        const double radius = ring_radius(t);

        glEnable(GL_LINE_SMOOTH);
        glLineWidth(line_width);
        glColor4f(grey, grey, alpha, alpha);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
        glBegin(GL_LINE_LOOP);
        for (int m = 0; m < ring_vertices; ++m) {
            const double angle = (2 * m) * half_angle_step;
            const double x = p.x + std::cos(angle) * scale.x * radius;
            const double y = p.y + std::sin(angle) * scale.y * radius;
            glVertex2f(static_cast<GLfloat>(x), static_cast<GLfloat>(y));
        }
        glEnd();
    }
    return true;
}

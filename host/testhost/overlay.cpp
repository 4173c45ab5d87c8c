/*
 * Drives a plug-in's overlay interact against an off-screen OSMesa frame buffer. The constructor
 * describes a temporary descriptor, builds the instance interact and its properties, makes the GL
 * context and sends create-instance; the destructor sends destroy-instance and frees the context.
 * draw maps the canonical view onto the viewport, clears to the background, runs the draw action
 * and copies the buffer into pixels_, which pixel and drawn_pixel_count then read. Pen and focus
 * calls build argument property sets and also mirror the pen, scale and background values into the
 * interact's own properties. Every diagnostic is added to the instance.
 */
#include "host/testhost/overlay.h"

#include <GL/osmesa.h>

#include <cmath>
#include <cstring>

#include "host/testhost/effect_instance.h"
#include "host/testhost/effect_object.h"
#include "host/testhost/guarded_call.h"
#include "host/testhost/interact_object.h"
#include "host/testhost/test_host.h"

namespace testhost {

namespace {

// kOfxStatReplyDefault counts as success, so an interact that leaves an action to the host is not
// reported as failed.
bool succeeded(OfxStatus status) { return status == kOfxStatOK || status == kOfxStatReplyDefault; }

// The off-screen frame buffer: 8 bits per colour sample with alpha, a 24-bit depth buffer and
// an 8-bit stencil buffer, like an ordinary viewer window.
constexpr int kFrameBits = 8;
constexpr GLint kDepthBits = 24;
constexpr GLint kStencilBits = 8;

// A pen far outside the view, or a view of zero or infinite size, gives positions beyond int:
// they are clamped (NaN becomes -1) instead of converted out of range.
int viewport_pixel(double position)
{
    if (std::isnan(position))
        return -1;
    // A position of 1e12 gives 2147483647 and negative infinity gives -2147483648.
    return static_cast<int>(std::fmax(std::fmin(position, 2147483647.0), -2147483648.0));
}

// Runs one action of the overlay's interact. An exception that escaped the plug-in is always
// recorded; a failure status is recorded as "overlay <label> failed" only when a label is given,
// since the key, focus and destroy actions may decline without that being a fault.
OfxStatus run_interact_action(Instance& instance, OfxPluginEntryPoint* entry, const char* action,
                              const void* handle, PropertySet* args, const char* failure_label)
{
    std::string escaped;
    const OfxStatus status = guarded_call(entry, action, handle, args, nullptr, &escaped);
    // A non-empty escaped string is how guarded_call reports an exception that left the plug-in.
    if (!escaped.empty())
        instance.add_diagnostic(Diagnostic::Kind::ExceptionEscaped, "overlay: " + escaped);
    if (failure_label != nullptr && !succeeded(status))
        instance.add_diagnostic(Diagnostic::Kind::ActionFailed,
                                std::string("overlay ") + failure_label + " failed with " +
                                    status_text(status));
    return status;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Mesa's off-screen driver keeps a few frame-buffer records until the process ends, whatever the
// caller frees; the leak checker is told to ignore what that library allocates.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libOSMesa.so\n";
}
#endif

// A width or height that is not positive becomes 1, so pixel_scale never divides by zero and the
// buffer is never empty.
Overlay::Overlay(Instance& instance, OfxPluginEntryPoint* entry, int width, int height)
    : instance_(instance), entry_(entry), width_(width > 0 ? width : 1),
      height_(height > 0 ? height : 1)
{
    const InstanceSettings& s = instance_.settings();
    // Until set_view is called, the view is the project extent from the origin.
    view_ = OfxRectD{0.0, 0.0, s.project_extent.x, s.project_extent.y};

    // The descriptor is described once, before the instance is made.
    InteractObject descriptor(nullptr);
    descriptor.props.define_int(kOfxInteractPropHasAlpha, {1});
    descriptor.props.define_int(kOfxInteractPropBitDepth, {kFrameBits});
    descriptor.props.define_string(kOfxInteractPropSlaveToParam, {}, true);
    run_interact_action(instance_, entry_, kOfxActionDescribe, descriptor.handle(), nullptr,
                        "describe");

    object_ = std::make_unique<InteractObject>(&instance_);
    PropertySet& p = object_->props;
    p.set_what("overlay interact");
    p.define_pointer(kOfxPropEffectInstance, {instance_.handle()});
    p.define_pointer(kOfxPropInstanceData, {nullptr});
    p.define_int(kOfxInteractPropHasAlpha, {1});
    p.define_int(kOfxInteractPropBitDepth, {kFrameBits});
    // Copied after describe, so whatever the plug-in set on the descriptor carries over to the
    // instance.
    p.define_string(kOfxInteractPropSlaveToParam, descriptor.props.get_strings(
                                                      kOfxInteractPropSlaveToParam), true);
    p.define_double(kOfxInteractPropPixelScale, {1.0, 1.0});
    p.define_double(kOfxInteractPropBackgroundColour, {0.0, 0.0, 0.0});
    p.define_double(kOfxInteractPropSuggestedColour, {1.0, 1.0, 1.0});
    p.define_int(kOfxInteractPropViewportSize, {width_, height_});
    p.define_double(kOfxInteractPropPenPosition, {0.0, 0.0});
    p.define_int(kOfxInteractPropPenViewportPosition, {0, 0});
    p.define_double(kOfxInteractPropPenPressure, {0.0});

    gl_context_ = OSMesaCreateContextExt(OSMESA_RGBA, kDepthBits, kStencilBits, 0, nullptr);
    // Construction goes on without a context; draw then answers kOfxStatErrFatal.
    if (gl_context_ == nullptr)
        instance_.add_diagnostic(Diagnostic::Kind::BadSuiteCall,
                                 "overlay: no off-screen OpenGL context could be made");
    // RGBA bytes, multiplied in size_t so that large sizes do not overflow int.
    gl_buffer_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4, 0);

    // Sent last, once every property and the buffer exist.
    run_interact_action(instance_, entry_, kOfxActionCreateInstance, object_->handle(), nullptr,
                        "create-instance");
}

Overlay::~Overlay()
{
    // No failure label, so a failed destroy is not recorded.
    run_interact_action(instance_, entry_, kOfxActionDestroyInstance, object_->handle(), nullptr,
                        nullptr);
    if (gl_context_ != nullptr) {
        // Unbind first: a context destroyed while current keeps its frame buffer alive.
        if (OSMesaGetCurrentContext() == static_cast<OSMesaContext>(gl_context_))
            OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
        OSMesaDestroyContext(static_cast<OSMesaContext>(gl_context_));
    }
}

void Overlay::set_view(OfxRectD view) { view_ = view; }

OfxPointD Overlay::pixel_scale() const
{
    // A view from 0 to 1920 on a 960-pixel-wide viewport gives 2.0 canonical units per pixel.
    return OfxPointD{(view_.x2 - view_.x1) / width_, (view_.y2 - view_.y1) / height_};
}

void Overlay::set_background(double r, double g, double b)
{
    background_[0] = r;
    background_[1] = g;
    background_[2] = b;
}

PropertySet& Overlay::properties() { return object_->props; }

int Overlay::redraw_requests() const { return object_->redraws.load(); }

int Overlay::swap_requests() const { return object_->swaps.load(); }

// Writes the scale and background both to the arguments and to the interact's properties, so a
// plug-in reading either sees the same values.
void Overlay::fill_common(PropertySet& args, double time)
{
    const OfxPointD scale = pixel_scale();
    args.define_pointer(kOfxPropEffectInstance, {instance_.handle()});
    args.define_double(kOfxInteractPropPixelScale, {scale.x, scale.y});
    args.define_double(kOfxInteractPropBackgroundColour,
                       {background_[0], background_[1], background_[2]});
    args.define_double(kOfxPropTime, {time});
    args.define_double(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    object_->props.set_doubles(kOfxInteractPropPixelScale, {scale.x, scale.y});
    object_->props.set_doubles(kOfxInteractPropBackgroundColour,
                               {background_[0], background_[1], background_[2]});
}

OfxStatus Overlay::draw(double time)
{
    PropertySet args("overlay draw arguments");
    fill_common(args, time);
    args.define_int(kOfxInteractPropViewportSize, {width_, height_});
    // Without a context the draw action is never run.
    if (gl_context_ == nullptr)
        return kOfxStatErrFatal;
    if (!OSMesaMakeCurrent(static_cast<OSMesaContext>(gl_context_), gl_buffer_.data(),
                           GL_UNSIGNED_BYTE, width_, height_))
        return kOfxStatErrFatal;
    // The projection maps the canonical view onto the viewport, as a viewer does.
    glViewport(0, 0, width_, height_);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(view_.x1, view_.x2, view_.y1, view_.y2, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(static_cast<GLfloat>(background_[0]), static_cast<GLfloat>(background_[1]),
                 static_cast<GLfloat>(background_[2]), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    const OfxStatus status = run_interact_action(instance_, entry_, kOfxInteractActionDraw,
                                                 object_->handle(), &args, "draw");
    glFinish();
    pixels_ = gl_buffer_;  // OSMesa keeps rows bottom to top by default
    return status;
}

const std::uint8_t* Overlay::pixel(int x, int y) const
{
    // Before the first draw pixels_ is empty and every lookup answers null; y 0 is the bottom row.
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || pixels_.empty())
        return nullptr;
    return &pixels_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                     static_cast<std::size_t>(x)) *
                    4];
}

int Overlay::drawn_pixel_count() const
{
    int count = 0;
    std::uint8_t bg[3];
    for (int c = 0; c < 3; ++c)
        bg[c] = static_cast<std::uint8_t>(std::lround(background_[c] * 255.0));
    for (std::size_t i = 0; i + 3 < pixels_.size(); i += 4)
        if (pixels_[i] != bg[0] || pixels_[i + 1] != bg[1] || pixels_[i + 2] != bg[2])
            ++count;
    return count;
}

OfxStatus Overlay::pen_action(const char* action, OfxPointD position, double pressure,
                              double time)
{
    PropertySet args("overlay pen arguments");
    fill_common(args, time);
    const OfxPointD scale = pixel_scale();
    // Viewport positions count pixels from the top-left corner.
    const int vx = viewport_pixel(std::floor((position.x - view_.x1) / scale.x));
    const int vy = viewport_pixel(height_ - 1 - std::floor((position.y - view_.y1) / scale.y));
    args.define_double(kOfxInteractPropPenPosition, {position.x, position.y});
    args.define_int(kOfxInteractPropPenViewportPosition, {vx, vy});
    args.define_double(kOfxInteractPropPenPressure, {pressure});
    object_->props.set_doubles(kOfxInteractPropPenPosition, {position.x, position.y});
    object_->props.set_ints(kOfxInteractPropPenViewportPosition, {vx, vy});
    object_->props.set_doubles(kOfxInteractPropPenPressure, {pressure});
    // The action name serves as the failure label, so a failed pen action is recorded.
    return run_interact_action(instance_, entry_, action, object_->handle(), &args, action);
}

// Key actions skip fill_common, so neither the pixel scale nor the background is passed or
// mirrored, and a failure is not recorded.
OfxStatus Overlay::key_action(const char* action, int key_sym, const std::string& text,
                              double time)
{
    PropertySet args("overlay key arguments");
    args.define_pointer(kOfxPropEffectInstance, {instance_.handle()});
    args.define_int(kOfxPropKeySym, {key_sym});
    args.define_string(kOfxPropKeyString, {text});
    args.define_double(kOfxPropTime, {time});
    args.define_double(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    return run_interact_action(instance_, entry_, action, object_->handle(), &args, nullptr);
}

OfxStatus Overlay::focus_action(const char* action, double time)
{
    PropertySet args("overlay focus arguments");
    fill_common(args, time);
    // A declined focus change is not recorded as a failure.
    return run_interact_action(instance_, entry_, action, object_->handle(), &args, nullptr);
}

OfxStatus Overlay::pen_down(OfxPointD position, double pressure, double time)
{
    return pen_action(kOfxInteractActionPenDown, position, pressure, time);
}

OfxStatus Overlay::pen_motion(OfxPointD position, double pressure, double time)
{
    return pen_action(kOfxInteractActionPenMotion, position, pressure, time);
}

OfxStatus Overlay::pen_up(OfxPointD position, double pressure, double time)
{
    return pen_action(kOfxInteractActionPenUp, position, pressure, time);
}

OfxStatus Overlay::key_down(int key_sym, const std::string& text, double time)
{
    return key_action(kOfxInteractActionKeyDown, key_sym, text, time);
}

OfxStatus Overlay::key_up(int key_sym, const std::string& text, double time)
{
    return key_action(kOfxInteractActionKeyUp, key_sym, text, time);
}

OfxStatus Overlay::gain_focus(double time) { return focus_action(kOfxInteractActionGainFocus, time); }

OfxStatus Overlay::lose_focus(double time) { return focus_action(kOfxInteractActionLoseFocus, time); }

}  // namespace testhost

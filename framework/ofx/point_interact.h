#pragma once
// PointInteract: the handle of an effect's "origin" point in the host's viewer.
//
// The handle is a set of soft concentric rings around the point, drawn with OpenGL 1.x immediate
// mode in the host's overlay context. The pen grabs it within 30 canonical units of the point
// (whatever the viewer's zoom), and dragging moves the point while keeping the offset at which it
// was grabbed, so the point never jumps under the pen. The rings keep their size in screen pixels.
//
// The parameter stores the point normalised to the project; the handle works in canonical
// coordinates: canonical = normalised x project size + project offset, per axis, the project as
// project_geometry reads it (lenient_reads.h: the source's region where the host keeps none).
//
// States: 0 idle, 1 hover (the pen is within the grab radius), 2 drag.
//
//   from        event       condition        to             effect
//   idle        pen motion  distance <= 30   hover          redraw
//   hover       pen motion  distance > 30    idle           redraw
//   hover       pen down                     drag           grab offset stored, value written,
//                                                           redraw
//   idle        pen down    distance <= 30   drag           motion turns it to hover first
//   idle        pen down    distance > 30    idle           not handled
//   drag        pen motion                   drag           value follows the pen, redraw
//   drag        pen up                       hover or idle  distance tested again; handled
//   hover/idle  pen up                       unchanged      not handled
//
// Bad input from the host (a non-finite pen position or pixel scale, a zero project size, values
// beyond the float range of the GL calls) never reaches the parameter or OpenGL: a drag step that
// would store a non-finite value is dropped, and rings that cannot be placed are not drawn.
//
// An effect with the handle declares its pair by naming its instance class, for example
//
//     using RadialBlurInteract = OriginInteract<RadialBlurOFXHost>;
//     using RadialBlurOverlayDescriptor = OriginOverlayDescriptor<RadialBlurOFXHost>;
//
// and hands the descriptor to its factory as the third template argument,
// OFXHostFactory<RadialBlurOFXHost, RadialBlurParameters, RadialBlurOverlayDescriptor>, whose
// describe installs it on every host but Nuke.
//
// Threads: the overlay actions run on the host's interface thread; the interact takes no lock and
// shares no state with renders, which read the point through their own value objects.

#include <string>

#include "ofxsImageEffect.h"
#include "ofxsInteract.h"

// The name of the point parameter the effects' handles are bound to.
extern const char* const origin_param_name;  // "origin"

class PointInteract : public OFX::OverlayInteract {
public:
    PointInteract(OfxInteractHandle handle, OFX::ImageEffect* instance);

    // Binds the effect's 2-D double parameter `name`; throws the support layer's exception when
    // the effect has none.
    void set_param(const std::string& name);

    bool draw(const OFX::DrawArgs& args) override;
    bool penMotion(const OFX::PenArgs& args) override;
    bool penDown(const OFX::PenArgs& args) override;
    bool penUp(const OFX::PenArgs& args) override;

protected:
    int state = 0;
    OFX::Double2DParam* param = nullptr;  // owned by the effect; null until set_param
    OFX::ImageEffect* effect;             // the instance the overlay belongs to
    double grab_x = 0.0;                  // point minus pen when the drag began, canonical
    double grab_y = 0.0;

private:
    // The bound parameter while its effect lives; forgets both once the effect is gone (the
    // support layer clears the base's effect pointer when the effect dies before its overlay).
    OFX::Double2DParam* live_param();
    OfxPointD canonical_point(double time) const;
    void write_point(const OFX::PenArgs& args);
};

// The handle of one effect, bound to its "origin" point. `Effect` (the effect's instance class)
// only gives each effect its own class and its own descriptor object.
template <class Effect>
class OriginInteract : public PointInteract {
public:
    OriginInteract(OfxInteractHandle handle, OFX::ImageEffect* instance)
        : PointInteract(handle, instance)
    {
        set_param(origin_param_name);
    }
};

// The overlay descriptor describe installs for an effect with the handle; holds nothing.
template <class Effect>
class OriginOverlayDescriptor
    : public OFX::DefaultEffectOverlayDescriptor<OriginOverlayDescriptor<Effect>,
                                                 OriginInteract<Effect>> {
};

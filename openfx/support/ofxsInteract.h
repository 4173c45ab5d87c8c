#ifndef QUORVANE_OFXS_INTERACT_H
#define QUORVANE_OFXS_INTERACT_H
// Overlay interacts of the OFX:: support layer.
//
// An effect installs an overlay in describe with
//   desc.setOverlayInteractDescriptor(new MyDesc);
// where MyDesc derives from DefaultEffectOverlayDescriptor<MyDesc, MyInteract> and MyInteract
// from OverlayInteract with a (OfxInteractHandle, ImageEffect *) constructor. The host's overlay
// actions then reach MyInteract's draw / pen / key / focus hooks through the interact entry,
// which catches every exception (answering kOfxStatFailed).

#include <list>
#include <string>

#include "ofxInteract.h"
#include "ofxsCore.h"
#include "ofxsParam.h"

namespace OFX {

class ImageEffect;

// Arguments shared by every interact action.
struct InteractArgs {
    explicit InteractArgs(const PropertySet &props);
    double time;
    OfxPointD renderScale;
};

struct DrawArgs : public InteractArgs {
    explicit DrawArgs(const PropertySet &props);
    OfxPointD pixelScale;
    OfxRGBColourD backGroundColour;
};

struct PenArgs : public InteractArgs {
    explicit PenArgs(const PropertySet &props);
    OfxPointD pixelScale;
    OfxRGBColourD backGroundColour;
    OfxPointD penPosition;
    // Viewport pixels from the top-left corner (an int pair on the host side); (-1, -1) when
    // the host does not report it.
    OfxPointD penViewportPosition;
    double penPressure;
};

struct KeyArgs : public InteractArgs {
    explicit KeyArgs(const PropertySet &props);
    int keySymbol;
    std::string keyString;
};

struct FocusArgs : public InteractArgs {
    explicit FocusArgs(const PropertySet &props);
    OfxPointD pixelScale;
    OfxRGBColourD backGroundColour;
};

class Interact {
public:
    explicit Interact(OfxInteractHandle handle);
    virtual ~Interact();
    Interact(const Interact &) = delete;
    Interact &operator=(const Interact &) = delete;

    PropertySet &getProperties() { return props_; }
    OfxInteractHandle getHandle() const { return handle_; }
    int getBitDepth() const;
    bool hasAlpha() const;
    OfxPointD getPixelScale() const;
    bool getSuggestedColour(OfxRGBColourD &colour) const;  // false when the host lacks it
    OfxRGBColourD getBackgroundColour() const;
    void addParamToSlaveTo(Param *p);
    void removeParamToSlaveTo(Param *p);
    void requestRedraw() const;  // throws on failure
    void swapBuffers() const;

    // Each returns whether it handled the event; the defaults handle nothing.
    virtual bool draw(const DrawArgs &args);
    virtual bool penMotion(const PenArgs &args);
    virtual bool penDown(const PenArgs &args);
    virtual bool penUp(const PenArgs &args);
    virtual bool keyDown(const KeyArgs &args);
    virtual bool keyUp(const KeyArgs &args);
    virtual bool keyRepeat(const KeyArgs &args);
    virtual void gainFocus(const FocusArgs &args);
    virtual void loseFocus(const FocusArgs &args);

protected:
    OfxInteractHandle handle_;
    PropertySet props_;
    ImageEffect *effect_;  // owning effect instance, or null if the host gave none
    std::list<Param *> slaveParams_;

private:
    friend class ImageEffect;
};

// An interact drawn over the viewer of its effect; registers itself with the effect so that
// ImageEffect::redrawOverlays reaches it.
class OverlayInteract : public Interact {
public:
    explicit OverlayInteract(OfxInteractHandle handle);
    ~OverlayInteract() override;

private:
    friend class ImageEffect;
    // Called by the effect when it is destroyed before its overlays.
    void forgetEffect() { effect_ = nullptr; }
};

class InteractDescriptor {
public:
    InteractDescriptor() = default;
    virtual ~InteractDescriptor() = default;
    InteractDescriptor(const InteractDescriptor &) = delete;
    InteractDescriptor &operator=(const InteractDescriptor &) = delete;

    void setPropertySet(PropertySet *props) { props_ = props; }
    PropertySet *getPropertySet() { return props_; }

    virtual Interact *createInstance(OfxInteractHandle handle, ImageEffect *effect) = 0;
    virtual OfxPluginEntryPoint *getMainEntry() = 0;
    virtual void describe() {}

protected:
    PropertySet *props_ = nullptr;  // valid only during describe()
};

using EffectOverlayDescriptor = InteractDescriptor;

namespace Private {
OfxStatus interactMainEntry(const char *action, const void *handle, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle outArgs, InteractDescriptor &desc);
}

// The overlay entry of one descriptor class, with its own static descriptor object.
template <class DESC>
class InteractMainEntry {
protected:
    static OfxStatus overlayInteractMainEntry(const char *action, const void *handle,
                                              OfxPropertySetHandle inArgs,
                                              OfxPropertySetHandle outArgs)
    {
        try {
            static DESC desc;
            return Private::interactMainEntry(action, handle, inArgs, outArgs, desc);
        } catch (...) {
            // Constructing the static descriptor is the only step outside interactMainEntry's
            // own handler; nothing may reach the host's C code.
            return kOfxStatFailed;
        }
    }
};

template <class DESC, class INSTANCE>
class DefaultEffectOverlayDescriptor : public EffectOverlayDescriptor,
                                       public InteractMainEntry<DESC> {
public:
    Interact *createInstance(OfxInteractHandle handle, ImageEffect *effect) override
    {
        return new INSTANCE(handle, effect);
    }
    OfxPluginEntryPoint *getMainEntry() override
    {
        return InteractMainEntry<DESC>::overlayInteractMainEntry;
    }
};

}  // namespace OFX

#endif

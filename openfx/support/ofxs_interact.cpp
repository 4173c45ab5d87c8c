// Interacts, their argument records and the interact entry that dispatches overlay actions.

#include "ofxsInteract.h"

#include <algorithm>
#include <new>
#include <string>

#include "ofxs_private.h"
#include "ofxsImageEffect.h"

namespace OFX {

namespace {

// Reads indices 0 and 1 of a two-value double property into x and y. throwOnFailure is passed to
// both reads, so optional properties can be read with false.
OfxPointD readPointD(const PropertySet &props, const char *property, bool throwOnFailure = true)
{
    return {props.propGetDouble(property, 0, throwOnFailure),
            props.propGetDouble(property, 1, throwOnFailure)};
}

// Works like readPointD with three indices: values 0, 1 and 2 become the red, green and blue
// fields, in that order.
OfxRGBColourD readColour(const PropertySet &props, const char *property,
                         bool throwOnFailure = true)
{
    return {props.propGetDouble(property, 0, throwOnFailure),
            props.propGetDouble(property, 1, throwOnFailure),
            props.propGetDouble(property, 2, throwOnFailure)};
}

OfxPropertySetHandle interactProps(OfxInteractHandle handle)
{
    OfxPropertySetHandle props = nullptr;
    // A non-OK status from interactGetPropertySet is turned into an exception here, so callers
    // never receive the null handle the local starts with.
    throwSuiteStatusException(Private::interactSuite().interactGetPropertySet(handle, &props));
    return props;
}

// The effect instance an interact belongs to: its "OfxPropEffectInstance" handle, then that
// effect's instance data.
ImageEffect *owningEffect(const PropertySet &interactProps)
{
    // Read with false because an interact need not carry this property. A null pointer, as when
    // the property is absent, ends the lookup with nullptr instead of an exception.
    void *effectHandle = interactProps.propGetPointer(kOfxPropEffectInstance, false);
    if (!effectHandle)
        return nullptr;
    OfxPropertySetHandle effectProps = nullptr;
    // A failing effect suite call also yields nullptr instead of throwing. Both callers, the
    // Interact constructor and the create action, therefore handle every kind of miss the same
    // way.
    if (Private::effectSuite().getPropertySet(static_cast<OfxImageEffectHandle>(effectHandle),
                                              &effectProps) != kOfxStatOK)
        return nullptr;
    // The effect's kOfxPropInstanceData is taken to hold the ImageEffect object for that instance.
    // If it is unset the result is null.
    return static_cast<ImageEffect *>(
        PropertySet(effectProps).propGetPointer(kOfxPropInstanceData, false));
}

}  // namespace

// Time and render scale are read with the default failure flag. These are the fields every
// interact argument record shares.
InteractArgs::InteractArgs(const PropertySet &props)
    : time(props.propGetDouble(kOfxPropTime)),
      renderScale(readPointD(props, kOfxImageEffectPropRenderScale))
{
}

DrawArgs::DrawArgs(const PropertySet &props)
    : InteractArgs(props),
      pixelScale(readPointD(props, kOfxInteractPropPixelScale)),
      backGroundColour(readColour(props, kOfxInteractPropBackgroundColour))
{
}

// penViewportPosition starts as (-1, -1) and only changes when the host's property has at least
// two values. So -1 in both fields means the host did not report a viewport position.
PenArgs::PenArgs(const PropertySet &props)
    : InteractArgs(props),
      pixelScale(readPointD(props, kOfxInteractPropPixelScale)),
      backGroundColour(readColour(props, kOfxInteractPropBackgroundColour)),
      penPosition(readPointD(props, kOfxInteractPropPenPosition)),
      penViewportPosition{-1, -1},
      penPressure(props.propGetDouble(kOfxInteractPropPenPressure))
{
    // Only hosts of API 1.2 and later report the viewport position.
    if (props.propGetDimension(kOfxInteractPropPenViewportPosition, false) >= 2) {
        // Read with false. The dimension check above already guarantees that indices 0 and 1
        // exist.
        penViewportPosition.x = props.propGetInt(kOfxInteractPropPenViewportPosition, 0, false);
        penViewportPosition.y = props.propGetInt(kOfxInteractPropPenViewportPosition, 1, false);
    }
}

// keySymbol comes from the int key property and keyString from the string one, both read with the
// default failure flag.
KeyArgs::KeyArgs(const PropertySet &props)
    : InteractArgs(props),
      keySymbol(props.propGetInt(kOfxPropKeySym)),
      keyString(props.propGetString(kOfxPropKeyString))
{
}

// Focus records carry the same pixel scale and background colour as draw records, read the same
// way.
FocusArgs::FocusArgs(const PropertySet &props)
    : InteractArgs(props),
      pixelScale(readPointD(props, kOfxInteractPropPixelScale)),
      backGroundColour(readColour(props, kOfxInteractPropBackgroundColour))
{
}

////////////////////////////////////////////////////////////////////////////// Interact

Interact::Interact(OfxInteractHandle handle)
    : handle_(handle), props_(interactProps(handle)), effect_(nullptr)
{
    // effect_ is looked up before the object is published. Setting kOfxPropInstanceData to this is
    // what lets interactMainEntry find this object for every later action on the same handle.
    effect_ = owningEffect(props_);
    props_.propSetPointer(kOfxPropInstanceData, this);
}

// Clearing kOfxPropInstanceData through the raw suite means a later action on this handle finds no
// instance and gets kOfxStatReplyDefault. The guard skips the call when the suite or the property
// set handle is null, and the returned status is not checked.
Interact::~Interact()
{
    // Never throw from a destructor; a host error here is ignored.
    if (Private::gPropSuite && props_.propSetHandle())
        Private::gPropSuite->propSetPointer(props_.propSetHandle(), kOfxPropInstanceData, 0,
                                            nullptr);
}

int Interact::getBitDepth() const
{
    return props_.propGetInt(kOfxInteractPropBitDepth);
}

bool Interact::hasAlpha() const
{
    // Any non-zero host value counts as true.
    return props_.propGetInt(kOfxInteractPropHasAlpha) != 0;
}

OfxPointD Interact::getPixelScale() const
{
    return readPointD(props_, kOfxInteractPropPixelScale);
}

// Returns false and leaves colour untouched when the host gives fewer than three values. Otherwise
// it reads them with false and returns true.
bool Interact::getSuggestedColour(OfxRGBColourD &colour) const
{
    if (props_.propGetDimension(kOfxInteractPropSuggestedColour, false) < 3)
        return false;
    colour = readColour(props_, kOfxInteractPropSuggestedColour, false);
    return true;
}

OfxRGBColourD Interact::getBackgroundColour() const
{
    return readColour(props_, kOfxInteractPropBackgroundColour);
}

// A null or already listed param is ignored. Otherwise its name is written at index n, the
// property's current count, so the property grows in the same order as slaveParams_; with ["gain"]
// present, adding "offset" writes it at index 1.
void Interact::addParamToSlaveTo(Param *p)
{
    if (!p || std::find(slaveParams_.begin(), slaveParams_.end(), p) != slaveParams_.end())
        return;
    slaveParams_.push_back(p);
    const int n = props_.propGetDimension(kOfxInteractPropSlaveToParam);
    props_.propSetString(kOfxInteractPropSlaveToParam, p->getName(), n);
}

// A param that is not listed changes nothing. Otherwise the property is reset and rebuilt from
// index 0 out of the remaining list, so removing b from [a, b, c] leaves exactly [a, c] with no
// gap.
void Interact::removeParamToSlaveTo(Param *p)
{
    if (std::find(slaveParams_.begin(), slaveParams_.end(), p) == slaveParams_.end())
        return;
    slaveParams_.remove(p);
    props_.propReset(kOfxInteractPropSlaveToParam);
    int i = 0;
    for (Param *remaining : slaveParams_)
        props_.propSetString(kOfxInteractPropSlaveToParam, remaining->getName(), i++);
}

// Asks the host to redraw this interact. A failing status throws, and swapBuffers below behaves
// the same way.
void Interact::requestRedraw() const
{
    throwSuiteStatusException(Private::interactSuite().interactRedraw(handle_));
}

void Interact::swapBuffers() const
{
    throwSuiteStatusException(Private::interactSuite().interactSwapBuffers(handle_));
}

// The default event handlers report that nothing was handled, and interactMainEntry turns false
// into kOfxStatReplyDefault.
bool Interact::draw(const DrawArgs &)
{
    return false;
}

bool Interact::penMotion(const PenArgs &)
{
    return false;
}

bool Interact::penDown(const PenArgs &)
{
    return false;
}

bool Interact::penUp(const PenArgs &)
{
    return false;
}

bool Interact::keyDown(const KeyArgs &)
{
    return false;
}

bool Interact::keyUp(const KeyArgs &)
{
    return false;
}

bool Interact::keyRepeat(const KeyArgs &)
{
    return false;
}

// The focus handlers return nothing, so the entry answers kOfxStatReplyDefault whatever they do.
void Interact::gainFocus(const FocusArgs &) {}

void Interact::loseFocus(const FocusArgs &) {}

// Registers with the owning effect found by the Interact constructor. With no effect the overlay
// still exists but is registered nowhere.
OverlayInteract::OverlayInteract(OfxInteractHandle handle) : Interact(handle)
{
    if (effect_)
        effect_->addOverlayInteract(this);
}

// Unregisters from the same effect_ it registered with, before the base destructor clears the
// instance data.
OverlayInteract::~OverlayInteract()
{
    if (effect_)
        effect_->removeOverlayInteract(this);
}

////////////////////////////////////////////////////////////////////////////// interact entry

namespace Private {

// Dispatches host actions. Describe and create work from the interact handle alone; every other
// action first recovers the Interact stored in the handle's instance data.
OfxStatus interactMainEntry(const char *action, const void *handle, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle outArgs, InteractDescriptor &desc)
{
    // Every exception ends here: the caller is the host's C code.
    try {
        // A null action or handle gets the default reply, not an error.
        if (!action || !handle)
            return kOfxStatReplyDefault;
        const std::string act(action);
        // The handle arrives as const void *, so constness is cast away to form the interact
        // handle the suites take.
        OfxInteractHandle interact = static_cast<OfxInteractHandle>(const_cast<void *>(handle));

        if (act == kOfxActionDescribeInteract) {
            // props lives on this stack frame, and the descriptor points at it only while describe
            // runs.
            PropertySet props(interactProps(interact));
            desc.setPropertySet(&props);
            try {
                desc.describe();
            } catch (...) {
                // The pointer is cleared before rethrowing so the descriptor never keeps the
                // address of the local set. The outer catch then answers kOfxStatFailed.
                desc.setPropertySet(nullptr);
                throw;
            }
            // The set only lives for this call; leave no dangling pointer behind.
            desc.setPropertySet(nullptr);
            return kOfxStatReplyDefault;
        }
        if (act == kOfxActionCreateInstanceInteract) {
            const PropertySet props(interactProps(interact));
            // The owner is found the same way the Interact constructor will find it, from the
            // interact's effect instance property.
            ImageEffect *effect = owningEffect(props);
            // An overlay belongs to an effect instance; without one there is nothing to draw.
            if (!effect)
                return kOfxStatErrBadHandle;
            // The Interact constructor stores the object in the interact's instance data.
            return desc.createInstance(interact, effect) ? kOfxStatOK : kOfxStatFailed;
        }

        const PropertySet props(interactProps(interact));
        // This is the pointer the Interact constructor stored and its destructor clears.
        Interact *instance =
            static_cast<Interact *>(props.propGetPointer(kOfxPropInstanceData, false));
        // No object, as after destroy or a failed create, means the action is ignored with the
        // default reply.
        if (!instance)
            return kOfxStatReplyDefault;
        const PropertySet in(inArgs);

        if (act == kOfxActionDestroyInstanceInteract) {
            // Runs the full destructor chain: an OverlayInteract unregisters from its effect, and
            // the base clears the instance data pointer.
            delete instance;
            return kOfxStatOK;
        }
        // Each event handler's bool decides the reply: true gives kOfxStatOK, false gives
        // kOfxStatReplyDefault. The argument record is built from inArgs first, so a read that
        // throws while building it ends as kOfxStatFailed.
        if (act == kOfxInteractActionDraw)
            return instance->draw(DrawArgs(in)) ? kOfxStatOK : kOfxStatReplyDefault;
        if (act == kOfxInteractActionPenMotion)
            return instance->penMotion(PenArgs(in)) ? kOfxStatOK : kOfxStatReplyDefault;
        if (act == kOfxInteractActionPenDown)
            return instance->penDown(PenArgs(in)) ? kOfxStatOK : kOfxStatReplyDefault;
        if (act == kOfxInteractActionPenUp)
            return instance->penUp(PenArgs(in)) ? kOfxStatOK : kOfxStatReplyDefault;
        if (act == kOfxInteractActionKeyDown)
            return instance->keyDown(KeyArgs(in)) ? kOfxStatOK : kOfxStatReplyDefault;
        if (act == kOfxInteractActionKeyUp)
            return instance->keyUp(KeyArgs(in)) ? kOfxStatOK : kOfxStatReplyDefault;
        if (act == kOfxInteractActionKeyRepeat)
            return instance->keyRepeat(KeyArgs(in)) ? kOfxStatOK : kOfxStatReplyDefault;
        if (act == kOfxInteractActionGainFocus) {
            instance->gainFocus(FocusArgs(in));
            return kOfxStatReplyDefault;
        }
        if (act == kOfxInteractActionLoseFocus) {
            instance->loseFocus(FocusArgs(in));
            return kOfxStatReplyDefault;
        }
        // Unknown actions get the default reply.
        return kOfxStatReplyDefault;
    } catch (...) {
        // Any exception, whether from a handler, a property read or a suite status, ends here as
        // kOfxStatFailed.
        return kOfxStatFailed;
    }
}

}  // namespace Private
}  // namespace OFX

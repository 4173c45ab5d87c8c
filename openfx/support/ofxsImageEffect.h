/*
 * Declares what a plug-in binary needs to join an OFX host as an image effect: string/enum
 * mappings, factory registration, host capabilities, describe-time descriptors and the
 * instance-side clips, images and action records. Each effect class gets its own factory type
 * through PluginFactoryHelper<Itself>, whose static uid and static mainEntry tie the host's calls
 * back to that factory. At describe time an ImageEffectDescriptor owns the ClipDescriptors it
 * defines and the overlay descriptor it is given. At instance time an ImageEffect caches the Clip
 * objects it fetches; Clip::fetchImage hands out Image objects that wrap host images, and the
 * action argument structs and setter interfaces carry data to and from the virtual action methods.
 */
#ifndef QUORVANE_OFXS_IMAGE_EFFECT_H
#define QUORVANE_OFXS_IMAGE_EFFECT_H
// Image effects on the OFX:: support layer: factories and registration, the host description,
// effect and clip descriptors, clips, images, image memory, the action argument records and
// setters, and ImageEffect, the base of every effect instance.
//
// A plug-in binary defines OFX::Plugin::getPluginIDs, appending one factory per effect (usually
// a function-local static deriving from PluginFactoryHelper<Itself>). The layer exports
// OfxGetNumberOfPlugins / OfxGetPlugin, routes each host action by the factory's unique id
// (identifier + major + minor) and maps every exception to a status before returning to the host;
// a property the host does not know (kOfxStatErrMissingHostFeature) is first named in an error
// message against the action's effect, so that the user sees why the action failed.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ofxImageEffect.h"
#include "ofxsCore.h"
#include "ofxsInteract.h"
#include "ofxsMessage.h"
#include "ofxsParam.h"

namespace OFX {

// eContextNone is the value addSupportedContext skips and mapContextEnumToStr refuses, so it can
// mark "no context" without ever reaching the host.
enum ContextEnum {
    eContextNone,
    eContextGenerator,
    eContextFilter,
    eContextTransition,
    eContextPaint,
    eContextGeneral,
    eContextRetimer
};

enum BitDepthEnum {
    eBitDepthNone,
    eBitDepthUByte,
    eBitDepthUShort,
    eBitDepthHalf,
    eBitDepthFloat,
    eBitDepthCustom
};

enum PixelComponentEnum {
    ePixelComponentNone,
    ePixelComponentRGBA,
    ePixelComponentRGB,
    ePixelComponentAlpha,
    ePixelComponentCustom
};

// Three values only: an unknown string has no fallback here, which is why
// mapStrToPreMultiplicationEnum throws instead.
enum PreMultiplicationEnum { eImageOpaque, eImagePreMultiplied, eImageUnPreMultiplied };

enum FieldEnum { eFieldNone, eFieldBoth, eFieldLower, eFieldUpper, eFieldSingle, eFieldDoubled };

enum FieldExtractionEnum { eFieldExtractBoth, eFieldExtractSingle, eFieldExtractDoubled };

enum RenderSafetyEnum { eRenderUnsafe, eRenderInstanceSafe, eRenderFullySafe };

enum NativeOriginEnum { eNativeOriginBottomLeft, eNativeOriginTopLeft, eNativeOriginCenter };

// String <-> enum mappings. Unknown contexts, premultiplications and change reasons throw
// std::invalid_argument; unknown depths and components map to the ...Custom values, unknown
// fields to eFieldNone.
ContextEnum mapToContextEnum(const std::string &s);
const char *mapContextEnumToStr(ContextEnum context);  // throws for eContextNone
BitDepthEnum mapStrToBitDepthEnum(const std::string &s);
const char *mapBitDepthEnumToStr(BitDepthEnum depth);
PixelComponentEnum mapStrToPixelComponentEnum(const std::string &s);
const char *mapPixelComponentEnumToStr(PixelComponentEnum components);
PreMultiplicationEnum mapStrToPreMultiplicationEnum(const std::string &s);
const char *mapPreMultiplicationEnumToStr(PreMultiplicationEnum premult);
FieldEnum mapStrToFieldEnum(const std::string &s);
const char *mapFieldEnumToStr(FieldEnum field);
InstanceChangeReason mapToInstanceChangedReason(const std::string &s);

// Forward declarations so PluginFactory's pure virtuals can take ImageEffectDescriptor& and return
// ImageEffect* before those classes are defined further down.
class ImageEffect;
class ImageEffectDescriptor;

////////////////////////////////////////////////////////////////////////////// registration

// No virtual destructor: factories are statics owned by the plug-in and never deleted through
// this interface.
class PluginFactory {
public:
    // Empty by default; mDeclarePluginFactory overrides both with the bodies passed as its macro
    // arguments.
    virtual void load() {}
    virtual void unload() {}
    virtual void describe(ImageEffectDescriptor &desc) = 0;
    virtual void describeInContext(ImageEffectDescriptor &desc, ContextEnum context) = 0;
    virtual ImageEffect *createInstance(OfxImageEffectHandle handle, ContextEnum context) = 0;
    virtual const std::string &getID() const = 0;
    virtual const std::string &getUID() const = 0;
    virtual unsigned int getMajorVersion() const = 0;
    virtual unsigned int getMinorVersion() const = 0;
    virtual OfxPluginEntryPoint *getMainEntry() = 0;

protected:
    // Protected, so code holding only a PluginFactory* cannot delete the factory: such a delete
    // does not compile.
    ~PluginFactory() = default;
};

typedef std::vector<PluginFactory *> PluginFactoryArray;

namespace Private {
// The uid argument is what lets one shared dispatcher find the factory; each factory class's
// static mainEntry supplies its own uid here.
OfxStatus mainEntryStr(const char *action, const void *handle, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs, const char *uid);
void setHost(OfxHost *host);
}

// Holds the identity of one factory class and the static entry that routes host calls to it.
template <class FACTORY>
class FactoryMainEntryHelper {
protected:
    // The uid is the id followed by both version numbers in decimal with no separator, e.g. id
    // "net.sample.Blur", maj 2, min 3 gives "net.sample.Blur23".
    FactoryMainEntryHelper(const std::string &id, unsigned int maj, unsigned int min)
        : _id(id), _maj(maj), _min(min)
    {
        // _uid is static, shared by every object of this FACTORY type, so each constructor
        // overwrites it; a factory class is meant to be built once, and the last constructor's
        // values are what mainEntry routes by.
        _uid = id + std::to_string(maj) + std::to_string(min);
    }

    // Static with the OfxPluginEntryPoint signature so its address can be given to the host; a
    // static function has no object, so the static _uid is its only link to the factory.
    static OfxStatus mainEntry(const char *action, const void *handle,
                               OfxPropertySetHandle in, OfxPropertySetHandle out)
    {
        // The c_str pointer stays valid while _uid is not reassigned, which after construction it
        // is not.
        return Private::mainEntryStr(action, handle, in, out, _uid.c_str());
    }

    std::string _id;
    unsigned int _maj;
    unsigned int _min;
    // One string per template instantiation, i.e. one per factory class.
    static std::string _uid;
};

// Defined in the header: a static data member of a class template may be defined in several
// translation units and the linker keeps one copy.
template <class FACTORY>
std::string FactoryMainEntryHelper<FACTORY>::_uid;

// The factory passes itself as FACTORY, so every effect factory gets a distinct instantiation and
// therefore a distinct _uid and mainEntry.
template <class FACTORY>
class PluginFactoryHelper : public FactoryMainEntryHelper<FACTORY>, public PluginFactory {
public:
    PluginFactoryHelper(const std::string &id, unsigned int maj, unsigned int min)
        : FactoryMainEntryHelper<FACTORY>(id, maj, min)
    {
    }
    // Returns the static function of this instantiation, a different address for each factory
    // class.
    OfxPluginEntryPoint *getMainEntry() override
    {
        return FactoryMainEntryHelper<FACTORY>::mainEntry;
    }
    // this-> is required because _id lives in a dependent base class, which unqualified lookup
    // inside a template does not search.
    const std::string &getID() const override { return this->_id; }
    // Returns the static, so every object of the same factory class reports the same uid.
    const std::string &getUID() const override { return FactoryMainEntryHelper<FACTORY>::_uid; }
    unsigned int getMajorVersion() const override { return this->_maj; }
    unsigned int getMinorVersion() const override { return this->_min; }

protected:
    ~PluginFactoryHelper() = default;
};

// LOADFUNCDEF and UNLOADFUNCDEF are pasted in as whole function bodies, braces included, e.g. {}
// for nothing; describe, describeInContext and createInstance are only declared and must be
// defined by the plug-in. The expansion has no trailing semicolon, so the use site supplies it.
#define mDeclarePluginFactory(CLASS, LOADFUNCDEF, UNLOADFUNCDEF)                                 \
    class CLASS : public OFX::PluginFactoryHelper<CLASS> {                                       \
    public:                                                                                      \
        CLASS(const std::string &id, unsigned int verMaj, unsigned int verMin)                   \
            : OFX::PluginFactoryHelper<CLASS>(id, verMaj, verMin)                                \
        {                                                                                        \
        }                                                                                        \
        void load() override LOADFUNCDEF                                                         \
        void unload() override UNLOADFUNCDEF                                                     \
        void describe(OFX::ImageEffectDescriptor &desc) override;                                \
        void describeInContext(OFX::ImageEffectDescriptor &desc,                                 \
                               OFX::ContextEnum context) override;                               \
        OFX::ImageEffect *createInstance(OfxImageEffectHandle handle,                            \
                                         OFX::ContextEnum context) override;                     \
    }

namespace Plugin {
// Defined by each plug-in binary: append the factories of its effects.
void getPluginIDs(PluginFactoryArray &ids);
}

////////////////////////////////////////////////////////////////////////////// host description

struct ImageEffectHostDescription {
    // Member initialisers give a description its values before anything from the host is stored in
    // it.
    int APIVersionMajor = 1;
    int APIVersionMinor = 0;
    std::string hostName;
    std::string hostLabel;
    int versionMajor = 0;
    int versionMinor = 0;
    int versionMicro = 0;
    std::string versionLabel;
    bool hostIsBackground = false;
    bool supportsOverlays = false;
    bool supportsMultiResolution = false;
    bool supportsTiles = false;
    bool temporalClipAccess = false;
    bool supportsMultipleClipDepths = false;
    bool supportsMultipleClipPARs = false;
    bool supportsSetableFrameRate = false;
    bool supportsSetableFielding = false;
    int sequentialRender = 0;
    bool supportsStringAnimation = false;
    bool supportsCustomInteract = false;
    bool supportsChoiceAnimation = false;
    bool supportsBooleanAnimation = false;
    bool supportsCustomAnimation = false;
    void *osHandle = nullptr;
    bool supportsParametricParameter = false;
    bool supportsRenderQualityDraft = false;
    NativeOriginEnum nativeOrigin = eNativeOriginBottomLeft;
    int maxParameters = -1;
    int maxPages = 0;
    int pageRowCount = 0;
    int pageColumnCount = 0;
    std::vector<PixelComponentEnum> _supportedComponents;
    std::vector<ContextEnum> _supportedContexts;
    std::vector<BitDepthEnum> _supportedPixelDepths;
    bool supportsProgressSuite = false;
    bool supportsTimeLineSuite = false;
    bool supportsMessageSuiteV2 = false;

    bool supportsPixelComponent(PixelComponentEnum component) const;
    bool supportsBitDepth(BitDepthEnum depth) const;
    bool supportsContext(ContextEnum context) const;
    BitDepthEnum getDefaultPixelDepth() const;
    PixelComponentEnum getDefaultPixelComponent() const;
};

// The description of the host, read at the first load action; null before that.
ImageEffectHostDescription *getImageEffectHostDescription();

// The host's suite of that name and version, or null.
const void *fetchSuite(const char *suiteName, int suiteVersion, bool optional = false);

////////////////////////////////////////////////////////////////////////////// describing

class ClipDescriptor {
public:
    // Stores the name and wraps the host's property set for the clip; setters write through
    // props_.
    ClipDescriptor(const std::string &name, OfxPropertySetHandle props);
    // Not copyable: the descriptor keeps each ClipDescriptor in a unique_ptr and hands out raw
    // pointers to it, so a copy would be a second object with no owner tying it to that clip.
    ClipDescriptor(const ClipDescriptor &) = delete;
    ClipDescriptor &operator=(const ClipDescriptor &) = delete;

    const std::string &getName() const { return name_; }
    PropertySet &getPropertySet() { return props_; }
    void setLabel(const std::string &label);
    void setLabels(const std::string &label, const std::string &shortLabel,
                   const std::string &longLabel);
    void addSupportedComponent(PixelComponentEnum component);  // ...Custom ignored
    void addSupportedComponent(const std::string &component);
    void setTemporalClipAccess(bool v);
    void setOptional(bool v);
    void setSupportsTiles(bool v);
    void setIsMask(bool v);
    void setFieldExtraction(FieldExtractionEnum v);

private:
    std::string name_;
    PropertySet props_;
};

// Inherits ParamSetDescriptor, so parameters are defined through the same object that defines
// clips and effect properties.
class ImageEffectDescriptor : public ParamSetDescriptor {
public:
    explicit ImageEffectDescriptor(OfxImageEffectHandle handle);
    ~ImageEffectDescriptor() override;

    PropertySet &getPropertySet() { return props_; }
    OfxImageEffectHandle getHandle() const { return handle_; }

    void setLabel(const std::string &label);
    void setLabels(const std::string &label, const std::string &shortLabel,
                   const std::string &longLabel);
    void setVersion(int major, int minor, int micro, int build, const std::string &label);
    void setPluginGrouping(const std::string &grouping);
    void setPluginDescription(const std::string &description);
    void addSupportedContext(ContextEnum context);   // eContextNone ignored
    void addSupportedBitDepth(BitDepthEnum depth);   // eBitDepthCustom ignored
    void setSingleInstance(bool v);
    void setHostFrameThreading(bool v);
    void setSupportsMultiResolution(bool v);
    void setSupportsTiles(bool v);
    void setTemporalClipAccess(bool v);
    void setRenderTwiceAlways(bool v);
    // Another name for setRenderTwiceAlways; both write the same setting.
    void setFieldRenderTwiceAlways(bool v) { setRenderTwiceAlways(v); }
    void setSupportsMultipleClipDepths(bool v);
    void setSupportsMultipleClipPARs(bool v);
    void setRenderThreadSafety(RenderSafetyEnum safety);
    // The safety string itself ("OfxImageEffectRenderUnsafe" ...).
    void setRenderThreadSafety(const std::string &safety);
    void addClipPreferencesSlaveParam(ParamDescriptor &p);

    // Takes ownership. The entry is only announced on hosts that support overlays.
    virtual void setOverlayInteractDescriptor(EffectOverlayDescriptor *desc);

    // Defines the clip (a second call with the same name returns the same object).
    ClipDescriptor *defineClip(const std::string &name);
    bool isClipDefined(const std::string &name) const;

private:
    OfxImageEffectHandle handle_;
    PropertySet props_;
    // Keyed by clip name; a map node never moves and the unique_ptr target never moves, so a
    // pointer returned by defineClip stays valid until the descriptor is destroyed.
    std::map<std::string, std::unique_ptr<ClipDescriptor>> clips_;
    // Holds the descriptor handed to setOverlayInteractDescriptor and deletes it together with the
    // descriptor.
    std::unique_ptr<EffectOverlayDescriptor> overlay_;
};

////////////////////////////////////////////////////////////////////////////// instances

class Image {
public:
    // Takes over the host image handle: released by the destructor, also when construction
    // fails.
    explicit Image(OfxPropertySetHandle handle);
    // Virtual so a subclass is destroyed fully when deleted through Image*; the host image is
    // released here.
    virtual ~Image();
    // Copies are deleted because two objects would release the same host image handle.
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;

    PropertySet &getPropertySet() { return props_; }
    void *getPixelData() { return data_; }
    const void *getPixelData() const { return data_; }
    // Null outside the bounds or for pixels of unknown size.
    void *getPixelAddress(int x, int y);
    const void *getPixelAddress(int x, int y) const;

    BitDepthEnum getPixelDepth() const { return depth_; }
    PixelComponentEnum getPixelComponents() const { return components_; }
    int getPixelComponentCount() const;
    const std::string &getPixelComponentsProperty() const { return componentsString_; }
    PreMultiplicationEnum getPreMultiplication() const { return premult_; }
    const OfxPointD &getRenderScale() const { return renderScale_; }
    double getPixelAspectRatio() const { return pixelAspectRatio_; }
    const OfxRectI &getRegionOfDefinition() const { return regionOfDefinition_; }
    const OfxRectI &getBounds() const { return bounds_; }
    int getRowBytes() const { return rowBytes_; }
    FieldEnum getField() const { return field_; }
    const std::string &getUniqueIdentifier() const { return uniqueID_; }

private:
    // Fills the cached fields below once; the inline getters return these copies and do not query
    // the host again.
    void readProperties();
    int bytesPerPixel() const;

    PropertySet props_;
    // Null and the other defaults below remain only until readProperties stores the host's values.
    void *data_ = nullptr;
    BitDepthEnum depth_ = eBitDepthNone;
    PixelComponentEnum components_ = ePixelComponentNone;
    std::string componentsString_;
    PreMultiplicationEnum premult_ = eImageOpaque;
    OfxPointD renderScale_{1, 1};
    double pixelAspectRatio_ = 1;
    OfxRectI regionOfDefinition_{0, 0, 0, 0};
    OfxRectI bounds_{0, 0, 0, 0};
    // A signed int, so a negative row stride from the host can be stored as is.
    int rowBytes_ = 0;
    FieldEnum field_ = eFieldNone;
    std::string uniqueID_;
};

class Clip {
public:
    // Clips are created through ImageEffect::fetchClip, which keeps each one in the effect's
    // fetchedClips_ map.
    Clip(ImageEffect *effect, const std::string &name, OfxImageClipHandle handle,
         OfxPropertySetHandle props);
    // Not copyable: the effect owns each Clip through a unique_ptr and callers hold raw pointers
    // to it.
    Clip(const Clip &) = delete;
    Clip &operator=(const Clip &) = delete;

    const std::string &name() const { return name_; }
    PropertySet &getPropertySet() { return props_; }
    OfxImageClipHandle getHandle() const { return handle_; }

    void getLabels(std::string &label, std::string &shortLabel, std::string &longLabel) const;
    BitDepthEnum getPixelDepth() const;
    PixelComponentEnum getPixelComponents() const;
    int getPixelComponentCount() const;
    // The unmapped getters report the depth and components the input itself delivers, before the
    // host applies the clip preferences that getPixelDepth and getPixelComponents report.
    BitDepthEnum getUnmappedPixelDepth() const;
    PixelComponentEnum getUnmappedPixelComponents() const;
    PreMultiplicationEnum getPreMultiplication() const;
    FieldEnum getFieldOrder() const;
    bool isConnected() const;          // throws if the host lacks the property
    bool hasContinuousSamples() const;
    double getPixelAspectRatio() const;  // 1.0 on any failure
    double getFrameRate() const;
    OfxRangeD getFrameRange() const;
    double getUnmappedFrameRate() const;
    OfxRangeD getUnmappedFrameRange() const;
    // kOfxStatFailed from the host throws Exception::Suite(kOfxStatFailed).
    OfxRectD getRegionOfDefinition(double t);

    // Null when the host has no image (kOfxStatFailed); the caller deletes the image.
    Image *fetchImage(double t);
    Image *fetchImage(double t, const OfxRectD &bounds);
    Image *fetchImage(double t, const OfxRectD *bounds);

private:
    // Back-pointer to the effect that fetched the clip; the effect owns the Clip, not the reverse.
    ImageEffect *effect_;
    std::string name_;
    OfxImageClipHandle handle_;
    PropertySet props_;
};

// A block of host image memory, freed by the destructor.
class ImageMemory {
public:
    // The effect argument may be left null.
    explicit ImageMemory(size_t nBytes, ImageEffect *associatedEffect = nullptr);
    ~ImageMemory();
    ImageMemory(const ImageMemory &) = delete;
    ImageMemory &operator=(const ImageMemory &) = delete;

    // lock yields a usable address for the block; pair every lock with an unlock.
    void *lock();
    void unlock();

private:
    OfxImageMemoryHandle handle_ = nullptr;
};

////////////////////////////////////////////////////////////////////////////// action arguments

struct RenderArguments {
    // The time the host asks to render; renderWindow below is in integer pixel coordinates, unlike
    // the double rectangles used for regions of interest.
    double time;
    OfxPointD renderScale;
    OfxRectI renderWindow;
    FieldEnum fieldToRender;
    bool sequentialRenderStatus;
    bool interactiveRenderStatus;
    bool renderQualityDraft;
};

struct IsIdentityArguments {
    double time;
    OfxPointD renderScale;
    OfxRectI renderWindow;
    FieldEnum fieldToRender;
};

struct BeginSequenceRenderArguments {
    OfxRangeD frameRange;
    double frameStep;
    bool isInteractive;
    OfxPointD renderScale;
    bool sequentialRenderStatus;
    bool interactiveRenderStatus;
};

struct EndSequenceRenderArguments {
    bool isInteractive;
    OfxPointD renderScale;
    bool sequentialRenderStatus;
    bool interactiveRenderStatus;
};

struct RegionOfDefinitionArguments {
    double time;
    OfxPointD renderScale;
};

struct RegionsOfInterestArguments {
    double time;
    OfxPointD renderScale;
    OfxRectD regionOfInterest;
};

struct FramesNeededArguments {
    double time;
};

// Filled for each changedParam and changedClip call; reason comes from mapToInstanceChangedReason,
// which throws on an unknown string.
struct InstanceChangedArgs {
    InstanceChangeReason reason;
    double time;
    OfxPointD renderScale;
};

// Implemented by the layer and handed to getRegionsOfInterest; the protected destructor keeps
// plug-ins from deleting it through this interface.
class RegionOfInterestSetter {
public:
    virtual void setRegionOfInterest(const Clip &clip, const OfxRectD &roi) = 0;

protected:
    ~RegionOfInterestSetter() = default;
};

class FramesNeededSetter {
public:
    virtual void setFramesNeeded(const Clip &clip, const OfxRangeD &range) = 0;

protected:
    ~FramesNeededSetter() = default;
};

// Writes the per-clip and output preferences into the action's out arguments.
class ClipPreferencesSetter {
public:
    // desc is the effect's descriptor; outArgs is the action's output property set that the
    // setters write to.
    ClipPreferencesSetter(OfxPropertySetHandle outArgs, const ImageEffectDescriptor *desc);
    void setClipComponents(Clip &clip, PixelComponentEnum comps);
    void setClipBitDepth(Clip &clip, BitDepthEnum bitDepth);
    void setPixelAspectRatio(Clip &clip, double PAR);
    void setOutputFrameRate(double v);
    void setOutputPremultiplication(PreMultiplicationEnum v);
    void setOutputHasContinousSamples(bool v);
    void setOutputFrameVarying(bool v);
    void setOutputFielding(FieldEnum v);
    bool didSomething() const { return doneSomething_; }

private:
    // The returned name is built from the prefix and the clip's name; under the layer's core
    // contract such run-time names stay valid until the binary is unloaded, so the host may keep
    // the pointer.
    const char *clipPropName(const char *prefix, const Clip &clip) const;

    PropertySet outArgs_;
    const ImageEffectDescriptor *desc_;
    // Starts false for every new setter; didSomething reports its current value.
    bool doneSomething_ = false;
};

////////////////////////////////////////////////////////////////////////////// ImageEffect

class ImageEffect : public ParamSet {
public:
    // Binds the C++ object to the host's instance handle; the instance's parameters come through
    // the ParamSet base.
    explicit ImageEffect(OfxImageEffectHandle handle);
    ~ImageEffect() override;

    PropertySet &getPropertySet() { return props_; }
    OfxImageEffectHandle getHandle() const { return handle_; }
    ContextEnum getContext() const { return context_; }

    OfxPointD getProjectSize() const;
    OfxPointD getProjectOffset() const;
    OfxPointD getProjectExtent() const;
    double getProjectPixelAspectRatio() const;
    double getEffectDuration() const;
    double getFrameRate() const;
    bool isInteractive() const;
    void setSequentialRender(bool v);
    bool getSequentialRender() const;
    void setSupportsTiles(bool v);  // no throw
    bool getSupportsTiles() const;
    void setParamSetNeedsSyncing();

    // Cached per name; an unknown name throws the host's status.
    Clip *fetchClip(const std::string &name);

    bool abort() const;

    Message::MessageReplyEnum sendMessage(Message::MessageTypeEnum type, const std::string &id,
                                          const std::string &msg);
    void setPersistentMessage(Message::MessageTypeEnum type, const std::string &id,
                              const std::string &msg);
    void clearPersistentMessage();

    // A successful call sets progressStarted_, which gates progressUpdate.
    void progressStart(const std::string &message, const std::string &messageId = "");
    // Only after a successful progressStart does this reach the host; false when the host
    // answers kOfxStatReplyNo, true in every other case.
    bool progressUpdate(double fraction);
    void progressEnd();

    double timeLineGetTime();
    void timeLineGotoTime(double t);
    void timeLineGetBounds(double &t1, double &t2);

    void addOverlayInteract(OverlayInteract *interact);
    void removeOverlayInteract(OverlayInteract *interact);
    void redrawOverlays();

    virtual void purgeCaches() {}
    virtual void syncPrivateData() {}
    // The only pure virtual action: every effect must render, every other action has a default.
    virtual void render(const RenderArguments &args) = 0;
    virtual void beginSequenceRender(const BeginSequenceRenderArguments &args) {}
    virtual void endSequenceRender(const EndSequenceRenderArguments &args) {}
    // identityClip is a reference to a pointer so an override can name the clip whose frame at
    // identityTime should be passed through.
    virtual bool isIdentity(const IsIdentityArguments &args, Clip *&identityClip,
                            double &identityTime);
    virtual bool getRegionOfDefinition(const RegionOfDefinitionArguments &args, OfxRectD &rod);
    // The empty default reports no regions of interest to the setter.
    virtual void getRegionsOfInterest(const RegionsOfInterestArguments &args,
                                      RegionOfInterestSetter &rois)
    {
    }
    // The empty default reports no frame ranges to the setter.
    virtual void getFramesNeeded(const FramesNeededArguments &args, FramesNeededSetter &frames) {}
    virtual void getClipPreferences(ClipPreferencesSetter &clipPreferences) {}
    virtual void beginEdit() {}
    virtual void endEdit() {}
    virtual void beginChanged(InstanceChangeReason reason) {}
    virtual void changedParam(const InstanceChangedArgs &args, const std::string &paramName) {}
    virtual void changedClip(const InstanceChangedArgs &args, const std::string &clipName) {}
    virtual void endChanged(InstanceChangeReason reason) {}
    // Returns bool so an override can say whether it filled range.
    virtual bool getTimeDomain(OfxRangeD &range);

private:
    OfxImageEffectHandle handle_;
    PropertySet props_;
    ContextEnum context_;
    // Keyed by clip name, so fetching the same name twice returns the same Clip.
    std::map<std::string, std::unique_ptr<Clip>> fetchedClips_;
    // Raw pointers passed to addOverlayInteract and removed by removeOverlayInteract.
    std::list<OverlayInteract *> overlays_;
    // Set by a successful progressStart; while false, progressUpdate does not call the host.
    bool progressStarted_ = false;
};

}  // namespace OFX

#endif

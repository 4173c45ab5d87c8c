// Enumeration mappings, effect and clip descriptors, clips, images, image memory and the
// ImageEffect base.

#include "ofxsImageEffect.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "ofxs_private.h"

namespace OFX {

////////////////////////////////////////////////////////////////////////////// enum mappings

ContextEnum mapToContextEnum(const std::string &s)
{
    if (s == kOfxImageEffectContextGenerator) return eContextGenerator;
    if (s == kOfxImageEffectContextFilter) return eContextFilter;
    if (s == kOfxImageEffectContextTransition) return eContextTransition;
    if (s == kOfxImageEffectContextPaint) return eContextPaint;
    if (s == kOfxImageEffectContextGeneral) return eContextGeneral;
    if (s == kOfxImageEffectContextRetimer) return eContextRetimer;
    // Unlike the bit-depth and component maps, an unrecognised context is an error:
    // std::invalid_argument, not a suite exception, reaches the caller.
    throw std::invalid_argument("unknown context: " + s);
}

const char *mapContextEnumToStr(ContextEnum context)
{
    switch (context) {
    case eContextGenerator: return kOfxImageEffectContextGenerator;
    case eContextFilter: return kOfxImageEffectContextFilter;
    case eContextTransition: return kOfxImageEffectContextTransition;
    case eContextPaint: return kOfxImageEffectContextPaint;
    case eContextGeneral: return kOfxImageEffectContextGeneral;
    case eContextRetimer: return kOfxImageEffectContextRetimer;
    case eContextNone: break;
    }
    // eContextNone has no property string, so asking for one throws rather than returning an empty
    // name.
    throw std::invalid_argument("no string for eContextNone");
}

BitDepthEnum mapStrToBitDepthEnum(const std::string &s)
{
    if (s == kOfxBitDepthByte) return eBitDepthUByte;
    if (s == kOfxBitDepthShort) return eBitDepthUShort;
    if (s == kOfxBitDepthHalf) return eBitDepthHalf;
    if (s == kOfxBitDepthFloat) return eBitDepthFloat;
    if (s == kOfxBitDepthNone) return eBitDepthNone;
    // Any other text, an empty string included, is treated as a custom depth rather than an error.
    return eBitDepthCustom;
}

const char *mapBitDepthEnumToStr(BitDepthEnum depth)
{
    switch (depth) {
    case eBitDepthNone: return kOfxBitDepthNone;
    case eBitDepthUByte: return kOfxBitDepthByte;
    case eBitDepthUShort: return kOfxBitDepthShort;
    case eBitDepthHalf: return kOfxBitDepthHalf;
    case eBitDepthFloat: return kOfxBitDepthFloat;
    case eBitDepthCustom: break;
    }
    // Custom depths have no standard name; this fixed literal is returned instead.
    return "OfxBitDepthCustom";
}

PixelComponentEnum mapStrToPixelComponentEnum(const std::string &s)
{
    if (s == kOfxImageComponentRGBA) return ePixelComponentRGBA;
    if (s == kOfxImageComponentRGB) return ePixelComponentRGB;
    if (s == kOfxImageComponentAlpha) return ePixelComponentAlpha;
    if (s == kOfxImageComponentNone) return ePixelComponentNone;
    // As with bit depths, unrecognised component names fall back to Custom rather than throwing.
    return ePixelComponentCustom;
}

const char *mapPixelComponentEnumToStr(PixelComponentEnum components)
{
    switch (components) {
    case ePixelComponentNone: return kOfxImageComponentNone;
    case ePixelComponentRGBA: return kOfxImageComponentRGBA;
    case ePixelComponentRGB: return kOfxImageComponentRGB;
    case ePixelComponentAlpha: return kOfxImageComponentAlpha;
    case ePixelComponentCustom: break;
    }
    return "OfxImageComponentCustom";
}

PreMultiplicationEnum mapStrToPreMultiplicationEnum(const std::string &s)
{
    if (s == kOfxImageOpaque) return eImageOpaque;
    if (s == kOfxImagePreMultiplied) return eImagePreMultiplied;
    if (s == kOfxImageUnPreMultiplied) return eImageUnPreMultiplied;
    // Throws for unknown text; Clip::getPreMultiplication instead falls back to opaque.
    throw std::invalid_argument("unknown premultiplication: " + s);
}

const char *mapPreMultiplicationEnumToStr(PreMultiplicationEnum premult)
{
    switch (premult) {
    case eImageOpaque: return kOfxImageOpaque;
    case eImagePreMultiplied: return kOfxImagePreMultiplied;
    case eImageUnPreMultiplied: return kOfxImageUnPreMultiplied;
    }
    // Reached only for a value outside the declared enumerators, which then reads as opaque.
    return kOfxImageOpaque;
}

FieldEnum mapStrToFieldEnum(const std::string &s)
{
    if (s == kOfxImageFieldBoth) return eFieldBoth;
    if (s == kOfxImageFieldLower) return eFieldLower;
    if (s == kOfxImageFieldUpper) return eFieldUpper;
    if (s == kOfxImageFieldSingle) return eFieldSingle;
    if (s == kOfxImageFieldDoubled) return eFieldDoubled;
    // Unknown text, including an empty string from an absent property, maps to eFieldNone.
    return eFieldNone;
}

const char *mapFieldEnumToStr(FieldEnum field)
{
    switch (field) {
    case eFieldNone: return kOfxImageFieldNone;
    case eFieldBoth: return kOfxImageFieldBoth;
    case eFieldLower: return kOfxImageFieldLower;
    case eFieldUpper: return kOfxImageFieldUpper;
    case eFieldSingle: return kOfxImageFieldSingle;
    case eFieldDoubled: return kOfxImageFieldDoubled;
    }
    return kOfxImageFieldNone;
}

InstanceChangeReason mapToInstanceChangedReason(const std::string &s)
{
    if (s == kOfxChangeUserEdited) return eChangeUserEdit;
    if (s == kOfxChangePluginEdited) return eChangePluginEdit;
    if (s == kOfxChangeTime) return eChangeTime;
    // Any other reason string is rejected with std::invalid_argument.
    throw std::invalid_argument("unknown change reason: " + s);
}

////////////////////////////////////////////////////////////////////////////// host description

bool ImageEffectHostDescription::supportsPixelComponent(PixelComponentEnum component) const
{
    // Linear search over the list as stored; order does not matter for membership.
    return std::find(_supportedComponents.begin(), _supportedComponents.end(), component) !=
           _supportedComponents.end();
}

bool ImageEffectHostDescription::supportsBitDepth(BitDepthEnum depth) const
{
    return std::find(_supportedPixelDepths.begin(), _supportedPixelDepths.end(), depth) !=
           _supportedPixelDepths.end();
}

bool ImageEffectHostDescription::supportsContext(ContextEnum context) const
{
    return std::find(_supportedContexts.begin(), _supportedContexts.end(), context) !=
           _supportedContexts.end();
}

BitDepthEnum ImageEffectHostDescription::getDefaultPixelDepth() const
{
    // The first listed depth is taken as the host's default. When the host listed none, float is
    // assumed.
    return _supportedPixelDepths.empty() ? eBitDepthFloat : _supportedPixelDepths.front();
}

PixelComponentEnum ImageEffectHostDescription::getDefaultPixelComponent() const
{
    // The same rule as for depth: the first listed component is used, and RGBA when the list is
    // empty.
    return _supportedComponents.empty() ? ePixelComponentRGBA : _supportedComponents.front();
}

////////////////////////////////////////////////////////////////////////////// ClipDescriptor

ClipDescriptor::ClipDescriptor(const std::string &name, OfxPropertySetHandle props)
    : name_(name), props_(props)
{
}

void ClipDescriptor::setLabel(const std::string &label)
{
    // The main label is set with the default failure handling; the short and long labels pass
    // false so a host without them does not fail the call.
    props_.propSetString(kOfxPropLabel, label);
}

void ClipDescriptor::setLabels(const std::string &label, const std::string &shortLabel,
                               const std::string &longLabel)
{
    props_.propSetString(kOfxPropLabel, label);
    props_.propSetString(kOfxPropShortLabel, shortLabel, false);
    props_.propSetString(kOfxPropLongLabel, longLabel, false);
}

void ClipDescriptor::addSupportedComponent(PixelComponentEnum component)
{
    // Custom has no standard string, so the enum overload ignores it. Custom names go through the
    // string overload instead.
    if (component == ePixelComponentCustom)
        return;
    addSupportedComponent(std::string(mapPixelComponentEnumToStr(component)));
}

void ClipDescriptor::addSupportedComponent(const std::string &component)
{
    // The current dimension is the next free index. Example: after RGBA and Alpha were added, n is
    // 2 and the new component is written at index 2, growing the list.
    const int n = props_.propGetDimension(kOfxImageEffectPropSupportedComponents);
    props_.propSetString(kOfxImageEffectPropSupportedComponents, component, n);
}

void ClipDescriptor::setTemporalClipAccess(bool v)
{
    props_.propSetInt(kOfxImageEffectPropTemporalClipAccess, v ? 1 : 0);
}

void ClipDescriptor::setOptional(bool v)
{
    props_.propSetInt(kOfxImageClipPropOptional, v ? 1 : 0);
}

void ClipDescriptor::setSupportsTiles(bool v)
{
    props_.propSetInt(kOfxImageEffectPropSupportsTiles, v ? 1 : 0);
}

void ClipDescriptor::setIsMask(bool v)
{
    props_.propSetInt(kOfxImageClipPropIsMask, v ? 1 : 0);
}

void ClipDescriptor::setFieldExtraction(FieldExtractionEnum v)
{
    // Any value other than Both or Single is written as Doubled.
    const char *s = v == eFieldExtractBoth     ? kOfxImageFieldBoth
                    : v == eFieldExtractSingle ? kOfxImageFieldSingle
                                               : kOfxImageFieldDoubled;
    props_.propSetString(kOfxImageClipPropFieldExtraction, s);
}

////////////////////////////////////////////////////////////////////////////// ImageEffectDescriptor

ImageEffectDescriptor::ImageEffectDescriptor(OfxImageEffectHandle handle) : handle_(handle)
{
    OfxPropertySetHandle props = nullptr;
    // The property set is fetched before the parameter set. A refused status throws immediately,
    // leaving the descriptor unconstructed.
    throwSuiteStatusException(Private::effectSuite().getPropertySet(handle, &props));
    props_.propSetHandle(props);
    OfxParamSetHandle params = nullptr;
    throwSuiteStatusException(Private::effectSuite().getParamSet(handle, &params));
    setParamSetHandle(params);
}

ImageEffectDescriptor::~ImageEffectDescriptor() = default;

void ImageEffectDescriptor::setLabel(const std::string &label)
{
    props_.propSetString(kOfxPropLabel, label);
}

void ImageEffectDescriptor::setLabels(const std::string &label, const std::string &shortLabel,
                                      const std::string &longLabel)
{
    props_.propSetString(kOfxPropLabel, label);
    props_.propSetString(kOfxPropShortLabel, shortLabel, false);
    props_.propSetString(kOfxPropLongLabel, longLabel, false);
}

void ImageEffectDescriptor::setVersion(int major, int minor, int micro, int build,
                                       const std::string &label)
{
    // Trailing zero levels are left out ("1.2", not "1.2.0.0").
    const int levels[4] = {major, minor, micro, build};
    int count = 4;
    // Example: (1, 2, 0, 0) stops at count 2 and writes 1 and 2 at indices 0 and 1. (1, 0, 3, 0)
    // gives count 3 and writes 1, 0, 3. All zeros stop at count 1, so a single 0 is still written.
    while (count > 1 && levels[count - 1] == 0)
        --count;
    for (int i = 0; i < count; ++i)
        props_.propSetInt(kOfxPropVersion, levels[i], i, false);
    // An empty label leaves the host's value untouched.
    if (!label.empty())
        props_.propSetString(kOfxPropVersionLabel, label, false);
}

void ImageEffectDescriptor::setPluginGrouping(const std::string &grouping)
{
    props_.propSetString(kOfxImageEffectPluginPropGrouping, grouping);
}

void ImageEffectDescriptor::setPluginDescription(const std::string &description)
{
    props_.propSetString(kOfxPropPluginDescription, description, false);
}

void ImageEffectDescriptor::addSupportedContext(ContextEnum context)
{
    if (context == eContextNone)
        return;
    // Appends at the current dimension, so repeated calls build the list in call order.
    // eContextNone is skipped because it has no string.
    const int n = props_.propGetDimension(kOfxImageEffectPropSupportedContexts);
    props_.propSetString(kOfxImageEffectPropSupportedContexts, mapContextEnumToStr(context), n);
}

void ImageEffectDescriptor::addSupportedBitDepth(BitDepthEnum depth)
{
    if (depth == eBitDepthCustom)
        return;
    const int n = props_.propGetDimension(kOfxImageEffectPropSupportedPixelDepths);
    // Custom depths are skipped for the same reason as custom components.
    props_.propSetString(kOfxImageEffectPropSupportedPixelDepths, mapBitDepthEnumToStr(depth), n);
}

void ImageEffectDescriptor::setSingleInstance(bool v)
{
    props_.propSetInt(kOfxImageEffectPluginPropSingleInstance, v ? 1 : 0);
}

void ImageEffectDescriptor::setHostFrameThreading(bool v)
{
    props_.propSetInt(kOfxImageEffectPluginPropHostFrameThreading, v ? 1 : 0);
}

void ImageEffectDescriptor::setSupportsMultiResolution(bool v)
{
    props_.propSetInt(kOfxImageEffectPropSupportsMultiResolution, v ? 1 : 0);
}

void ImageEffectDescriptor::setSupportsTiles(bool v)
{
    props_.propSetInt(kOfxImageEffectPropSupportsTiles, v ? 1 : 0);
}

void ImageEffectDescriptor::setTemporalClipAccess(bool v)
{
    props_.propSetInt(kOfxImageEffectPropTemporalClipAccess, v ? 1 : 0);
}

void ImageEffectDescriptor::setRenderTwiceAlways(bool v)
{
    props_.propSetInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, v ? 1 : 0);
}

void ImageEffectDescriptor::setSupportsMultipleClipDepths(bool v)
{
    props_.propSetInt(kOfxImageEffectPropSupportsMultipleClipDepths, v ? 1 : 0);
}

void ImageEffectDescriptor::setSupportsMultipleClipPARs(bool v)
{
    props_.propSetInt(kOfxImageEffectPropSupportsMultipleClipPARs, v ? 1 : 0);
}

void ImageEffectDescriptor::setRenderThreadSafety(RenderSafetyEnum safety)
{
    // Anything other than Unsafe or InstanceSafe is reported as fully safe.
    const char *s = safety == eRenderUnsafe         ? kOfxImageEffectRenderUnsafe
                    : safety == eRenderInstanceSafe ? kOfxImageEffectRenderInstanceSafe
                                                    : kOfxImageEffectRenderFullySafe;
    props_.propSetString(kOfxImageEffectPluginRenderThreadSafety, s);
}

void ImageEffectDescriptor::setRenderThreadSafety(const std::string &safety)
{
    props_.propSetString(kOfxImageEffectPluginRenderThreadSafety, safety);
}

void ImageEffectDescriptor::addClipPreferencesSlaveParam(ParamDescriptor &p)
{
    const int n = props_.propGetDimension(kOfxImageEffectPropClipPreferencesSlaveParam);
    // Each call appends the parameter's name at the next free index.
    props_.propSetString(kOfxImageEffectPropClipPreferencesSlaveParam, p.getName(), n);
}

void ImageEffectDescriptor::setOverlayInteractDescriptor(EffectOverlayDescriptor *desc)
{
    // The descriptor is taken into overlay_, releasing any previous one, before the host checks.
    // It is therefore kept even when the host gets no entry point for it.
    overlay_.reset(desc);
    const ImageEffectHostDescription *host = getImageEffectHostDescription();
    if (!desc || !host || !host->supportsOverlays)
        return;
    // The entry point is handed over as a plain pointer property. Nothing is written when the
    // descriptor has no main entry.
    if (OfxPluginEntryPoint *entry = desc->getMainEntry())
        props_.propSetPointer(kOfxImageEffectPluginPropOverlayInteractV1,
                              reinterpret_cast<void *>(entry));
}

ClipDescriptor *ImageEffectDescriptor::defineClip(const std::string &name)
{
    const auto found = clips_.find(name);
    // Defining the same name twice returns the existing descriptor without calling the host again.
    if (found != clips_.end())
        return found->second.get();
    OfxPropertySetHandle props = nullptr;
    // A refused definition would leave a descriptor over a null property set.
    throwSuiteStatusException(Private::effectSuite().clipDefine(handle_, name.c_str(), &props));
    auto clip = std::make_unique<ClipDescriptor>(name, props);
    ClipDescriptor *result = clip.get();
    // The descriptor is stored under its name before the clip property names are interned.
    // Interning them here means ClipPreferencesSetter later receives the same pointers.
    clips_[name] = std::move(clip);
    // The per-clip argument names live as long as the binary (hosts may keep the pointers).
    for (const char *prefix : {kOfxImageClipPropComponents, kOfxImageClipPropDepth,
                               kOfxImageClipPropPAR, kOfxImageClipPropRoI,
                               kOfxImageClipPropFrameRange})
        Private::clipPropName(prefix, name);
    return result;
}

bool ImageEffectDescriptor::isClipDefined(const std::string &name) const
{
    // Consulted by ClipPreferencesSetter to refuse preferences for clips that were never defined.
    return clips_.count(name) != 0;
}

////////////////////////////////////////////////////////////////////////////// Image

Image::Image(OfxPropertySetHandle handle) : props_(handle)
{
    try {
        readProperties();
    } catch (...) {
        // The object is not constructed, so no destructor will give the image back.
        if (Private::gEffectSuite)
            Private::gEffectSuite->clipReleaseImage(handle);
        throw;
    }
}

void Image::readProperties()
{
    // Properties are read in this order. The first failure that throws reaches the constructor's
    // catch, which releases the image and rethrows.
    data_ = props_.propGetPointer(kOfxImagePropData);
    depth_ = mapStrToBitDepthEnum(props_.propGetString(kOfxImageEffectPropPixelDepth));
    componentsString_ = props_.propGetString(kOfxImageEffectPropComponents);
    components_ = mapStrToPixelComponentEnum(componentsString_);
    premult_ = mapStrToPreMultiplicationEnum(
        props_.propGetString(kOfxImageEffectPropPreMultiplication));
    renderScale_.x = props_.propGetDouble(kOfxImageEffectPropRenderScale, 0);
    renderScale_.y = props_.propGetDouble(kOfxImageEffectPropRenderScale, 1);
    pixelAspectRatio_ = props_.propGetDouble(kOfxImagePropPixelAspectRatio);
    bounds_.x1 = props_.propGetInt(kOfxImagePropBounds, 0);
    bounds_.y1 = props_.propGetInt(kOfxImagePropBounds, 1);
    bounds_.x2 = props_.propGetInt(kOfxImagePropBounds, 2);
    bounds_.y2 = props_.propGetInt(kOfxImagePropBounds, 3);
    rowBytes_ = props_.propGetInt(kOfxImagePropRowBytes, false);
    field_ = mapStrToFieldEnum(props_.propGetString(kOfxImagePropField, false));
    // Older hosts lack the region of definition and the unique identifier; nothing here needs
    // them, so their absence must not fail the fetch. The bounds stand in for the region.
    if (props_.propGetDimension(kOfxImagePropRegionOfDefinition, false) >= 4) {
        regionOfDefinition_.x1 = props_.propGetInt(kOfxImagePropRegionOfDefinition, 0, false);
        regionOfDefinition_.y1 = props_.propGetInt(kOfxImagePropRegionOfDefinition, 1, false);
        regionOfDefinition_.x2 = props_.propGetInt(kOfxImagePropRegionOfDefinition, 2, false);
        regionOfDefinition_.y2 = props_.propGetInt(kOfxImagePropRegionOfDefinition, 3, false);
    } else {
        regionOfDefinition_ = bounds_;
    }
    uniqueID_ = props_.propGetString(kOfxImagePropUniqueIdentifier, false);
}

Image::~Image()
{
    // Together with the constructor's catch, each image handle that reached the constructor is
    // released once. When the suite is already gone, the release is skipped.
    if (Private::gEffectSuite)
        Private::gEffectSuite->clipReleaseImage(props_.propSetHandle());
}

int Image::getPixelComponentCount() const
{
    // Custom and None components give 0, which makes bytesPerPixel 0 and getPixelAddress return
    // nullptr.
    switch (components_) {
    case ePixelComponentRGBA: return 4;
    case ePixelComponentRGB: return 3;
    case ePixelComponentAlpha: return 1;
    default: return 0;
    }
}

int Image::bytesPerPixel() const
{
    int bytes = 0;
    switch (depth_) {
    case eBitDepthUByte: bytes = 1; break;
    case eBitDepthUShort:
    case eBitDepthHalf: bytes = 2; break;
    case eBitDepthFloat: bytes = 4; break;
    default: bytes = 0; break;
    }
    // Example: RGBA float gives 4 bytes × 4 components = 16; RGB at UShort gives 2 × 3 = 6.
    return bytes * getPixelComponentCount();
}

void *Image::getPixelAddress(int x, int y)
{
    const int bpp = bytesPerPixel();
    // Coordinates are checked against the half-open bounds [x1, x2) × [y1, y2). Outside them, or
    // with no data or an unknown format, the result is nullptr.
    if (!data_ || bpp == 0 || x < bounds_.x1 || x >= bounds_.x2 || y < bounds_.y1 ||
        y >= bounds_.y2)
        return nullptr;
    // Row bytes may be negative (rows stored top down); the offset arithmetic is signed and
    // wide, the coordinate differences included: bounds may span more than an int holds.
    const std::ptrdiff_t offset =
        (static_cast<std::ptrdiff_t>(y) - bounds_.y1) * rowBytes_ +
        (static_cast<std::ptrdiff_t>(x) - bounds_.x1) * bpp;
    return static_cast<unsigned char *>(data_) + offset;
}

const void *Image::getPixelAddress(int x, int y) const
{
    // The non-const overload only computes an address and modifies nothing, so casting away const
    // here changes no state.
    return const_cast<Image *>(this)->getPixelAddress(x, y);
}

////////////////////////////////////////////////////////////////////////////// Clip

Clip::Clip(ImageEffect *effect, const std::string &name, OfxImageClipHandle handle,
           OfxPropertySetHandle props)
    : effect_(effect), name_(name), handle_(handle), props_(props)
{
}

void Clip::getLabels(std::string &label, std::string &shortLabel, std::string &longLabel) const
{
    // Only the main label can throw; the short and long labels come back empty when absent.
    label = props_.propGetString(kOfxPropLabel);
    shortLabel = props_.propGetString(kOfxPropShortLabel, false);
    longLabel = props_.propGetString(kOfxPropLongLabel, false);
}

BitDepthEnum Clip::getPixelDepth() const
{
    return mapStrToBitDepthEnum(props_.propGetString(kOfxImageEffectPropPixelDepth));
}

PixelComponentEnum Clip::getPixelComponents() const
{
    return mapStrToPixelComponentEnum(props_.propGetString(kOfxImageEffectPropComponents));
}

int Clip::getPixelComponentCount() const
{
    switch (getPixelComponents()) {
    case ePixelComponentRGBA: return 4;
    case ePixelComponentRGB: return 3;
    case ePixelComponentAlpha: return 1;
    default: return 0;
    }
}

BitDepthEnum Clip::getUnmappedPixelDepth() const
{
    return mapStrToBitDepthEnum(props_.propGetString(kOfxImageClipPropUnmappedPixelDepth));
}

PixelComponentEnum Clip::getUnmappedPixelComponents() const
{
    return mapStrToPixelComponentEnum(props_.propGetString(kOfxImageClipPropUnmappedComponents));
}

PreMultiplicationEnum Clip::getPreMultiplication() const
{
    // Unknown or empty text reads as opaque instead of throwing as mapStrToPreMultiplicationEnum
    // would.
    const std::string s = props_.propGetString(kOfxImageEffectPropPreMultiplication);
    if (s == kOfxImagePreMultiplied) return eImagePreMultiplied;
    if (s == kOfxImageUnPreMultiplied) return eImageUnPreMultiplied;
    return eImageOpaque;
}

FieldEnum Clip::getFieldOrder() const
{
    return mapStrToFieldEnum(props_.propGetString(kOfxImageClipPropFieldOrder));
}

bool Clip::isConnected() const
{
    return props_.propGetInt(kOfxImageClipPropConnected) != 0;
}

bool Clip::hasContinuousSamples() const
{
    return props_.propGetInt(kOfxImageClipPropContinuousSamples) != 0;
}

double Clip::getPixelAspectRatio() const
{
    // Any exception, whether from the host status or from allocation, yields a square-pixel ratio
    // of 1.0.
    try {
        return props_.propGetDouble(kOfxImagePropPixelAspectRatio);
    } catch (...) {
        return 1.0;
    }
}

double Clip::getFrameRate() const
{
    return props_.propGetDouble(kOfxImageEffectPropFrameRate);
}

OfxRangeD Clip::getFrameRange() const
{
    // The range is read as two separate indexed fetches: index 0 is the start and index 1 is the
    // end.
    return {props_.propGetDouble(kOfxImageEffectPropFrameRange, 0),
            props_.propGetDouble(kOfxImageEffectPropFrameRange, 1)};
}

double Clip::getUnmappedFrameRate() const
{
    return props_.propGetDouble(kOfxImageEffectPropUnmappedFrameRate);
}

OfxRangeD Clip::getUnmappedFrameRange() const
{
    return {props_.propGetDouble(kOfxImageEffectPropUnmappedFrameRange, 0),
            props_.propGetDouble(kOfxImageEffectPropUnmappedFrameRange, 1)};
}

OfxRectD Clip::getRegionOfDefinition(double t)
{
    OfxRectD rod{0, 0, 0, 0};
    const OfxStatus status = Private::effectSuite().clipGetRegionOfDefinition(handle_, t, &rod);
    // Here a plain failure is an error and is thrown; fetchImage treats the same status as "no
    // image".
    if (status == kOfxStatFailed)
        throw Exception::Suite(kOfxStatFailed);
    throwSuiteStatusException(status);
    return rod;
}

Image *Clip::fetchImage(double t)
{
    // Forwards to the pointer overload with no region, so the host chooses the region it returns.
    return fetchImage(t, static_cast<const OfxRectD *>(nullptr));
}

Image *Clip::fetchImage(double t, const OfxRectD &bounds)
{
    return fetchImage(t, &bounds);
}

// The caller owns the returned Image. Deleting it releases the host image through the destructor.
// A null return means the host had no image.
Image *Clip::fetchImage(double t, const OfxRectD *bounds)
{
    OfxPropertySetHandle image = nullptr;
    const OfxStatus status = Private::effectSuite().clipGetImage(handle_, t, bounds, &image);
    if (status == kOfxStatFailed)
        return nullptr;  // no image at that time: the caller treats it as absent
    throwSuiteStatusException(status);
    // Even an OK status with no handle is reported as an absent image rather than wrapped.
    if (!image)
        return nullptr;
    return new Image(image);
}

////////////////////////////////////////////////////////////////////////////// ImageMemory

ImageMemory::ImageMemory(size_t nBytes, ImageEffect *associatedEffect)
{
    // A null effect is passed through as an allocation not tied to any instance.
    const OfxStatus status = Private::effectSuite().imageMemoryAlloc(
        associatedEffect ? associatedEffect->getHandle() : nullptr, nBytes, &handle_);
    throwSuiteStatusException(status);
    // An OK status with no handle is treated as an allocation failure, so a constructed object
    // always holds a handle.
    if (!handle_)
        throw std::bad_alloc();
}

ImageMemory::~ImageMemory()
{
    // The host frees locked memory too, so no unlock first.
    if (handle_ && Private::gEffectSuite)
        Private::gEffectSuite->imageMemoryFree(handle_);
}

void *ImageMemory::lock()
{
    void *p = nullptr;
    // Each call locks through the host and returns the host's pointer; a failing status throws
    // instead.
    throwSuiteStatusException(Private::effectSuite().imageMemoryLock(handle_, &p));
    return p;
}

void ImageMemory::unlock()
{
    // The unlock status is ignored, so unlock never throws on a host failure, though effectSuite()
    // still throws when the suite is absent.
    Private::effectSuite().imageMemoryUnlock(handle_);
}

////////////////////////////////////////////////////////////////////////////// ClipPreferencesSetter

ClipPreferencesSetter::ClipPreferencesSetter(OfxPropertySetHandle outArgs,
                                             const ImageEffectDescriptor *desc)
    : outArgs_(outArgs), desc_(desc)
{
}

const char *ClipPreferencesSetter::clipPropName(const char *prefix, const Clip &clip) const
{
    // With a descriptor, a clip that was never defined throws PropertyUnknownToHost naming the
    // clip, not the property. Without a descriptor, no check is made.
    if (desc_ && !desc_->isClipDefined(clip.name()))
        throw Exception::PropertyUnknownToHost(clip.name().c_str());
    return Private::clipPropName(prefix, clip.name());
}

void ClipPreferencesSetter::setClipComponents(Clip &clip, PixelComponentEnum comps)
{
    // The flag is set before the Custom early return, so even an ignored request counts as having
    // set a preference.
    doneSomething_ = true;
    if (comps == ePixelComponentCustom)
        return;
    outArgs_.propSetString(clipPropName(kOfxImageClipPropComponents, clip),
                           mapPixelComponentEnumToStr(comps));
}

void ClipPreferencesSetter::setClipBitDepth(Clip &clip, BitDepthEnum bitDepth)
{
    doneSomething_ = true;
    if (bitDepth == eBitDepthCustom)
        return;
    outArgs_.propSetString(clipPropName(kOfxImageClipPropDepth, clip),
                           mapBitDepthEnumToStr(bitDepth));
}

void ClipPreferencesSetter::setPixelAspectRatio(Clip &clip, double PAR)
{
    doneSomething_ = true;
    // The ratio is passed as given; no range check is made here.
    outArgs_.propSetDouble(clipPropName(kOfxImageClipPropPAR, clip), PAR);
}

void ClipPreferencesSetter::setOutputFrameRate(double v)
{
    doneSomething_ = true;
    outArgs_.propSetDouble(kOfxImageEffectPropFrameRate, v);
}

void ClipPreferencesSetter::setOutputPremultiplication(PreMultiplicationEnum v)
{
    doneSomething_ = true;
    outArgs_.propSetString(kOfxImageEffectPropPreMultiplication, mapPreMultiplicationEnumToStr(v));
}

void ClipPreferencesSetter::setOutputHasContinousSamples(bool v)
{
    doneSomething_ = true;
    outArgs_.propSetInt(kOfxImageClipPropContinuousSamples, v ? 1 : 0);
}

void ClipPreferencesSetter::setOutputFrameVarying(bool v)
{
    doneSomething_ = true;
    outArgs_.propSetInt(kOfxImageEffectFrameVarying, v ? 1 : 0);
}

void ClipPreferencesSetter::setOutputFielding(FieldEnum v)
{
    doneSomething_ = true;
    // Passes false, so a host without field order support does not fail the call.
    outArgs_.propSetString(kOfxImageClipPropFieldOrder, mapFieldEnumToStr(v), false);
}

////////////////////////////////////////////////////////////////////////////// ImageEffect

ImageEffect::ImageEffect(OfxImageEffectHandle handle) : handle_(handle), context_(eContextNone)
{
    OfxPropertySetHandle props = nullptr;
    // The property set comes first because the context is read from it. An unknown context throws
    // std::invalid_argument from mapToContextEnum before the parameter set is fetched.
    throwSuiteStatusException(Private::effectSuite().getPropertySet(handle, &props));
    props_.propSetHandle(props);
    context_ = mapToContextEnum(props_.propGetString(kOfxImageEffectPropContext));
    OfxParamSetHandle params = nullptr;
    throwSuiteStatusException(Private::effectSuite().getParamSet(handle, &params));
    setParamSetHandle(params);
    // Written last, so a failed construction never leaves a dangling pointer with the host.
    props_.propSetPointer(kOfxPropInstanceData, this);
}

ImageEffect::~ImageEffect()
{
    // Overlays outliving their effect must not call back into it.
    for (OverlayInteract *overlay : overlays_)
        overlay->forgetEffect();
    // Never throw from a destructor: a host error here is ignored.
    if (Private::gPropSuite && props_.propSetHandle())
        Private::gPropSuite->propSetPointer(props_.propSetHandle(), kOfxPropInstanceData, 0,
                                            nullptr);
}

OfxPointD ImageEffect::getProjectSize() const
{
    return {props_.propGetDouble(kOfxImageEffectPropProjectSize, 0),
            props_.propGetDouble(kOfxImageEffectPropProjectSize, 1)};
}

OfxPointD ImageEffect::getProjectOffset() const
{
    return {props_.propGetDouble(kOfxImageEffectPropProjectOffset, 0),
            props_.propGetDouble(kOfxImageEffectPropProjectOffset, 1)};
}

OfxPointD ImageEffect::getProjectExtent() const
{
    return {props_.propGetDouble(kOfxImageEffectPropProjectExtent, 0),
            props_.propGetDouble(kOfxImageEffectPropProjectExtent, 1)};
}

double ImageEffect::getProjectPixelAspectRatio() const
{
    return props_.propGetDouble(kOfxImageEffectPropProjectPixelAspectRatio);
}

double ImageEffect::getEffectDuration() const
{
    return props_.propGetDouble(kOfxImageEffectInstancePropEffectDuration);
}

double ImageEffect::getFrameRate() const
{
    return props_.propGetDouble(kOfxImageEffectPropFrameRate);
}

bool ImageEffect::isInteractive() const
{
    return props_.propGetInt(kOfxPropIsInteractive) != 0;
}

void ImageEffect::setSequentialRender(bool v)
{
    props_.propSetInt(kOfxImageEffectInstancePropSequentialRender, v ? 1 : 0);
}

bool ImageEffect::getSequentialRender() const
{
    return props_.propGetInt(kOfxImageEffectInstancePropSequentialRender) != 0;
}

void ImageEffect::setSupportsTiles(bool v)
{
    props_.propSetInt(kOfxImageEffectPropSupportsTiles, v ? 1 : 0, false);
}

bool ImageEffect::getSupportsTiles() const
{
    return props_.propGetInt(kOfxImageEffectPropSupportsTiles) != 0;
}

void ImageEffect::setParamSetNeedsSyncing()
{
    OfxPropertySetHandle props = nullptr;
    // paramSuite() throws when the suite is absent. A failed property-set fetch silently skips the
    // flag, and the write itself passes false.
    if (Private::paramSuite().paramSetGetPropertySet(getParamSetHandle(), &props) == kOfxStatOK)
        PropertySet(props).propSetInt(kOfxPropParamSetNeedsSyncing, 1, false);
}

Clip *ImageEffect::fetchClip(const std::string &name)
{
    // Clips are cached by name and owned by the effect, so the returned pointer stays valid while
    // the effect lives. Repeated calls do not ask the host again.
    const auto found = fetchedClips_.find(name);
    if (found != fetchedClips_.end())
        return found->second.get();
    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(
        Private::effectSuite().clipGetHandle(handle_, name.c_str(), &clip, &props));
    auto created = std::make_unique<Clip>(this, name, clip, props);
    Clip *result = created.get();
    fetchedClips_[name] = std::move(created);
    return result;
}

bool ImageEffect::abort() const
{
    // Any nonzero answer from the host means the render should stop.
    return Private::effectSuite().abort(handle_) != 0;
}

namespace {

const char *messageTypeString(Message::MessageTypeEnum type)
{
    switch (type) {
    case Message::eMessageFatal: return kOfxMessageFatal;
    case Message::eMessageError: return kOfxMessageError;
    case Message::eMessageMessage: return kOfxMessageMessage;
    case Message::eMessageWarning: return kOfxMessageWarning;
    case Message::eMessageLog: return kOfxMessageLog;
    case Message::eMessageQuestion: return kOfxMessageQuestion;
    }
    // Reached only for a value outside the declared enumerators; it falls back to a plain message.
    return kOfxMessageMessage;
}

}  // namespace

namespace Private {

OfxStatus postMessage(void *handle, const char *type, const std::string &id,
                      const std::string &text)
{
    if (!gMessageSuiteV1)
        throw Exception::Suite(kOfxStatErrUnsupported);
    // The text goes through a "%s" format, so '%' characters in it are printed rather than read as
    // format directives. A missing version-1 suite throws instead of posting.
    return gMessageSuiteV1->message(handle, type, id.c_str(), "%s", text.c_str());
}

}  // namespace Private

Message::MessageReplyEnum ImageEffect::sendMessage(Message::MessageTypeEnum type,
                                                   const std::string &id, const std::string &msg)
{
    const OfxStatus status = Private::postMessage(handle_, messageTypeString(type), id, msg);
    // kOfxStatReplyDefault and every error status map to eMessageReplyFailed.
    switch (status) {
    case kOfxStatOK: return Message::eMessageReplyOK;
    case kOfxStatReplyYes: return Message::eMessageReplyYes;
    case kOfxStatReplyNo: return Message::eMessageReplyNo;
    default: return Message::eMessageReplyFailed;
    }
}

void ImageEffect::setPersistentMessage(Message::MessageTypeEnum type, const std::string &id,
                                       const std::string &msg)
{
    // Persistent messages exist only in version 2 of the message suite, so its absence throws.
    if (!Private::gMessageSuiteV2)
        throw Exception::Suite(kOfxStatErrUnsupported);
    throwSuiteStatusException(Private::gMessageSuiteV2->setPersistentMessage(
        handle_, messageTypeString(type), id.c_str(), "%s", msg.c_str()));
}

void ImageEffect::clearPersistentMessage()
{
    if (!Private::gMessageSuiteV2)
        throw Exception::Suite(kOfxStatErrUnsupported);
    throwSuiteStatusException(Private::gMessageSuiteV2->clearPersistentMessage(handle_));
}

void ImageEffect::progressStart(const std::string &message, const std::string &messageId)
{
    // Version 2 is preferred, with version 1 as the fallback. With neither suite, progressStarted_
    // keeps its previous value.
    if (Private::gProgressSuiteV2)
        progressStarted_ = Private::gProgressSuiteV2->progressStart(handle_, message.c_str(),
                                                                    messageId.c_str()) ==
                           kOfxStatOK;
    else if (Private::gProgressSuiteV1)
        progressStarted_ =
            Private::gProgressSuiteV1->progressStart(handle_, message.c_str()) == kOfxStatOK;
}

bool ImageEffect::progressUpdate(double fraction)
{
    // Updates without a successful start reach nothing; callers that never start progress
    // (our framework) rely on this.
    if (!progressStarted_)
        return true;
    OfxStatus status = kOfxStatOK;
    if (Private::gProgressSuiteV2)
        status = Private::gProgressSuiteV2->progressUpdate(handle_, fraction);
    else if (Private::gProgressSuiteV1)
        status = Private::gProgressSuiteV1->progressUpdate(handle_, fraction);
    // Only an explicit "no" from the host means the user asked to stop. Every other status, an
    // error included, continues.
    return status != kOfxStatReplyNo;
}

void ImageEffect::progressEnd()
{
    if (!progressStarted_)
        return;
    // Cleared before calling the host, so a second progressEnd does nothing.
    progressStarted_ = false;
    if (Private::gProgressSuiteV2)
        Private::gProgressSuiteV2->progressEnd(handle_);
    else if (Private::gProgressSuiteV1)
        Private::gProgressSuiteV1->progressEnd(handle_);
}

double ImageEffect::timeLineGetTime()
{
    double time = 0;
    // Without the timeline suite, or on any failing status, the time reads as 0.
    if (Private::gTimeLineSuite && Private::gTimeLineSuite->getTime(handle_, &time) == kOfxStatOK)
        return time;
    return 0;
}

void ImageEffect::timeLineGotoTime(double t)
{
    if (Private::gTimeLineSuite)
        Private::gTimeLineSuite->gotoTime(handle_, t);
}

void ImageEffect::timeLineGetBounds(double &t1, double &t2)
{
    t1 = t2 = 0;
    // The host may have written partial values before failing, so both are reset to 0.
    if (Private::gTimeLineSuite &&
        Private::gTimeLineSuite->getTimeBounds(handle_, &t1, &t2) != kOfxStatOK)
        t1 = t2 = 0;
}

void ImageEffect::addOverlayInteract(OverlayInteract *interact)
{
    // Registering the same overlay twice keeps only one entry, so each overlay gets one redraw and
    // one forgetEffect.
    if (std::find(overlays_.begin(), overlays_.end(), interact) == overlays_.end())
        overlays_.push_back(interact);
}

void ImageEffect::removeOverlayInteract(OverlayInteract *interact)
{
    // std::list::remove drops every matching entry; an overlay never registered is ignored.
    overlays_.remove(interact);
}

void ImageEffect::redrawOverlays()
{
    for (OverlayInteract *overlay : overlays_)
        overlay->requestRedraw();
}

bool ImageEffect::isIdentity(const IsIdentityArguments &, Clip *&, double &)
{
    // The base implementations return false without touching their output arguments.
    return false;
}

bool ImageEffect::getRegionOfDefinition(const RegionOfDefinitionArguments &, OfxRectD &)
{
    return false;
}

bool ImageEffect::getTimeDomain(OfxRangeD &)
{
    return false;
}

}  // namespace OFX

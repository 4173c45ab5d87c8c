/*
 * Declares the image-effect half of the OpenFX binary interface: a suite of host functions, the
 * opaque handles it works on, and the strings naming actions, contexts, pixel formats and
 * properties. A plug-in fetches the suite by name and version through OfxHost::fetchSuite, then
 * passes it the handles the host gives it in action calls. Results come back through out-pointers
 * while the return value carries the status. Images fetched from a clip are paired with a release
 * call, and host image memory follows an alloc, lock, unlock, free order.
 */
#ifndef QUORVANE_OFX_IMAGE_EFFECT_H
#define QUORVANE_OFX_IMAGE_EFFECT_H
/*
 * OpenFX image-effect API: the image effect suite, the image-effect actions and the properties
 * of the host, effect descriptors and instances, clips and images.
 *
 * Images: rows run bottom to top, pixels left to right, components packed R,G,B,A. Address of
 * pixel (x, y) = data + (y - bounds.y1) * rowBytes + (x - bounds.x1) * bytesPerPixel; rowBytes
 * may be negative.
 */

#include "ofxCore.h"
#include "ofxInteract.h"
#include "ofxParam.h"
#include "ofxPixels.h"

#ifdef __cplusplus
extern "C" {
#endif

/* API name and version in OfxPlugin::pluginApi / apiVersion. */
#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
/* Reported in OfxPlugin::apiVersion alongside the API name above; a host checks both before
   treating the binary's plug-in as an image effect. */
#define kOfxImageEffectPluginApiVersion 1

/* Passed as suiteName to fetchSuite with version 1 to obtain a pointer to an
   OfxImageEffectSuiteV1. */
#define kOfxImageEffectSuite "OfxImageEffectSuite"

/* Image-effect status codes. */
#define kOfxStatErrImageFormat 1000
/* Each GPU code and its GL twin share one value, so a switch on the status can carry only one of
   each pair as a case label; listing both fails to compile. */
#define kOfxStatGPUOutOfMemory 1001
#define kOfxStatGLOutOfMemory 1001
#define kOfxStatGPURenderFailed 1002
#define kOfxStatGLRenderFailed 1002

/* Pointers to distinct incomplete struct types, so the compiler tells an effect, a clip and a
   memory block apart even though none can be dereferenced. */
typedef struct OfxImageEffectStruct *OfxImageEffectHandle;
typedef struct OfxImageClipStruct *OfxImageClipHandle;
typedef struct OfxImageMemoryStruct *OfxImageMemoryHandle;

/* The member order is the binary layout a host fills in; inserting or reordering members would
   make a plug-in call the wrong host function. */
typedef struct OfxImageEffectSuiteV1 {
    OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle *propHandle);
    OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle *paramSet);
    /* Like most members, this returns only a status and writes its result through the last
       pointer, here the property set of the newly defined clip. */
    OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char *name,
                            OfxPropertySetHandle *propertySet);
    OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char *name,
                               OfxImageClipHandle *clip, OfxPropertySetHandle *propertySet);
    OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle *propHandle);
    /* The image comes back as a property set handle whose data, bounds and row bytes are read
       through the image properties below; each fetched image is handed back with clipReleaseImage. */
    OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD *region,
                              OfxPropertySetHandle *imageHandle);
    OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
    OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time,
                                           OfxRectD *bounds);
    /* Unlike the other members this returns a plain int flag rather than an OfxStatus, so it must
       not be compared against the status codes. */
    int (*abort)(OfxImageEffectHandle imageEffect);
    /* nBytes is the full block size; for a 1920 by 1080 RGBA float buffer that is 1920 * 1080 * 16
       = 33,177,600 bytes. */
    OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes,
                                  OfxImageMemoryHandle *memoryHandle);
    OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
    /* Memory is reached only through a handle; a usable pointer exists only between a lock and the
       matching unlock, and free takes the handle, not the pointer. */
    OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void **returnedPtr);
    OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

/* Actions. */
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"
/* Matched by string content against the action argument of the plug-in's mainEntry, alongside the
   generic actions of ofxCore.h. */
#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
#define kOfxImageEffectActionGetRegionsOfInterest "OfxImageEffectActionGetRegionsOfInterest"
#define kOfxImageEffectActionGetFramesNeeded "OfxImageEffectActionGetFramesNeeded"
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
#define kOfxImageEffectActionGetTimeDomain "OfxImageEffectActionGetTimeDomain"
#define kOfxImageEffectActionGetOutputColourspace "OfxImageEffectActionGetOutputColourspace"

/* Contexts. */
#define kOfxImageEffectContextGenerator "OfxImageEffectContextGenerator"
/* Values for kOfxImageEffectPropSupportedContexts on the descriptor and kOfxImageEffectPropContext
   on an instance. */
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextTransition "OfxImageEffectContextTransition"
#define kOfxImageEffectContextPaint "OfxImageEffectContextPaint"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"
#define kOfxImageEffectContextRetimer "OfxImageEffectContextRetimer"

/* Fixed clip and parameter names. */
#define kOfxImageEffectOutputClipName "Output"
/* These names are also the suffixes for the per-clip argument prefixes at the end of this file. */
#define kOfxImageEffectSimpleSourceClipName "Source"
#define kOfxImageEffectTransitionSourceFromClipName "SourceFrom"
#define kOfxImageEffectTransitionSourceToClipName "SourceTo"
#define kOfxImageEffectTransitionParamName "Transition"
#define kOfxImageEffectRetimerParamName "SourceTime"

/* Pixel depths. */
#define kOfxBitDepthNone "OfxBitDepthNone"
/* Component sizes are 1 byte for Byte, 2 for Short and Half, and 4 for Float, which sets
   bytesPerPixel in the address formula above. */
#define kOfxBitDepthByte "OfxBitDepthByte"
#define kOfxBitDepthShort "OfxBitDepthShort"
#define kOfxBitDepthHalf "OfxBitDepthHalf"
#define kOfxBitDepthFloat "OfxBitDepthFloat"

/* Components. */
#define kOfxImageComponentNone "OfxImageComponentNone"
/* RGBA packs 4 components, RGB 3 and Alpha 1; an RGBA Float pixel therefore takes 4 * 4 = 16
   bytes. */
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
#define kOfxImageComponentRGB "OfxImageComponentRGB"
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"
#define kOfxImageComponentYUVA "OfxImageComponentYUVA"

/* Fields; the values start with "OfxField". */
#define kOfxImageFieldNone "OfxFieldNone"
#define kOfxImageFieldBoth "OfxFieldBoth"
#define kOfxImageFieldLower "OfxFieldLower"
#define kOfxImageFieldUpper "OfxFieldUpper"
#define kOfxImageFieldSingle "OfxFieldSingle"
#define kOfxImageFieldDoubled "OfxFieldDoubled"

/* Premultiplication; the values insert "Alpha" and spell "Premultiplied" with a small "m". */
#define kOfxImageOpaque "OfxImageOpaque"
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"
#define kOfxImageUnPreMultiplied "OfxImageAlphaUnPremultiplied"

/* Render thread safety. */
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"
/* Listed from most restrictive to least; a plug-in declares one of these as the value of
   kOfxImageEffectPluginRenderThreadSafety. */
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"

/* Host descriptor. */
#define kOfxImageEffectHostPropIsBackground "OfxImageEffectHostPropIsBackground"
/* Properties read from the host descriptor that is passed through OfxHost::host. */
#define kOfxImageEffectPropSupportsOverlays "OfxImageEffectPropSupportsOverlays"
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
/* The value has no "Supports". */
#define kOfxImageEffectPropSupportsMultipleClipDepths "OfxImageEffectPropMultipleClipDepths"
#define kOfxImageEffectPropSupportsMultipleClipPARs "OfxImageEffectPropSupportsMultipleClipPARs"
#define kOfxImageEffectPropSetableFrameRate "OfxImageEffectPropSetableFrameRate"
#define kOfxImageEffectPropSetableFielding "OfxImageEffectPropSetableFielding"
#define kOfxImageEffectInstancePropSequentialRender "OfxImageEffectInstancePropSequentialRender"
#define kOfxImageEffectPropRenderQualityDraft "OfxImageEffectPropRenderQualityDraft"
#define kOfxImageEffectHostPropNativeOrigin "OfxImageEffectHostPropNativeOrigin"
/* These three values start with "k" and differ from the macro names. */
#define kOfxHostNativeOriginBottomLeft "kOfxImageEffectHostPropNativeOriginBottomLeft"
#define kOfxHostNativeOriginTopLeft "kOfxImageEffectHostPropNativeOriginTopLeft"
#define kOfxHostNativeOriginCenter "kOfxImageEffectHostPropNativeOriginCenter"
/* The long names expand to the short macros, so either spelling yields the same string beginning
   with "k". */
#define kOfxImageEffectHostPropNativeOriginBottomLeft kOfxHostNativeOriginBottomLeft
#define kOfxImageEffectHostPropNativeOriginTopLeft kOfxHostNativeOriginTopLeft
#define kOfxImageEffectHostPropNativeOriginCenter kOfxHostNativeOriginCenter
#define kOfxImageEffectPropOpenGLRenderSupported "OfxImageEffectPropOpenGLRenderSupported"

/* Effect descriptor. */
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
/* Descriptor properties are set by the plug-in while it is being described. */
#define kOfxImageEffectPluginPropSingleInstance "OfxImageEffectPluginPropSingleInstance"
/* The value has no "Prop". */
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
#define kOfxImageEffectPluginPropFieldRenderTwiceAlways \
    "OfxImageEffectPluginPropFieldRenderTwiceAlways"
#define kOfxImageEffectPropClipPreferencesSlaveParam "OfxImageEffectPropClipPreferencesSlaveParam"
/* V1 and V2 are separate properties, each holding an interact entry point with the
   OfxPluginEntryPoint signature. */
#define kOfxImageEffectPluginPropOverlayInteractV1 "OfxImageEffectPluginPropOverlayInteractV1"
#define kOfxImageEffectPluginPropOverlayInteractV2 "OfxImageEffectPluginPropOverlayInteractV2"
#define kOfxImageEffectPluginPropObsolete "OfxImageEffectPluginPropObsolete"
#define kOfxImageEffectPropBehaviourWhenUnlicensed "OfxImageEffectPropBehaviourWhenUnlicensed"
/* The two values of kOfxImageEffectPropBehaviourWhenUnlicensed. */
#define kOfxUnlicensedContinue "OfxUnlicensedContinue"
#define kOfxUnlicensedFail "OfxUnlicensedFail"

/* Effect instance. */
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
/* Instance properties describe the project the instance lives in. */
#define kOfxImageEffectPropPluginHandle "OfxImageEffectPropPluginHandle"
#define kOfxImageEffectPropProjectSize "OfxImageEffectPropProjectSize"
#define kOfxImageEffectPropProjectOffset "OfxImageEffectPropProjectOffset"
#define kOfxImageEffectPropProjectExtent "OfxImageEffectPropProjectExtent"
/* The value has no "Project". */
#define kOfxImageEffectPropProjectPixelAspectRatio "OfxImageEffectPropPixelAspectRatio"
#define kOfxImageEffectInstancePropEffectDuration "OfxImageEffectInstancePropEffectDuration"
#define kOfxImageEffectPropFrameRate "OfxImageEffectPropFrameRate"

/* Clip descriptor and instance. */
#define kOfxImageClipPropOptional "OfxImageClipPropOptional"
#define kOfxImageClipPropIsMask "OfxImageClipPropIsMask"
#define kOfxImageClipPropFieldExtraction "OfxImageClipPropFieldExtraction"
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
/* The unmapped variants report what the source supplies, while the mapped ones above report what
   the effect will receive. */
#define kOfxImageClipPropUnmappedPixelDepth "OfxImageClipPropUnmappedPixelDepth"
#define kOfxImageClipPropUnmappedComponents "OfxImageClipPropUnmappedComponents"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"
#define kOfxImageEffectPropFrameRange "OfxImageEffectPropFrameRange"
#define kOfxImageEffectPropUnmappedFrameRate "OfxImageEffectPropUnmappedFrameRate"
#define kOfxImageEffectPropUnmappedFrameRange "OfxImageEffectPropUnmappedFrameRange"
#define kOfxImageClipPropFieldOrder "OfxImageClipPropFieldOrder"
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
#define kOfxImageClipPropContinuousSamples "OfxImageClipPropContinuousSamples"
/* A value for kOfxImageEffectFrameVarying-style properties: the property name itself is shown as a
   string constant here and used as a flag on clips and effects. */
#define kOfxImageEffectFrameVarying "OfxImageEffectFrameVarying"

/* Image. */
#define kOfxImagePropData "OfxImagePropData"
/* Bounds are the pixels actually held and can be smaller than the region of definition; with
   bounds.x1 = 10, bounds.y1 = 20 and RGBA byte rows of 7680 bytes, pixel (12, 21) sits at data + 1
   * 7680 + 2 * 4 = data + 7688. */
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
/* With a negative rowBytes, data still points at row bounds.y1 and each higher row lies at a lower
   address. */
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
#define kOfxImagePropField "OfxImagePropField"
#define kOfxImagePropUniqueIdentifier "OfxImagePropUniqueIdentifier"

/* Render-family action arguments. */
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
/* Render arguments arrive in inArgs of the render-family actions. */
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropSequentialRenderStatus "OfxImageEffectPropSequentialRenderStatus"
#define kOfxImageEffectPropInteractiveRenderStatus "OfxImageEffectPropInteractiveRenderStatus"
#define kOfxImageEffectPropNoSpatialAwareness "OfxImageEffectPropNoSpatialAwareness"
#define kOfxImageEffectPropThumbnailRender "OfxImageEffectPropThumbnailRender"
#define kOfxImageEffectPropFrameStep "OfxImageEffectPropFrameStep"
/* Written by the plug-in into outArgs when answering the region-of-definition action. */
#define kOfxImageEffectPropRegionOfDefinition "OfxImageEffectPropRegionOfDefinition"
#define kOfxImageEffectPropRegionOfInterest "OfxImageEffectPropRegionOfInterest"

/* Prefixes of per-clip argument names: append the clip name, e.g. "OfxImageClipPropRoI_Source". */
#define kOfxImageClipPropRoI "OfxImageClipPropRoI_"
/* Concatenate the prefix and a clip name to form an argument name: kOfxImageClipPropFrameRange
   with "SourceFrom" gives "OfxImageClipPropFrameRange_SourceFrom"; the trailing underscore is part
   of the prefix. */
#define kOfxImageClipPropFrameRange "OfxImageClipPropFrameRange_"
#define kOfxImageClipPropComponents "OfxImageClipPropComponents_"
#define kOfxImageClipPropDepth "OfxImageClipPropDepth_"
#define kOfxImageClipPropPAR "OfxImageClipPropPAR_"
#define kOfxImageClipPropPreferredColourspaces "OfxImageClipPropPreferredColourspaces_"

#ifdef __cplusplus
}
#endif

#endif

/*
 * A small image effect written directly on the OpenFX C API, used to prove the test host and
 * the API declarations against each other.
 *
 * Render: every output pixel of the render window is source x "gain" (colour only), plus the
 * "Extra" clip when connected (all four samples), converted from the source's premultiplication
 * state to the output's. Rows are shared out through the multithread suite. Integer depths
 * clamp to their range and round to nearest.
 *
 * "reach" makes each output pixel take its source pixel that many pixels to its right, beyond
 * the render window. The source's region of interest is the host's default (the window) unless
 * "ask reach" is on: then it is the window widened to the right by the reach less a quarter
 * pixel, which a host rounds outwards to whole pixels. "Extra" always keeps the default.
 *
 * The "misbehave" choice makes the render do one thing a host must catch: fail, write outside
 * the render window, leak image memory, keep the source image fetched, leak memory, or leave
 * the render action to a host default that does not exist.
 *
 * The overlay draws a filled square around the "offset" point and drags that point with the
 * pen.
 */
#include <GL/gl.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxInteract.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxProperty.h"

/* Marks the two entry functions at the end as exported from the shared library, so a host can find
   them by name even when the build hides symbols by default. */
#define EXPORT __attribute__((visibility("default")))

/* Values run in the same order as the "misbehave" choice options set in describe_in_context, so
   the option index read in render compares directly with these names. */
enum Misbehaviour {
    kBehave = 0,
    kFailRender,
    kWriteOutsideWindow,
    kLeakImageMemory,
    kKeepImageFetched,
    kLeakMemory,
    kLeaveRenderUntrapped,
};

/* Half the side of the overlay square, in screen pixels. */
#define HANDLE_RADIUS_PIXELS 5.0

/* g_host is set through set_host; the suite pointers are filled by load and read by later actions,
   including from every render thread. */
static OfxHost *g_host;
static const OfxPropertySuiteV1 *g_props;
static const OfxImageEffectSuiteV1 *g_effects;
static const OfxParameterSuiteV1 *g_params;
static const OfxMemorySuiteV1 *g_memory;
static const OfxMultiThreadSuiteV1 *g_threads;
static const OfxInteractSuiteV1 *g_interact;

/* Declared ahead so describe can store the overlay entry's address before its definition. */
static OfxStatus overlay_main(const char *action, const void *handle, OfxPropertySetHandle in,
                              OfxPropertySetHandle out);

/* ---- describe ----------------------------------------------------------------------------- */

static OfxStatus load(void)
{
    /* Each suite is fetched at version 1; the interact suite is left out of the check below, so a
       host without it still loads the plug-in and only the overlay refuses its actions. */
    g_props = g_host->fetchSuite(g_host->host, kOfxPropertySuite, 1);
    g_effects = g_host->fetchSuite(g_host->host, kOfxImageEffectSuite, 1);
    g_params = g_host->fetchSuite(g_host->host, kOfxParameterSuite, 1);
    g_memory = g_host->fetchSuite(g_host->host, kOfxMemorySuite, 1);
    g_threads = g_host->fetchSuite(g_host->host, kOfxMultiThreadSuite, 1);
    g_interact = g_host->fetchSuite(g_host->host, kOfxInteractSuite, 1);
    if (!g_props || !g_effects || !g_params || !g_memory || !g_threads)
        return kOfxStatErrMissingHostFeature;
    return kOfxStatOK;
}

static OfxStatus describe(OfxImageEffectHandle effect)
{
    OfxPropertySetHandle p;
    /* The plug-in-wide properties below all go on the effect descriptor's own property set; their
       statuses are not checked. */
    OfxStatus status = g_effects->getPropertySet(effect, &p);
    if (status != kOfxStatOK)
        return status;
    g_props->propSetString(p, kOfxPropLabel, 0, "Fixture C");
    g_props->propSetString(p, kOfxImageEffectPluginPropGrouping, 0, "Quorvane/Tests");
    g_props->propSetString(p, kOfxPropPluginDescription, 0, "Gain and add, on the C API");
    /* Indices 0 and 1 of one multi-valued property list the two contexts; the same pattern lists
       the three depths below. */
    g_props->propSetString(p, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    g_props->propSetString(p, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
    g_props->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthByte);
    g_props->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 1, kOfxBitDepthShort);
    g_props->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 2, kOfxBitDepthFloat);
    g_props->propSetString(p, kOfxImageEffectPluginRenderThreadSafety, 0,
                           kOfxImageEffectRenderFullySafe);
    g_props->propSetInt(p, kOfxImageEffectPluginPropHostFrameThreading, 0, 0);
    /* With tiles supported, render must honour a render window smaller than the image, which
       render_rows does by looping only over the window. */
    g_props->propSetInt(p, kOfxImageEffectPropSupportsTiles, 0, 1);
    g_props->propSetInt(p, kOfxImageEffectPluginPropSingleInstance, 0, 0);
    {
        /* The interface stores the entry as a data pointer; copy its bits, as ISO C has no
         * conversion between function and object pointers. */
        OfxPluginEntryPoint *entry = overlay_main;
        void *pointer;
        memcpy(&pointer, &entry, sizeof pointer);
        g_props->propSetPointer(p, kOfxImageEffectPluginPropOverlayInteractV1, 0, pointer);
    }
    return kOfxStatOK;
}

/* Returns the new parameter's property set, or NULL when paramDefine fails; each caller turns NULL
   into kOfxStatFailed. A NULL hint leaves the hint unset. */
static OfxPropertySetHandle define_param(OfxParamSetHandle set, const char *type,
                                         const char *name, const char *label, const char *hint)
{
    OfxPropertySetHandle p = NULL;
    if (g_params->paramDefine(set, type, name, &p) != kOfxStatOK)
        return NULL;
    g_props->propSetString(p, kOfxPropLabel, 0, label);
    if (hint)
        g_props->propSetString(p, kOfxParamPropHint, 0, hint);
    return p;
}

/* Every clip takes RGBA only; optional is 1 only for "Extra", which render leaves out of the sum
   when its image cannot be fetched. */
static OfxStatus define_clip(OfxImageEffectHandle effect, const char *name, int optional)
{
    OfxPropertySetHandle p;
    OfxStatus status = g_effects->clipDefine(effect, name, &p);
    if (status != kOfxStatOK)
        return status;
    g_props->propSetString(p, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    g_props->propSetInt(p, kOfxImageClipPropOptional, 0, optional);
    return kOfxStatOK;
}

static OfxStatus describe_in_context(OfxImageEffectHandle effect)
{
    OfxParamSetHandle set;
    OfxPropertySetHandle p;
    OfxStatus status;
    /* These names must match the parameters defined below; "advanced" is not listed, while
       "misbehave" is listed here and also parented to that group. */
    static const char *const page_children[] = {"gain",  "offset", "tint",  "colour",
                                                "invert", "count", "mode", "label",
                                                "reach", "ask reach", "misbehave"};
    /* Option i of "misbehave" gets the text at index i, matching Misbehaviour value i. */
    static const char *const misbehaviours[] = {"None", "Fail render", "Write outside window",
                                                "Leak image memory", "Keep image fetched",
                                                "Leak memory", "Leave render untrapped"};
    size_t i;

    /* The clips are defined in the order Source, Extra, Output; the first failing status is
       returned and later clips are not defined. */
    if ((status = define_clip(effect, kOfxImageEffectSimpleSourceClipName, 0)) != kOfxStatOK ||
        (status = define_clip(effect, "Extra", 1)) != kOfxStatOK ||
        (status = define_clip(effect, kOfxImageEffectOutputClipName, 0)) != kOfxStatOK)
        return status;
    if ((status = g_effects->getParamSet(effect, &set)) != kOfxStatOK)
        return status;

    p = define_param(set, kOfxParamTypeDouble, "gain", "Gain", "Multiplies the source colour");
    if (!p)
        return kOfxStatFailed;
    /* The value is limited to 0..100 while the slider shows 0..4, in steps of 0.1 with three
       digits. */
    g_props->propSetDouble(p, kOfxParamPropDefault, 0, 1.0);
    g_props->propSetDouble(p, kOfxParamPropMin, 0, 0.0);
    g_props->propSetDouble(p, kOfxParamPropMax, 0, 100.0);
    g_props->propSetDouble(p, kOfxParamPropDisplayMin, 0, 0.0);
    g_props->propSetDouble(p, kOfxParamPropDisplayMax, 0, 4.0);
    g_props->propSetDouble(p, kOfxParamPropIncrement, 0, 0.1);
    g_props->propSetInt(p, kOfxParamPropDigits, 0, 3);

    p = define_param(set, kOfxParamTypeDouble2D, "offset", "Offset", "Point of the overlay");
    if (!p)
        return kOfxStatFailed;
    /* XYAbsolute makes the offset a position in canonical coordinates, the same space the overlay
       draws in and reads pen positions from. */
    g_props->propSetString(p, kOfxParamPropDoubleType, 0, kOfxParamDoubleTypeXYAbsolute);
    g_props->propSetDouble(p, kOfxParamPropDefault, 0, 50.0);
    g_props->propSetDouble(p, kOfxParamPropDefault, 1, 40.0);

    p = define_param(set, kOfxParamTypeRGB, "tint", "Tint", NULL);
    if (!p)
        return kOfxStatFailed;
    g_props->propSetDouble(p, kOfxParamPropDefault, 0, 1.0);
    g_props->propSetDouble(p, kOfxParamPropDefault, 1, 0.5);
    g_props->propSetDouble(p, kOfxParamPropDefault, 2, 0.25);

    p = define_param(set, kOfxParamTypeRGBA, "colour", "Colour", NULL);
    if (!p)
        return kOfxStatFailed;
    {
        const double white[4] = {1.0, 1.0, 1.0, 1.0};
        /* One call sets all four default components at once. */
        g_props->propSetDoubleN(p, kOfxParamPropDefault, 4, white);
    }

    p = define_param(set, kOfxParamTypeBoolean, "invert", "Invert", NULL);
    if (!p)
        return kOfxStatFailed;
    g_props->propSetInt(p, kOfxParamPropDefault, 0, 0);

    p = define_param(set, kOfxParamTypeInteger, "count", "Count", NULL);
    if (!p)
        return kOfxStatFailed;
    g_props->propSetInt(p, kOfxParamPropDefault, 0, 3);
    g_props->propSetInt(p, kOfxParamPropMin, 0, 0);
    g_props->propSetInt(p, kOfxParamPropMax, 0, 10);
    g_props->propSetInt(p, kOfxParamPropDisplayMin, 0, 1);
    g_props->propSetInt(p, kOfxParamPropDisplayMax, 0, 5);

    p = define_param(set, kOfxParamTypeChoice, "mode", "Mode", NULL);
    if (!p)
        return kOfxStatFailed;
    g_props->propSetString(p, kOfxParamPropChoiceOption, 0, "First");
    g_props->propSetString(p, kOfxParamPropChoiceOption, 1, "Second");
    g_props->propSetString(p, kOfxParamPropChoiceOption, 2, "Third");
    /* The default is option index 1, "Second". */
    g_props->propSetInt(p, kOfxParamPropDefault, 0, 1);

    p = define_param(set, kOfxParamTypeString, "label", "Label", NULL);
    if (!p)
        return kOfxStatFailed;
    g_props->propSetString(p, kOfxParamPropDefault, 0, "fixture");

    p = define_param(set, kOfxParamTypeInteger, "reach", "Reach",
                     "Reads the source this many pixels to the right");
    if (!p)
        return kOfxStatFailed;
    g_props->propSetInt(p, kOfxParamPropDefault, 0, 0);
    g_props->propSetInt(p, kOfxParamPropMin, 0, 0);
    /* render adds reach to x when reading the source, so this 0..64 range bounds how far right of
       the window it reads. */
    g_props->propSetInt(p, kOfxParamPropMax, 0, 64);

    p = define_param(set, kOfxParamTypeBoolean, "ask reach", "Ask for reach",
                     "Widens the source's region of interest by the reach");
    if (!p)
        return kOfxStatFailed;
    g_props->propSetInt(p, kOfxParamPropDefault, 0, 0);

    /* The group gets no page entry of its own; "misbehave" is placed inside it. */
    p = define_param(set, kOfxParamTypeGroup, "advanced", "Advanced", NULL);
    if (!p)
        return kOfxStatFailed;

    p = define_param(set, kOfxParamTypeChoice, "misbehave", "Misbehave",
                     "Makes the render break a host rule");
    if (!p)
        return kOfxStatFailed;
    for (i = 0; i < sizeof misbehaviours / sizeof misbehaviours[0]; ++i)
        g_props->propSetString(p, kOfxParamPropChoiceOption, (int)i, misbehaviours[i]);
    /* The parent must already exist, which is why "advanced" is defined just above. */
    g_props->propSetString(p, kOfxParamPropParent, 0, "advanced");
    /* Not animating, so render reads the same value at any time. */
    g_props->propSetInt(p, kOfxParamPropAnimates, 0, 0);

    p = define_param(set, kOfxParamTypePage, "Main", "Main", NULL);
    if (!p)
        return kOfxStatFailed;
    /* Appended one by one, as the page fills top to bottom. */
    for (i = 0; i < sizeof page_children / sizeof page_children[0]; ++i)
        g_props->propSetString(p, kOfxParamPropPageChild, (int)i, page_children[i]);
    {
        OfxPropertySetHandle set_props;
        /* The status of this lookup is not checked; the page order names the single page "Main". */
        g_params->paramSetGetPropertySet(set, &set_props);
        g_props->propSetString(set_props, kOfxPluginPropParamPageOrder, 0, "Main");
    }
    return kOfxStatOK;
}

/* ---- render ------------------------------------------------------------------------------- */

typedef struct Image {
    /* handle is NULL whenever no image is held, which render tests before releasing; data points
       at the pixel (bounds.x1, bounds.y1) and row_bytes is the step between rows. */
    OfxPropertySetHandle handle;
    unsigned char *data;
    OfxRectI bounds;
    int row_bytes;
    int bytes_per_sample; /* 1, 2 or 4 */
    /* Nonzero for any premultiplication state other than UnPreMultiplied, so Opaque counts as
       premultiplied; zero when the property is missing. */
    int premultiplied;
} Image;

static OfxStatus fetch(OfxImageEffectHandle effect, const char *clip_name, OfxTime time,
                       Image *image)
{
    OfxImageClipHandle clip;
    char *depth = NULL;
    char *premult = NULL;
    void *data = NULL;
    OfxStatus status;
    /* Zeroing first leaves handle NULL on every early return, so a caller can decide whether to
       release by testing handle alone. */
    memset(image, 0, sizeof *image);
    if ((status = g_effects->clipGetHandle(effect, clip_name, &clip, NULL)) != kOfxStatOK)
        return status;
    /* A failure here returns with no image held and handle still NULL. */
    if ((status = g_effects->clipGetImage(clip, time, NULL, &image->handle)) != kOfxStatOK)
        return status;
    g_props->propGetPointer(image->handle, kOfxImagePropData, 0, &data);
    g_props->propGetIntN(image->handle, kOfxImagePropBounds, 4, &image->bounds.x1);
    g_props->propGetInt(image->handle, kOfxImagePropRowBytes, 0, &image->row_bytes);
    g_props->propGetString(image->handle, kOfxImageEffectPropPixelDepth, 0, &depth);
    g_props->propGetString(image->handle, kOfxImageEffectPropPreMultiplication, 0, &premult);
    image->data = data;
    /* Maps the depth string to a sample width; an unknown or missing depth gives 0, which the
       check below rejects. */
    image->bytes_per_sample = !depth                                ? 0
                              : strcmp(depth, kOfxBitDepthByte) == 0  ? 1
                              : strcmp(depth, kOfxBitDepthShort) == 0 ? 2
                              : strcmp(depth, kOfxBitDepthFloat) == 0 ? 4
                                                                      : 0;
    image->premultiplied = premult && strcmp(premult, kOfxImageUnPreMultiplied) != 0;
    /* An image without data or with an unknown depth is given back at once, so the caller never
       holds a handle for an image it cannot read. */
    if (!image->data || !image->bytes_per_sample) {
        g_effects->clipReleaseImage(image->handle);
        image->handle = NULL;
        return kOfxStatErrImageFormat;
    }
    return kOfxStatOK;
}

/* Returns NULL for any pixel outside the image's bounds; e.g. bounds starting at (-2, 0) with
   64-byte rows of float samples put (0, 1) at 1 * 64 + 2 * 4 * 4 = 96 bytes past data. */
static unsigned char *address(const Image *image, int x, int y)
{
    if (x < image->bounds.x1 || x >= image->bounds.x2 || y < image->bounds.y1 ||
        y >= image->bounds.y2)
        return NULL;
    return image->data + (ptrdiff_t)(y - image->bounds.y1) * image->row_bytes +
           (ptrdiff_t)(x - image->bounds.x1) * 4 * image->bytes_per_sample;
}

/* Integer samples scale to 0..1 by their maximum, 255 or 65535; any other width is read as a
   float. memcpy keeps an unaligned 2- or 4-byte read well defined. */
static float load_sample(const unsigned char *p, int bytes)
{
    if (bytes == 1)
        return *p / 255.0f;
    if (bytes == 2) {
        unsigned short v;
        memcpy(&v, p, sizeof v);
        return v / 65535.0f;
    }
    {
        float v;
        memcpy(&v, p, sizeof v);
        return v;
    }
}

static void store_sample(unsigned char *p, int bytes, float v)
{
    if (bytes == 4) {
        memcpy(p, &v, sizeof v);
        return;
    }
    /* The negated test also turns NaN into 0, as every comparison with NaN is false. */
    if (!(v > 0.0f))
        v = 0.0f;
    if (v > 1.0f)
        v = 1.0f;
    /* Rounds to nearest: 0.5 at byte depth gives lroundf(127.5) = 128. */
    if (bytes == 1) {
        *p = (unsigned char)lroundf(v * 255.0f);
    } else {
        unsigned short s = (unsigned short)lroundf(v * 65535.0f);
        memcpy(p, &s, sizeof s);
    }
}

/* Filled once by render and shared read-only by every row job; each job writes only the output
   rows it owns. */
typedef struct RenderJob {
    Image source, extra, output;
    int has_extra;
    OfxRectI window;
    double gain;
    int reach;
} RenderJob;

static void render_rows(unsigned int index, unsigned int count, void *arg)
{
    const RenderJob *job = arg;
    /* Splits the window's rows into count nearly equal bands; with a height of 10 and 3 jobs,
       indices 0, 1 and 2 cover rows 0..3, 3..6 and 6..10 above y1. The product is taken in long
       before dividing. */
    const int height = job->window.y2 - job->window.y1;
    const int y0 = job->window.y1 + (int)((long)height * index / count);
    const int y1 = job->window.y1 + (int)((long)height * (index + 1) / count);
    const int bytes = job->output.bytes_per_sample;
    int x, y, c;
    for (y = y0; y < y1; ++y) {
        for (x = job->window.x1; x < job->window.x2; ++x) {
            unsigned char *out = address(&job->output, x, y);
            /* The source is read reach pixels to the right; past its bounds src is NULL and the
               colour stays zero, leaving only Extra. */
            const unsigned char *src = address(&job->source, x + job->reach, y);
            const unsigned char *extra = job->has_extra ? address(&job->extra, x, y) : NULL;
            float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            /* Window pixels that fall outside the output image are skipped, not written. */
            if (!out)
                continue;
            if (src) {
                for (c = 0; c < 4; ++c)
                    v[c] = load_sample(src + c * bytes, bytes);
                /* Into the output's premultiplication state, then the gain on colour. */
                if (!job->source.premultiplied && job->output.premultiplied) {
                    for (c = 0; c < 3; ++c)
                        v[c] *= v[3];
                } else if (job->source.premultiplied && !job->output.premultiplied && v[3] > 0) {
                    for (c = 0; c < 3; ++c)
                        v[c] /= v[3];
                }
                for (c = 0; c < 3; ++c)
                    v[c] = (float)(v[c] * job->gain);
            }
            /* Extra is added after the gain, unconverted, to all four samples including alpha. */
            if (extra)
                for (c = 0; c < 4; ++c)
                    v[c] += load_sample(extra + c * bytes, bytes);
            for (c = 0; c < 4; ++c)
                store_sample(out + c * bytes, bytes, v[c]);
        }
    }
}

/* Looks up a parameter by name through the effect's parameter set; render, instance_changed,
   regions_of_interest and the overlay all use it. */
static OfxStatus get_param(OfxImageEffectHandle effect, const char *name, OfxParamHandle *param)
{
    OfxParamSetHandle set;
    OfxStatus status = g_effects->getParamSet(effect, &set);
    if (status != kOfxStatOK)
        return status;
    return g_params->paramGetHandle(set, name, param, NULL);
}

static OfxStatus render(OfxImageEffectHandle effect, OfxPropertySetHandle in)
{
    RenderJob job;
    OfxTime time = 0.0;
    OfxParamHandle param;
    int misbehave = 0;
    /* Starts at 1; the status of the CPU-count query below is not checked. */
    unsigned int threads = 1;
    OfxStatus status;

    /* Zeroing leaves every image handle NULL and has_extra 0 until fetch fills them. */
    memset(&job, 0, sizeof job);
    g_props->propGetDouble(in, kOfxPropTime, 0, &time);
    g_props->propGetIntN(in, kOfxImageEffectPropRenderWindow, 4, &job.window.x1);
    if ((status = get_param(effect, "gain", &param)) != kOfxStatOK ||
        (status = g_params->paramGetValueAtTime(param, time, &job.gain)) != kOfxStatOK)
        return status;
    if ((status = get_param(effect, "reach", &param)) != kOfxStatOK ||
        (status = g_params->paramGetValueAtTime(param, time, &job.reach)) != kOfxStatOK)
        return status;
    if ((status = get_param(effect, "misbehave", &param)) != kOfxStatOK ||
        (status = g_params->paramGetValueAtTime(param, time, &misbehave)) != kOfxStatOK)
        return status;
    /* These two misbehaviours return before any image is fetched, so nothing needs releasing. */
    if (misbehave == kFailRender)
        return kOfxStatFailed;
    if (misbehave == kLeaveRenderUntrapped)
        return kOfxStatReplyDefault;

    /* A kOfxStatFailed from the source is let through: the render then runs with no source image,
       writing only Extra or zeros. Any other failure ends the render. */
    if ((status = fetch(effect, kOfxImageEffectSimpleSourceClipName, time, &job.source)) !=
            kOfxStatOK &&
        status != kOfxStatFailed)
        return status;
    /* Without an output there is nothing to write; a held source is given back first. */
    if ((status = fetch(effect, kOfxImageEffectOutputClipName, time, &job.output)) != kOfxStatOK) {
        if (job.source.handle)
            g_effects->clipReleaseImage(job.source.handle);
        return status;
    }
    /* Any failure to fetch Extra just leaves it out of the sum. */
    job.has_extra = fetch(effect, "Extra", time, &job.extra) == kOfxStatOK;
    /* Samples are read with the output's width, so a source or Extra of another depth ends the
       render with kOfxStatErrImageFormat; the images are still released below. */
    if ((job.source.handle && job.source.bytes_per_sample != job.output.bytes_per_sample) ||
        (job.has_extra && job.extra.bytes_per_sample != job.output.bytes_per_sample)) {
        status = kOfxStatErrImageFormat;
    } else {
        g_threads->multiThreadNumCPUs(&threads);
        /* multiThread runs render_rows once per job index, 0 to threads - 1, and its status
           becomes the render's. */
        status = g_threads->multiThread(render_rows, threads, &job);
    }

    /* Only after a successful render; the address is computed directly rather than through
       address(), which refuses any pixel outside the output's bounds. */
    if (status == kOfxStatOK && misbehave == kWriteOutsideWindow) {
        /* One pixel left of the window: inside the host's guard border, never inside the
         * window. */
        unsigned char *p = job.output.data +
                           (ptrdiff_t)(job.window.y1 - job.output.bounds.y1) * job.output.row_bytes +
                           (ptrdiff_t)(job.window.x1 - 1 - job.output.bounds.x1) * 4 *
                               job.output.bytes_per_sample;
        /* Overwrites one whole pixel: four samples of the output's width, each byte set to 0x11. */
        memset(p, 0x11, 4 * (size_t)job.output.bytes_per_sample);
    }
    if (misbehave == kLeakImageMemory) {
        OfxImageMemoryHandle memory;
        /* The handle is dropped without a free, so these 4096 bytes are never given back. */
        g_effects->imageMemoryAlloc(effect, 4096, &memory);
    }
    if (misbehave == kLeakMemory) {
        void *memory;
        g_memory->memoryAlloc(effect, 512, &memory);
    }
    /* With kKeepImageFetched the source image is never released. */
    if (job.source.handle && misbehave != kKeepImageFetched)
        g_effects->clipReleaseImage(job.source.handle);
    /* Extra and output are released in every case; the output handle is always held here, since
       its fetch succeeded. */
    if (job.has_extra)
        g_effects->clipReleaseImage(job.extra.handle);
    g_effects->clipReleaseImage(job.output.handle);
    return status;
}

/* A change of "count" writes into "label" where it arrived (inside the begin/end bracket or not)
 * and why, so a test sees both the bracket and the plug-in's own edit come back. */
static int g_in_changed_bracket;

/* Answers only a change of "count"; every other parameter, including "label" should the set below
   report back, gets kOfxStatReplyDefault, so the plug-in's own edit does not loop. */
static OfxStatus instance_changed(OfxImageEffectHandle effect, OfxPropertySetHandle in)
{
    char *name = NULL, *reason = NULL;
    char text[128];
    OfxParamHandle label;
    OfxStatus status;
    g_props->propGetString(in, kOfxPropName, 0, &name);
    if (!name || strcmp(name, "count") != 0)
        return kOfxStatReplyDefault;
    g_props->propGetString(in, kOfxPropChangeReason, 0, &reason);
    /* The prefix fits well within 128 bytes; strncat then copies at most the space left, cutting a
       long reason and keeping the terminator. A missing reason is written as "?". */
    strcpy(text, g_in_changed_bracket ? "count changed in bracket: " : "count changed outside: ");
    strncat(text, reason ? reason : "?", sizeof text - strlen(text) - 1);
    if ((status = get_param(effect, "label", &label)) != kOfxStatOK)
        return status;
    return g_params->paramSetValue(label, text);
}

/* The source's region of interest widened by "reach" when "ask reach" is on; the reach is in
 * pixels at the render scale, the region in canonical coordinates. */
static OfxStatus regions_of_interest(OfxImageEffectHandle effect, OfxPropertySetHandle in,
                                     OfxPropertySetHandle out)
{
    /* Replies kOfxStatReplyDefault, keeping the host's region, when "ask reach" is off or cannot
       be read; a failing read of "reach" or of the source clip fails the action instead. */
    OfxParamHandle param;
    OfxImageClipHandle clip;
    OfxPropertySetHandle clip_props;
    OfxTime time = 0.0;
    int reach = 0, ask = 0;
    double region[4] = {0.0, 0.0, 0.0, 0.0}, scale[2] = {1.0, 1.0}, aspect = 1.0;
    g_props->propGetDouble(in, kOfxPropTime, 0, &time);
    if (get_param(effect, "ask reach", &param) != kOfxStatOK ||
        g_params->paramGetValueAtTime(param, time, &ask) != kOfxStatOK || !ask)
        return kOfxStatReplyDefault;
    if (get_param(effect, "reach", &param) != kOfxStatOK ||
        g_params->paramGetValueAtTime(param, time, &reach) != kOfxStatOK)
        return kOfxStatFailed;
    if (g_effects->clipGetHandle(effect, kOfxImageEffectSimpleSourceClipName, &clip,
                                 &clip_props) != kOfxStatOK)
        return kOfxStatFailed;
    g_props->propGetDouble(clip_props, kOfxImagePropPixelAspectRatio, 0, &aspect);
    /* The region is x1, y1, x2, y2, so index 2 is the right edge and only that edge moves. */
    g_props->propGetDoubleN(in, kOfxImageEffectPropRegionOfInterest, 4, region);
    g_props->propGetDoubleN(in, kOfxImageEffectPropRenderScale, 2, scale);
    /* Converts the pixel reach to canonical units: reach 4 at render scale 0.5 and aspect 1 widens
       x2 by (4 - 0.25) * 1 / 0.5 = 7.5. */
    region[2] += (reach - 0.25) * aspect / scale[0];
    /* Adjacent string literals join into the source clip's region-of-interest property name;
       nothing is written for "Extra", so it keeps the host's default. */
    return g_props->propSetDoubleN(out, "OfxImageClipPropRoI_" kOfxImageEffectSimpleSourceClipName,
                                   4, region);
}

/* Clip preferences are left to the host's defaults. */
static OfxStatus main_entry(const char *action, const void *handle, OfxPropertySetHandle in,
                            OfxPropertySetHandle out)
{
    /* Dispatches each action by name; any action not matched gets kOfxStatReplyDefault, leaving it
       to the host's default. */
    OfxImageEffectHandle effect = (OfxImageEffectHandle)handle;
    if (strcmp(action, kOfxActionLoad) == 0)
        return load();
    if (strcmp(action, kOfxActionUnload) == 0)
        return kOfxStatOK;
    if (strcmp(action, kOfxActionDescribe) == 0)
        return describe(effect);
    if (strcmp(action, kOfxImageEffectActionDescribeInContext) == 0)
        return describe_in_context(effect);
    if (strcmp(action, kOfxImageEffectActionRender) == 0)
        return render(effect, in);
    if (strcmp(action, kOfxImageEffectActionGetRegionsOfInterest) == 0)
        return regions_of_interest(effect, in, out);
    if (strcmp(action, kOfxActionBeginInstanceChanged) == 0) {
        /* The bracket flag is a single global for the whole plug-in, not kept per instance;
           instance_changed reads it to say whether a change came between begin and end. */
        g_in_changed_bracket = 1;
        return kOfxStatReplyDefault;
    }
    if (strcmp(action, kOfxActionEndInstanceChanged) == 0) {
        g_in_changed_bracket = 0;
        return kOfxStatReplyDefault;
    }
    if (strcmp(action, kOfxActionInstanceChanged) == 0)
        return instance_changed(effect, in);
    return kOfxStatReplyDefault;
}

/* ---- overlay ------------------------------------------------------------------------------ */

typedef struct OverlayState {
    /* Nonzero from a pen-down on the square until pen-up; while set the square is drawn yellow. */
    int dragging;
} OverlayState;

/* Reads the effect instance the interact belongs to from the action's arguments, so the overlay
   can reach the effect's "offset" parameter. */
static OfxImageEffectHandle overlay_effect(OfxPropertySetHandle args)
{
    void *effect = NULL;
    g_props->propGetPointer(args, kOfxPropEffectInstance, 0, &effect);
    return (OfxImageEffectHandle)effect;
}

static OfxStatus overlay_main(const char *action, const void *handle, OfxPropertySetHandle in,
                              OfxPropertySetHandle out)
{
    OfxInteractHandle interact = (OfxInteractHandle)handle;
    OfxPropertySetHandle props = NULL;
    OverlayState *state = NULL;
    OfxParamHandle offset;
    double x = 0.0, y = 0.0, scale[2] = {1.0, 1.0}, pen[2] = {0.0, 0.0};
    (void)out;

    /* Describe needs no instance data, so it is answered before the property set is looked up. */
    if (strcmp(action, kOfxActionDescribe) == 0)
        return kOfxStatOK;
    if (!g_interact || g_interact->interactGetPropertySet(interact, &props) != kOfxStatOK)
        return kOfxStatErrBadHandle;
    /* Fetches the pointer stored at create; on the create action itself it is overwritten by the
       allocation below. */
    g_props->propGetPointer(props, kOfxPropInstanceData, 0, (void **)&state);
    if (strcmp(action, kOfxActionCreateInstance) == 0) {
        /* The state comes from the host's memory suite with a NULL effect handle and goes back
           through the same suite on destroy. */
        if (g_memory->memoryAlloc(NULL, sizeof *state, (void **)&state) != kOfxStatOK)
            return kOfxStatErrMemory;
        state->dragging = 0;
        return g_props->propSetPointer(props, kOfxPropInstanceData, 0, state);
    }
    if (strcmp(action, kOfxActionDestroyInstance) == 0) {
        if (state)
            g_memory->memoryFree(state);
        return kOfxStatOK;
    }
    /* Every remaining action needs both the state and its arguments; without them the host's
       default is used. */
    if (!state || !in)
        return kOfxStatReplyDefault;
    if (get_param(overlay_effect(in), "offset", &offset) != kOfxStatOK)
        return kOfxStatFailed;
    g_params->paramGetValue(offset, &x, &y);
    g_props->propGetDoubleN(in, kOfxInteractPropPixelScale, 2, scale);

    if (strcmp(action, kOfxInteractActionDraw) == 0) {
        /* The half side is 5 screen pixels times the pixel scale, in canonical units: at pixel
           scale 2 the square spans 10 either side of the offset, 20 across. */
        const double rx = HANDLE_RADIUS_PIXELS * scale[0], ry = HANDLE_RADIUS_PIXELS * scale[1];
        /* Yellow while dragging, green otherwise. */
        glColor4f(state->dragging ? 1.0f : 0.0f, 1.0f, 0.0f, 1.0f);
        glBegin(GL_QUADS);
        glVertex2d(x - rx, y - ry);
        glVertex2d(x + rx, y - ry);
        glVertex2d(x + rx, y + ry);
        glVertex2d(x - rx, y + ry);
        glEnd();
        return kOfxStatOK;
    }
    g_props->propGetDoubleN(in, kOfxInteractPropPenPosition, 2, pen);
    if (strcmp(action, kOfxInteractActionPenDown) == 0) {
        /* The hit test uses the same box as the drawn square; a press outside it is left to the
           host with kOfxStatReplyDefault. */
        if (fabs(pen[0] - x) > HANDLE_RADIUS_PIXELS * scale[0] ||
            fabs(pen[1] - y) > HANDLE_RADIUS_PIXELS * scale[1])
            return kOfxStatReplyDefault;
        state->dragging = 1;
        g_interact->interactRedraw(interact);
        return kOfxStatOK;
    }
    /* Motion moves the offset to the pen only while dragging; otherwise it falls through to the
       default reply. */
    if (strcmp(action, kOfxInteractActionPenMotion) == 0 && state->dragging) {
        g_params->paramSetValue(offset, pen[0], pen[1]);
        g_interact->interactRedraw(interact);
        return kOfxStatOK;
    }
    if (strcmp(action, kOfxInteractActionPenUp) == 0 && state->dragging) {
        state->dragging = 0;
        g_interact->interactRedraw(interact);
        return kOfxStatOK;
    }
    return kOfxStatReplyDefault;
}

/* ---- entry points ------------------------------------------------------------------------- */

static void set_host(OfxHost *host) { g_host = host; }

/* One plug-in at version 1.0: set_host receives the host, and main_entry handles every effect
   action. */
static OfxPlugin g_plugin = {kOfxImageEffectPluginApi, kOfxImageEffectPluginApiVersion,
                             "org.quorvane.tests.FixtureC", 1, 0, set_host, main_entry};

EXPORT int OfxGetNumberOfPlugins(void) { return 1; }

/* Only index 0 names a plug-in; any other index gets NULL. */
EXPORT OfxPlugin *OfxGetPlugin(int nth) { return nth == 0 ? &g_plugin : NULL; }

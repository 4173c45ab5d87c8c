// A small effect written on the OFX:: support layer, for testing the layer through a host.
//
// It describes one parameter of each type, a page, a group and an optional clip; renders
// output = source x "gain" on the host's threads at every depth; can throw any kind of
// exception from its render ("renderFault"); answers the region hooks when "rodGrow" /
// "roiGrow" are non-zero; and has an overlay that draws and drags "center". What it observes in
// instance-changed actions and overlay events it reports as log messages (fixture_names.h).

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "ofxsImageEffect.h"
#include "ofxsInteract.h"
#include "ofxsMultiThread.h"
#include "tests/openfx/fixture_plugin/fixture_names.h"

namespace {

using namespace fixture;

// Every value is passed as a double, so integer values such as an int parameter, a choice index or
// a key symbol are printed through %g; unused trailing arguments are ignored by snprintf, and text
// longer than 255 characters is cut short.
std::string format(const char* fmt, double a, double b = 0, double c = 0, double d = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, fmt, a, b, c, d);
    return text;
}

// Gives the short word the reports use for why an instance-changed action came; any other value
// yields "?".
const char* reasonName(OFX::InstanceChangeReason reason)
{
    switch (reason) {
    case OFX::eChangeUserEdit: return "user";
    case OFX::eChangePluginEdit: return "plugin";
    case OFX::eChangeTime: return "time";
    }
    return "?";
}

// Scales source samples into the output rows [y1, y2) of the window. Samples are read and
// written through the image's own address formula, so negative row bytes work too.
class GainProcessor : public OFX::MultiThread::Processor {
public:
    // Holds references to both images, so the processor must not outlive the render call that
    // fetched them.
    GainProcessor(OFX::Image& source, OFX::Image& output, OfxRectI window, double gain,
                  bool throwInWorker)
        : source_(source), output_(output), window_(window), gain_(gain),
          throwInWorker_(throwInWorker)
    {
    }

    void multiThreadFunction(unsigned int threadIndex, unsigned int threadMax) override
    {
        // Only the last worker throws, so with several workers the others still run; with one
        // worker that single worker throws before writing anything.
        if (throwInWorker_ && threadIndex + 1 == threadMax)
            throw std::bad_alloc();
        // Splits the window's rows evenly by thread index: for a height of 10 on 3 threads, thread
        // 0 gets rows 0 to 3, thread 1 gets 3 to 6, and thread 2 gets 6 to 10. The 64-bit product
        // keeps height times index from overflowing.
        const int height = window_.y2 - window_.y1;
        const int y1 =
            window_.y1 + static_cast<int>(std::int64_t(height) * threadIndex / threadMax);
        const int y2 =
            window_.y1 + static_cast<int>(std::int64_t(height) * (threadIndex + 1) / threadMax);
        // Depths other than the three the factory declares leave the output untouched.
        switch (output_.getPixelDepth()) {
        case OFX::eBitDepthUByte: rows<std::uint8_t>(y1, y2, 255.0); break;
        case OFX::eBitDepthUShort: rows<std::uint16_t>(y1, y2, 65535.0); break;
        case OFX::eBitDepthFloat: rows<float>(y1, y2, 0.0); break;
        default: break;
        }
    }

private:
    // max 0 = float samples (not clamped, not rounded).
    template <class Sample>
    void rows(int y1, int y2, double max)
    {
        // Works on four samples per pixel, which matches the RGBA output that render insists on.
        for (int y = y1; y < y2; ++y) {
            for (int x = window_.x1; x < window_.x2; ++x) {
                auto* out = static_cast<Sample*>(output_.getPixelAddress(x, y));
                // Pixels outside the output image's bounds are skipped; a missing source pixel
                // writes zeros instead.
                if (!out)
                    continue;
                const auto* in = static_cast<const Sample*>(source_.getPixelAddress(x, y));
                for (int c = 0; c < 4; ++c) {
                    double v = in ? static_cast<double>(in[c]) * gain_ : 0.0;
                    // For integer depths the value is clamped to [0, max] and rounded half up: a
                    // sample of 200 at gain 1.5 gives 300 and clamps to 255, and 100.4 becomes
                    // 100.
                    if (max > 0)
                        v = std::floor(std::min(std::max(v, 0.0), max) + 0.5);
                    out[c] = static_cast<Sample>(v);
                }
            }
        }
    }

    // Borrowed for one render only; render keeps ownership of both images.
    OFX::Image& source_;
    OFX::Image& output_;
    OfxRectI window_;
    double gain_;
    bool throwInWorker_;
};

// Fetches its clips and parameters once, when it is constructed, and reuses the pointers in every
// action.
class FixtureEffect : public OFX::ImageEffect {
public:
    explicit FixtureEffect(OfxImageEffectHandle handle)
        : ImageEffect(handle),
          source_(fetchClip(kOfxImageEffectSimpleSourceClipName)),
          output_(fetchClip(kOfxImageEffectOutputClipName)),
          gain_(fetchDoubleParam(kGain)),
          echo_(fetchDoubleParam(kEcho)),
          fault_(fetchChoiceParam(kFault)),
          rodGrow_(fetchDoubleParam(kRodGrow)),
          roiGrow_(fetchDoubleParam(kRoiGrow))
    {
    }

    // Fetching both images before the fault is read lets the thrown cases check that images
    // fetched before an exception still go back to the host.
    void render(const OFX::RenderArguments& args) override
    {
        // Owned here, so both images go back to the host on every path out, thrown or not.
        std::unique_ptr<OFX::Image> source(source_->fetchImage(args.time));
        std::unique_ptr<OFX::Image> output(output_->fetchImage(args.time));
        int fault = kNoFault;
        // Read at the render time, although "renderFault" does not animate.
        fault_->getValueAtTime(args.time, fault);
        // Throws only the exception kinds; the type-request, wrong-host-type and worker cases fall
        // through to the checks below.
        throwFault(fault);
        if (fault == kThrowTypeRequest)
            fetchIntParam(kGain);  // "gain" is cached as a double parameter
        if (fault == kFetchWrongHostType)
            fetchDoubleParam(kTint)->getValueAtTime(args.time);  // the host says it is RGB
        // A missing image ends the render quietly, without writing anything.
        if (!source || !output)
            return;
        // Both images must have the same depth and the output must be RGBA before the processor
        // can read four samples of one type per pixel.
        if (source->getPixelDepth() != output->getPixelDepth() ||
            output->getPixelComponents() != OFX::ePixelComponentRGBA)
            throw OFX::Exception::Suite(kOfxStatErrImageFormat);
        GainProcessor processor(*source, *output, args.renderWindow,
                                gain_->getValueAtTime(args.time), fault == kThrowInWorker);
        processor.multiThread();
        // No progressStart was issued, so this must not reach the host (callers rely on it).
        progressUpdate(1.0);
    }

    // Returning false leaves the region to the host's default. Otherwise the project rectangle is
    // grown on every side: a size of 1920 by 1080 at offset 0 with grow 10 gives (-10, -10, 1930,
    // 1090).
    bool getRegionOfDefinition(const OFX::RegionOfDefinitionArguments& args,
                               OfxRectD& rod) override
    {
        const double grow = rodGrow_->getValueAtTime(args.time);
        if (grow == 0)
            return false;
        const OfxPointD size = getProjectSize();
        const OfxPointD offset = getProjectOffset();
        rod = {offset.x - grow, offset.y - grow, offset.x + size.x + grow,
               offset.y + size.y + grow};
        return true;
    }

    // Setting nothing keeps the default regions of interest; otherwise only the source clip's
    // region is widened by the grow amount on each side.
    void getRegionsOfInterest(const OFX::RegionsOfInterestArguments& args,
                              OFX::RegionOfInterestSetter& rois) override
    {
        const double grow = roiGrow_->getValueAtTime(args.time);
        if (grow == 0)
            return;
        const OfxRectD& r = args.regionOfInterest;
        rois.setRegionOfInterest(*source_, {r.x1 - grow, r.y1 - grow, r.x2 + grow, r.y2 + grow});
    }

    // Sends two log messages per change, the reason with its time and then the value read back
    // through the parameter's own class, so tests can check both the event and the value.
    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& name) override
    {
        report("changed " + name + " " + reasonName(args.reason) + format(" t=%g", args.time));
        report("value " + name + " " + valueText(name, args.time));
        // Writing "echo" from inside this action lets tests see a plugin-made edit of another
        // parameter.
        if (name == kGain)
            echo_->setValue(2 * gain_->getValueAtTime(args.time));
        // While "invert" is on, "gain" is disabled; turning it off re-enables it.
        if (name == kInvert)
            gain_->setEnabled(!fetchBooleanParam(kInvert)->getValueAtTime(args.time));
    }

    // Reports the clip's connected state as it is at the time of the action.
    void changedClip(const OFX::InstanceChangedArgs& args, const std::string& name) override
    {
        report("clip " + name + " " + reasonName(args.reason) + " connected=" +
               (fetchClip(name)->isConnected() ? "1" : "0"));
    }

    // Public so the overlay can report through the effect; every message carries kMessageId so
    // tests can pick it out of the host's log.
    void report(const std::string& text)
    {
        sendMessage(OFX::Message::eMessageLog, kMessageId, text);
    }

private:
    // Maps each thrown fault to a different exception kind, including an int that is not derived
    // from std::exception.
    static void throwFault(int fault)
    {
        switch (fault) {
        case kThrowBadAlloc: throw std::bad_alloc();
        case kThrowSuiteFormat: throw OFX::Exception::Suite(kOfxStatErrFormat);
        case kThrowRuntimeError: throw std::runtime_error("fixture render failure");
        case kThrowUnknownProperty: throw OFX::Exception::PropertyUnknownToHost("FixtureProp");
        case kThrowHostInadequate: throw OFX::Exception::HostInadequate("FixtureSuite");
        case kThrowInt: throw 42;
        default: break;
        }
    }

    // The value of any parameter of the fixture, read at a time through its typed class.
    std::string valueText(const std::string& name, double t)
    {
        // Dispatches on the name to the matching typed fetch; names not listed here, such as the
        // page or the group, give "?".
        if (name == kGain || name == kEcho || name == kRodGrow || name == kRoiGrow)
            return format("%g", fetchDoubleParam(name)->getValueAtTime(t));
        if (name == kCenter) {
            double x = 0, y = 0;
            fetchDouble2DParam(name)->getValueAtTime(t, x, y);
            return format("%g %g", x, y);
        }
        if (name == kSteps)
            return format("%g", fetchIntParam(name)->getValueAtTime(t));
        if (name == kInvert)
            return fetchBooleanParam(name)->getValueAtTime(t) ? "true" : "false";
        if (name == kFault) {
            int index = -1;
            fetchChoiceParam(name)->getValueAtTime(t, index);
            return format("%g", index);
        }
        if (name == kTint) {
            double r = 0, g = 0, b = 0;
            fetchRGBParam(name)->getValueAtTime(t, r, g, b);
            return format("%g %g %g", r, g, b);
        }
        if (name == kTintA) {
            double r = 0, g = 0, b = 0, a = 0;
            fetchRGBAParam(name)->getValueAtTime(t, r, g, b, a);
            return format("%g %g %g %g", r, g, b, a);
        }
        if (name == kNote) {
            std::string s;
            fetchStringParam(name)->getValueAtTime(t, s);
            return s;
        }
        return "?";
    }

    // Non-owning pointers returned by the support layer's fetch calls in the constructor.
    OFX::Clip* source_;
    OFX::Clip* output_;
    OFX::DoubleParam* gain_;
    OFX::DoubleParam* echo_;
    OFX::ChoiceParam* fault_;
    OFX::DoubleParam* rodGrow_;
    OFX::DoubleParam* roiGrow_;
};

// Draws a square at "center"; a pen press near it starts a drag that moves the parameter.
class FixtureInteract : public OFX::OverlayInteract {
public:
    // The cast assumes the effect handed in is a FixtureEffect, as it is for this plug-in's own
    // overlay.
    FixtureInteract(OfxInteractHandle handle, OFX::ImageEffect* effect)
        : OverlayInteract(handle), owner_(static_cast<FixtureEffect*>(effect)),
          center_(effect->fetchDouble2DParam(kCenter))
    {
    }

    bool draw(const OFX::DrawArgs& args) override
    {
        double x = 0, y = 0;
        center_->getValueAtTime(args.time, x, y);
        // The half-size is 10 units times the pixel scale, so the square stays 20 screen pixels
        // wide at any zoom.
        const double hx = 10 * args.pixelScale.x, hy = 10 * args.pixelScale.y;
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        glBegin(GL_QUADS);
        glVertex2d(x - hx, y - hy);
        glVertex2d(x + hx, y - hy);
        glVertex2d(x + hx, y + hy);
        glVertex2d(x - hx, y + hy);
        glEnd();
        return true;
    }

    bool penDown(const OFX::PenArgs& args) override
    {
        double x = 0, y = 0;
        center_->getValueAtTime(args.time, x, y);
        // The pick area is twice the drawn half-size on each axis, so a press up to 20 screen
        // pixels from the center starts a drag.
        dragging_ = std::fabs(args.penPosition.x - x) <= 20 * args.pixelScale.x &&
                    std::fabs(args.penPosition.y - y) <= 20 * args.pixelScale.y;
        owner_->report(format("penDown %g %g at %g %g", args.penPosition.x, args.penPosition.y,
                              args.penViewportPosition.x, args.penViewportPosition.y) +
                       format(" pressure %g", args.penPressure));
        // Returning true claims the press only when it started a drag.
        return dragging_;
    }

    // Reports every key; kKeyThrowMemory and kKeyThrowSuite make the handler throw.
    bool keyDown(const OFX::KeyArgs& args) override
    {
        // The key symbol goes through the double formatter, so a symbol such as 0x6d is printed in
        // decimal as 109.
        owner_->report(format("keyDown %g ", args.keySymbol) + args.keyString);
        if (args.keySymbol == kKeyThrowMemory)
            throw std::bad_alloc();
        if (args.keySymbol == kKeyThrowSuite)
            throw OFX::Exception::Suite(kOfxStatErrFormat);
        return false;
    }

    // Moves "center" only between a captured pen press and its release, then asks for a redraw so
    // the square follows the pen.
    bool penMotion(const OFX::PenArgs& args) override
    {
        if (!dragging_)
            return false;
        center_->setValue(args.penPosition.x, args.penPosition.y);
        owner_->redrawOverlays();
        return true;
    }

    // Always ends the drag and reports whether a drag had been in progress.
    bool penUp(const OFX::PenArgs& args) override
    {
        const bool was = dragging_;
        dragging_ = false;
        return was;
    }

private:
    FixtureEffect* owner_;
    OFX::Double2DParam* center_;
    bool dragging_ = false;
};

// Ties the overlay descriptor to FixtureInteract, so each overlay the host creates gets an
// interact built on the effect instance.
class FixtureOverlayDescriptor
    : public OFX::DefaultEffectOverlayDescriptor<FixtureOverlayDescriptor, FixtureInteract> {};

// Two versions of one identifier: the unique ids differ ("...12" and "...20"), so each reaches
// its own factory.
template <int Version>
class FixtureFactory : public OFX::PluginFactoryHelper<FixtureFactory<Version>> {
public:
    // Version is a template argument so the two factories are distinct types, each with its own
    // static helper state.
    FixtureFactory(const std::string& id, unsigned int maj, unsigned int min)
        : OFX::PluginFactoryHelper<FixtureFactory<Version>>(id, maj, min)
    {
    }

    void describe(OFX::ImageEffectDescriptor& desc) override
    {
        const char* label = Version == 1 ? kLabel : kLabelV2;
        desc.setLabels(label, label, label);
        desc.setPluginGrouping(kGrouping);
        desc.addSupportedContext(OFX::eContextFilter);
        desc.addSupportedContext(OFX::eContextGeneral);
        desc.addSupportedBitDepth(OFX::eBitDepthUByte);
        desc.addSupportedBitDepth(OFX::eBitDepthUShort);
        desc.addSupportedBitDepth(OFX::eBitDepthFloat);
        // The first version declares fully safe rendering and the second declares unsafe, so the
        // host's threading of the two can be compared.
        if (Version == 1)
            desc.setRenderThreadSafety(OFX::eRenderFullySafe);
        else
            desc.setRenderThreadSafety(kOfxImageEffectRenderUnsafe);
        desc.setSingleInstance(false);
        desc.setHostFrameThreading(false);
        desc.setSupportsMultiResolution(true);
        desc.setSupportsTiles(true);
        desc.setTemporalClipAccess(false);
        desc.setFieldRenderTwiceAlways(false);
        desc.setSupportsMultipleClipPARs(false);
        desc.setSupportsMultipleClipDepths(false);
        desc.setOverlayInteractDescriptor(new FixtureOverlayDescriptor);
    }

    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override
    {
        // The same clips and parameters are defined in every context; the matte is an optional
        // alpha mask that render never reads.
        OFX::ClipDescriptor* source = desc.defineClip(kOfxImageEffectSimpleSourceClipName);
        source->addSupportedComponent(OFX::ePixelComponentRGBA);
        source->addSupportedComponent(OFX::ePixelComponentAlpha);
        source->setSupportsTiles(true);
        OFX::ClipDescriptor* output = desc.defineClip(kOfxImageEffectOutputClipName);
        output->addSupportedComponent(OFX::ePixelComponentRGBA);
        OFX::ClipDescriptor* matte = desc.defineClip(kMatte);
        matte->addSupportedComponent(OFX::ePixelComponentAlpha);
        matte->setOptional(true);
        matte->setIsMask(true);
        matte->setLabels("Matte", "Matte", "Matte input");

        // The page orders the controls; parameters that are not added to it, such as the two grow
        // values, appear only under their group.
        OFX::PageParamDescriptor* page = desc.definePageParam(kPage);
        desc.setPageParamOrder(*page);

        OFX::DoubleParamDescriptor* gain = desc.defineDoubleParam(kGain);
        gain->setLabels("Gain", "Gain", "Output gain");
        gain->setHint("Multiplies every sample");
        gain->setDefault(1.0);
        gain->setRange(0.0, 10.0);
        gain->setDisplayRange(0.0, 2.0);
        gain->setIncrement(0.01);
        gain->setDigits(3);
        gain->setAnimates(true);
        page->addChild(*gain);

        OFX::DoubleParamDescriptor* echo = desc.defineDoubleParam(kEcho);
        echo->setDefault(0.0);
        echo->setEnabled(false);
        page->addChild(*echo);

        OFX::Double2DParamDescriptor* center = desc.defineDouble2DParam(kCenter);
        center->setDoubleType(OFX::eDoubleTypeXYAbsolute);
        center->setDefault(960.0, 540.0);
        page->addChild(*center);

        OFX::IntParamDescriptor* steps = desc.defineIntParam(kSteps);
        steps->setDefault(3);
        steps->setRange(1, 16);
        steps->setDisplayRange(1, 8);
        page->addChild(*steps);

        OFX::BooleanParamDescriptor* invert = desc.defineBooleanParam(kInvert);
        invert->setDefault(false);
        invert->setAnimates(false);
        page->addChild(*invert);

        OFX::ChoiceParamDescriptor* fault = desc.defineChoiceParam(kFault);
        for (const char* option : {"none", "bad alloc", "suite format", "runtime error",
                                   "unknown property", "host inadequate", "type request",
                                   "int", "worker bad alloc", "wrong host type"})
            fault->appendOption(option);
        fault->setDefault(kNoFault);
        fault->setAnimates(false);
        page->addChild(*fault);
        // Moves the following children to the next column.
        page->addChild(OFX::PageParamDescriptor::gSkipColumn);

        // The RGB and RGBA descriptors are fetched back by name so that they can be added to the
        // page after the string parameter has been defined.
        desc.defineRGBParam(kTint)->setDefault(1.0, 0.5, 0.25);
        desc.defineRGBAParam(kTintA)->setDefault(0.1, 0.2, 0.3, 0.4);
        OFX::StringParamDescriptor* note = desc.defineStringParam(kNote);
        // The default contains percent signs, so tests can check that a string value is passed
        // through literally.
        note->setDefault("100% %s");
        note->setStringType(OFX::eStringTypeMultiLine);
        page->addChild(*desc.getParamDescriptor(kTint));
        page->addChild(*desc.getParamDescriptor(kTintA));
        page->addChild(*note);

        OFX::GroupParamDescriptor* group = desc.defineGroupParam(kGroup);
        group->setLabels("Advanced", "Advanced", "Advanced");
        // Both grow values default to 0, which keeps the default regions until a test sets them.
        for (const char* name : {kRodGrow, kRoiGrow}) {
            OFX::DoubleParamDescriptor* grow = desc.defineDoubleParam(name);
            grow->setDefault(0.0);
            grow->setParent(*group);
        }
    }

    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override
    {
        return new FixtureEffect(handle);  // owned by the support layer from here on
    }
};

}  // namespace

// The factories are function-local statics, so the pointers stored in ids stay valid for as long
// as the program runs. Both share one identifier and differ only in version, 1.2 and 2.0.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    static FixtureFactory<1> first(kIdentifier, 1, 2);
    static FixtureFactory<2> second(kIdentifier, 2, 0);
    ids.push_back(&first);
    ids.push_back(&second);
}

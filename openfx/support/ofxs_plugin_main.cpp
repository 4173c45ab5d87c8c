// The plug-in list, the exported entry points, load / unload, the host description and the
// action dispatcher that routes every host action to a factory or an instance.

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "ofxs_private.h"
#include "ofxsImageEffect.h"

namespace OFX {

namespace {

// The plug-in list, built once from Plugin::getPluginIDs. The OfxPlugin structs live until the
// binary is unloaded: hosts keep the pointers OfxGetPlugin returns.
struct PluginTable {
    // Factories in the order Plugin::getPluginIDs returned them, with null entries dropped. Each
    // one is pushed together with its OfxPlugin, so factories[n] and plugins[n] always describe
    // the same plug-in, and OfxGetPlugin(n) hands out that pair's struct.
    PluginFactoryArray factories;
    // Each OfxPlugin is held through a unique_ptr, so its address stays fixed when the vector
    // reallocates. That matters because hosts keep the pointers OfxGetPlugin returns.
    std::vector<std::unique_ptr<OfxPlugin>> plugins;
    // Routes the unique id that mainEntryStr receives to its factory. emplace never overwrites, so
    // the first factory registered under an id keeps it.
    std::map<std::string, PluginFactory *> byUID;
    // Set only after the loop has run, so every later caller of initialisedTable returns early
    // without calling getPluginIDs again.
    bool built = false;
};

// Held by initialisedTable for the whole build, including the getPluginIDs call, so two threads
// entering through different entry points cannot both fill the table.
std::mutex gTableLock;

// Returns a function-local static, which is constructed on the first call rather than at static
// initialisation. Its construction therefore does not depend on the order in which other files'
// globals are initialised.
PluginTable &pluginTable()
{
    static PluginTable table;
    return table;
}

// Has the plain C signature that OfxPlugin::setHost requires. Every plug-in in the table points at
// it, so the binary keeps one host pointer shared by all its plug-ins.
void setHostEntry(OfxHost *host)
{
    Private::setHost(host);
}

// Builds the table on first use; later calls return it as built.
PluginTable &initialisedTable()
{
    // The lock is taken even when the table is already built, so the built check and the filling
    // of the table are never seen half done.
    std::lock_guard<std::mutex> guard(gTableLock);
    PluginTable &table = pluginTable();
    if (table.built)
        return table;
    // A local array receives the factories; only its non-null entries are copied into the table
    // below.
    PluginFactoryArray factories;
    Plugin::getPluginIDs(factories);
    for (PluginFactory *factory : factories) {
        if (!factory)
            continue;  // a null factory would crash every later call
        // The fields filled here are the ones the host reads before it sends any action; mainEntry
        // comes from the factory, so host actions reach that factory's entry function.
        auto plugin = std::make_unique<OfxPlugin>();
        plugin->pluginApi = kOfxImageEffectPluginApi;
        plugin->apiVersion = kOfxImageEffectPluginApiVersion;
        plugin->pluginIdentifier = factory->getID().c_str();
        plugin->pluginVersionMajor = factory->getMajorVersion();
        plugin->pluginVersionMinor = factory->getMinorVersion();
        plugin->setHost = setHostEntry;
        plugin->mainEntry = factory->getMainEntry();
        table.factories.push_back(factory);
        table.plugins.push_back(std::move(plugin));
        // Two factories with one unique id would share an entry; the first keeps the routing.
        table.byUID.emplace(factory->getUID(), factory);
    }
    // From here on the table is never changed; it lives until the binary is unloaded.
    table.built = true;
    return table;
}

// Builds the table if no exported function has done so yet, then looks the unique id up. A null
// id, or an id that is not in the table, gives null, which mainEntryStr answers with
// kOfxStatErrUnknown.
PluginFactory *factoryForUID(const char *uid)
{
    if (!uid)
        return nullptr;
    PluginTable &table = initialisedTable();
    const auto found = table.byUID.find(uid);
    return found == table.byUID.end() ? nullptr : found->second;
}

////////////////////////////////////////////////////////////////////////////// descriptors

// Effect descriptors per unique id and context; describe stores under eContextNone. Region,
// frame and preference setters use them to check clip names.
std::mutex gRegistryLock;
// Outer key is the unique id, inner key the context. The registry owns every descriptor it holds.
// Entries for an id are dropped by forgetDescriptors when that plug-in is unloaded.
std::map<std::string, std::map<ContextEnum, std::unique_ptr<ImageEffectDescriptor>>> gRegistry;

// Indexing both map levels with operator[] creates them on the first describe for an id or
// context.
void registerDescriptor(const std::string &uid, ContextEnum context,
                        std::unique_ptr<ImageEffectDescriptor> desc)
{
    std::lock_guard<std::mutex> guard(gRegistryLock);
    gRegistry[uid][context] = std::move(desc);  // a repeated describe replaces (and frees) the old
}

// Returns a pointer into the registry, or null when no describe stored a descriptor for that id
// and context. A null result makes the region, frame and preference setters skip their clip-name
// checks.
const ImageEffectDescriptor *findDescriptor(const std::string &uid, ContextEnum context)
{
    std::lock_guard<std::mutex> guard(gRegistryLock);
    const auto byUID = gRegistry.find(uid);
    if (byUID == gRegistry.end())
        return nullptr;
    const auto byContext = byUID->second.find(context);
    return byContext == byUID->second.end() ? nullptr : byContext->second.get();
}

// Erasing the outer key drops the descriptors for every context of that id at once.
void forgetDescriptors(const std::string &uid)
{
    std::lock_guard<std::mutex> guard(gRegistryLock);
    gRegistry.erase(uid);
}

////////////////////////////////////////////////////////////////////////////// load / unload

int gLoadCount = 0;
// Null before the first load. It is filled by the first load that reaches it, kept across the last
// unload because clearSuites leaves it alone, and returned by getImageEffectHostDescription.
std::unique_ptr<ImageEffectHostDescription> gHostDescription;

// Resets every suite pointer, and only those. gHost stays as setHost left it, and the host
// description is kept.
void clearSuites()
{
    Private::gPropSuite = nullptr;
    Private::gEffectSuite = nullptr;
    Private::gParamSuite = nullptr;
    Private::gMemorySuite = nullptr;
    Private::gThreadSuite = nullptr;
    Private::gMessageSuiteV1 = nullptr;
    Private::gMessageSuiteV2 = nullptr;
    Private::gProgressSuiteV1 = nullptr;
    Private::gProgressSuiteV2 = nullptr;
    Private::gTimeLineSuite = nullptr;
    Private::gInteractSuite = nullptr;
}

// Fetches with optional set to false. A null answer becomes Exception::HostInadequate carrying the
// suite name, which mainEntryStr maps to kOfxStatErrMissingHostFeature.
template <class SUITE>
const SUITE *mandatorySuite(const char *name, int version)
{
    const void *suite = fetchSuite(name, version, false);
    if (!suite)
        throw Exception::HostInadequate(name);
    return static_cast<const SUITE *>(suite);
}

// A null answer is passed through; the caller decides what a missing suite means. loadAction
// records it in the supports flags of the host description.
template <class SUITE>
const SUITE *optionalSuite(const char *name, int version)
{
    return static_cast<const SUITE *>(fetchSuite(name, version, true));
}

// Any non-zero value reads as true. For example, 2 reads as true, and 0 or an absent property
// reads as false.
bool hostFlag(const PropertySet &host, const char *property)
{
    return host.propGetInt(property, false) != 0;
}

// Reads what the host says about itself. Only the host name is required: the framework tells
// hosts apart by it. Everything else a minimal host may not know reads as "not supported" (or
// "no page layout") instead of failing the whole load.
std::unique_ptr<ImageEffectHostDescription> readHostDescription(const PropertySet &host)
{
    auto d = std::make_unique<ImageEffectHostDescription>();
    // Both parts are read only when the property has at least one value; otherwise the defaults of
    // a new description stay in place.
    if (host.propGetDimension(kOfxPropAPIVersion, false) >= 1) {
        d->APIVersionMajor = host.propGetInt(kOfxPropAPIVersion, 0, false);
        d->APIVersionMinor = host.propGetInt(kOfxPropAPIVersion, 1, false);
    }
    if (d->APIVersionMajor == 0)
        d->APIVersionMajor = 1;  // hosts without the property implement 1.0
    // The only read here without the false argument, so a host lacking a name makes the whole load
    // fail.
    d->hostName = host.propGetString(kOfxPropName);
    d->hostLabel = host.propGetString(kOfxPropLabel, false);
    d->versionMajor = host.propGetInt(kOfxPropVersion, 0, false);
    d->versionMinor = host.propGetInt(kOfxPropVersion, 1, false);
    d->versionMicro = host.propGetInt(kOfxPropVersion, 2, false);
    d->versionLabel = host.propGetString(kOfxPropVersionLabel, false);
    d->hostIsBackground = hostFlag(host, kOfxImageEffectHostPropIsBackground);
    d->supportsOverlays = hostFlag(host, kOfxImageEffectPropSupportsOverlays);
    d->supportsMultiResolution = hostFlag(host, kOfxImageEffectPropSupportsMultiResolution);
    d->supportsTiles = hostFlag(host, kOfxImageEffectPropSupportsTiles);
    d->temporalClipAccess = hostFlag(host, kOfxImageEffectPropTemporalClipAccess);
    d->supportsMultipleClipDepths = hostFlag(host, kOfxImageEffectPropSupportsMultipleClipDepths);
    d->supportsMultipleClipPARs = hostFlag(host, kOfxImageEffectPropSupportsMultipleClipPARs);
    d->supportsSetableFrameRate = hostFlag(host, kOfxImageEffectPropSetableFrameRate);
    d->supportsSetableFielding = hostFlag(host, kOfxImageEffectPropSetableFielding);
    d->sequentialRender = host.propGetInt(kOfxImageEffectInstancePropSequentialRender, false);
    d->supportsStringAnimation = hostFlag(host, kOfxParamHostPropSupportsStringAnimation);
    d->supportsCustomInteract = hostFlag(host, kOfxParamHostPropSupportsCustomInteract);
    d->supportsChoiceAnimation = hostFlag(host, kOfxParamHostPropSupportsChoiceAnimation);
    d->supportsBooleanAnimation = hostFlag(host, kOfxParamHostPropSupportsBooleanAnimation);
    d->supportsCustomAnimation = hostFlag(host, kOfxParamHostPropSupportsCustomAnimation);
    d->osHandle = host.propGetPointer(kOfxPropHostOSHandle, false);
    d->supportsRenderQualityDraft = hostFlag(host, kOfxImageEffectPropRenderQualityDraft);
    // Gives -1 when the property has no values, so "no limit given" stays distinct from a host
    // that reports 0.
    d->maxParameters = host.propGetDimension(kOfxParamHostPropMaxParameters, false) > 0
                           ? host.propGetInt(kOfxParamHostPropMaxParameters, false)
                           : -1;
    d->maxPages = host.propGetInt(kOfxParamHostPropMaxPages, false);
    d->pageRowCount = host.propGetInt(kOfxParamHostPropPageRowColumnCount, 0, false);
    d->pageColumnCount = host.propGetInt(kOfxParamHostPropPageRowColumnCount, 1, false);

    // An absent origin reads as an empty string, matches none of the three constants, and falls
    // through to the host-name checks.
    const std::string origin = host.propGetString(kOfxImageEffectHostPropNativeOrigin, false);
    // True when tail is a suffix of s. For example, with s "abc" and tail "bc", compare(1, 2,
    // "bc") returns 0, so the result is true. A tail longer than s is false without calling
    // compare.
    const auto endsWith = [](const std::string &s, const std::string &tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    // A declared origin always wins. Only when it is absent or unrecognised do two hosts known by
    // name get a fixed origin; any other host keeps the description's default origin.
    if (origin == kOfxHostNativeOriginTopLeft)
        d->nativeOrigin = eNativeOriginTopLeft;
    else if (origin == kOfxHostNativeOriginCenter)
        d->nativeOrigin = eNativeOriginCenter;
    else if (origin == kOfxHostNativeOriginBottomLeft)
        d->nativeOrigin = eNativeOriginBottomLeft;
    else if (d->hostName == "com.eyeonline.Fusion" || endsWith(d->hostName, "Fusion"))
        d->nativeOrigin = eNativeOriginTopLeft;
    else if (d->hostName.compare(0, 14, "Autodesk Toxik") == 0 || endsWith(d->hostName, "Toxik"))
        d->nativeOrigin = eNativeOriginCenter;

    for (const std::string &s : host.propGetNString(kOfxImageEffectPropSupportedComponents, false))
        d->_supportedComponents.push_back(mapStrToPixelComponentEnum(s));
    // Each context is mapped inside its own try, so one unknown string skips only that entry; the
    // contexts before and after it are still recorded.
    for (const std::string &s : host.propGetNString(kOfxImageEffectPropSupportedContexts, false)) {
        try {
            d->_supportedContexts.push_back(mapToContextEnum(s));
        } catch (const std::invalid_argument &) {
            // A context newer than this layer: the host simply offers one more we do not use.
        }
    }
    for (const std::string &s : host.propGetNString(kOfxImageEffectPropSupportedPixelDepths, false))
        d->_supportedPixelDepths.push_back(mapStrToBitDepthEnum(s));
    return d;
}

// setHost must have run first; otherwise this throws kOfxStatErrBadHandle. gLoadCount counts loads
// across every plug-in in the binary, and only a load made while it is 0 fetches the suites.
void loadAction(PluginFactory &factory)
{
    if (!Private::gHost)
        throw Exception::Suite(kOfxStatErrBadHandle);
    if (gLoadCount == 0) {
        try {
            // Suites are fetched from the most basic one down. The first mandatory suite that is
            // missing throws, which sends control to the catch below.
            Private::gPropSuite = mandatorySuite<OfxPropertySuiteV1>(kOfxPropertySuite, 1);
            Private::gEffectSuite = mandatorySuite<OfxImageEffectSuiteV1>(kOfxImageEffectSuite, 1);
            Private::gParamSuite = mandatorySuite<OfxParameterSuiteV1>(kOfxParameterSuite, 1);
            Private::gMemorySuite = mandatorySuite<OfxMemorySuiteV1>(kOfxMemorySuite, 1);
            Private::gThreadSuite =
                mandatorySuite<OfxMultiThreadSuiteV1>(kOfxMultiThreadSuite, 1);
            Private::gMessageSuiteV1 = mandatorySuite<OfxMessageSuiteV1>(kOfxMessageSuite, 1);
            Private::gMessageSuiteV2 = optionalSuite<OfxMessageSuiteV2>(kOfxMessageSuite, 2);
            Private::gProgressSuiteV1 = optionalSuite<OfxProgressSuiteV1>(kOfxProgressSuite, 1);
            Private::gProgressSuiteV2 = optionalSuite<OfxProgressSuiteV2>(kOfxProgressSuite, 2);
            Private::gTimeLineSuite = optionalSuite<OfxTimeLineSuiteV1>(kOfxTimeLineSuite, 1);

            // Filled once per process: a later load keeps the first description.
            if (!gHostDescription)
                gHostDescription = readHostDescription(PropertySet(Private::gHost->host));
            // These three flags are set again on every first load, even when the description
            // itself is kept, because the suites were just fetched afresh.
            gHostDescription->supportsMessageSuiteV2 = Private::gMessageSuiteV2 != nullptr;
            gHostDescription->supportsProgressSuite =
                Private::gProgressSuiteV1 != nullptr || Private::gProgressSuiteV2 != nullptr;
            gHostDescription->supportsTimeLineSuite = Private::gTimeLineSuite != nullptr;
            // The interact suite is required only when the host says it shows overlays or custom
            // interacts. Otherwise gInteractSuite stays null and the load does not fail over it.
            if (gHostDescription->supportsOverlays || gHostDescription->supportsCustomInteract)
                Private::gInteractSuite =
                    mandatorySuite<OfxInteractSuiteV1>(kOfxInteractSuite, 1);
        } catch (...) {
            // A failed load leaves nothing half set up: the next load starts afresh.
            clearSuites();
            // Rethrown so that mainEntryStr turns the failure into a status. gLoadCount is not
            // raised, so the next load again starts from the first-load path.
            throw;
        }
    }
    // Runs after the suites are set, so the factory's load can use them. If it throws, the count
    // stays unchanged; the suites remain set, and the next load made at count 0 fetches them
    // again.
    factory.load();
    ++gLoadCount;
}

void unloadAction(PluginFactory &factory)
{
    // The factory's unload and the forgetting of its descriptors run even for an unload with no
    // matching load; only the counter is guarded.
    factory.unload();
    forgetDescriptors(factory.getUID());
    if (gLoadCount == 0)
        return;  // an unload without a load: nothing to undo
    // Only the last unload clears the suites. For example, two loads followed by two unloads take
    // the count from 2 to 1, which keeps the suites, and then from 1 to 0, which clears them.
    if (--gLoadCount == 0)
        clearSuites();
}

////////////////////////////////////////////////////////////////////////////// action helpers

void requireArgs(const void *a, const void *b = reinterpret_cast<const void *>(1),
                 const void *c = reinterpret_cast<const void *>(1))
{
    // The defaults are a non-null pointer value, so the slots a caller leaves out always pass. Any
    // null argument it does pass gives kOfxStatErrBadHandle.
    if (!a || !b || !c)
        throw Exception::Suite(kOfxStatErrBadHandle);
}

// Removes const so that the host's handle can go back to the suites, which take a non-const
// handle.
OfxImageEffectHandle effectHandle(const void *handle)
{
    return static_cast<OfxImageEffectHandle>(const_cast<void *>(handle));
}

// Reads kOfxPropInstanceData from the effect's property set. It gives null when nothing was stored
// there, and throws when the suite call itself fails.
ImageEffect *findInstance(OfxImageEffectHandle handle)
{
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(Private::effectSuite().getPropertySet(handle, &props));
    return static_cast<ImageEffect *>(
        PropertySet(props).propGetPointer(kOfxPropInstanceData, false));
}

// Turns a missing instance into kOfxStatErrBadHandle for the actions that must have one.
ImageEffect &requireInstance(OfxImageEffectHandle handle)
{
    ImageEffect *instance = findInstance(handle);
    if (!instance)
        throw Exception::Suite(kOfxStatErrBadHandle);  // never created, or already destroyed
    return *instance;
}

// Index 0 is the x scale and index 1 the y scale.
OfxPointD readScale(const PropertySet &args)
{
    return {args.propGetDouble(kOfxImageEffectPropRenderScale, 0),
            args.propGetDouble(kOfxImageEffectPropRenderScale, 1)};
}

// Read in the order x1, y1, x2, y2, the same order as the OfxRectI initialiser.
OfxRectI readWindow(const PropertySet &args)
{
    return {args.propGetInt(kOfxImageEffectPropRenderWindow, 0),
            args.propGetInt(kOfxImageEffectPropRenderWindow, 1),
            args.propGetInt(kOfxImageEffectPropRenderWindow, 2),
            args.propGetInt(kOfxImageEffectPropRenderWindow, 3)};
}

// Writes each clip's region straight into outArgs under that clip's own argument name. done_
// records whether anything was written, which decides between kOfxStatOK and kOfxStatReplyDefault.
class RegionOfInterestWriter : public RegionOfInterestSetter {
public:
    // desc may be null when no descriptor was stored for the instance's context; clip names are
    // then not checked.
    RegionOfInterestWriter(OfxPropertySetHandle outArgs, const ImageEffectDescriptor *desc)
        : outArgs_(outArgs), desc_(desc)
    {
    }
    void setRegionOfInterest(const Clip &clip, const OfxRectD &roi) override
    {
        // A clip this context never defined has no RoI argument to write.
        if (desc_ && !desc_->isClipDefined(clip.name()))
            throw Exception::PropertyUnknownToHost(clip.name().c_str());
        const double values[4] = {roi.x1, roi.y1, roi.x2, roi.y2};
        // clipPropName interns the per-clip name, so the string outlives this call in case the
        // host keeps the pointer.
        outArgs_.propSetDoubleN(Private::clipPropName(kOfxImageClipPropRoI, clip.name()), values,
                                4);
        done_ = true;
    }
    bool done() const { return done_; }

private:
    PropertySet outArgs_;
    const ImageEffectDescriptor *desc_;
    bool done_ = false;
};

// Collects frame ranges per clip during getFramesNeeded and writes them only afterwards. Several
// calls for one clip append; for example, the ranges [0,2] and [5,5] become the values {0, 2, 5,
// 5}.
class FramesNeededCollector : public FramesNeededSetter {
public:
    explicit FramesNeededCollector(const ImageEffectDescriptor *desc) : desc_(desc) {}
    void setFramesNeeded(const Clip &clip, const OfxRangeD &range) override
    {
        if (desc_ && !desc_->isClipDefined(clip.name()))
            throw Exception::PropertyUnknownToHost(clip.name().c_str());
        ranges_[clip.name()].push_back(range);
    }
    // Writes the collected ranges as (min, max) pairs; true if any input clip got some.
    bool write(PropertySet &outArgs) const
    {
        bool wrote = false;
        for (const auto &entry : ranges_) {
            // The output clip's ranges are collected but never written, so they do not count
            // toward the returned flag.
            if (entry.first == kOfxImageEffectOutputClipName)
                continue;
            std::vector<double> values;
            for (const OfxRangeD &r : entry.second) {
                values.push_back(r.min);
                values.push_back(r.max);
            }
            outArgs.propSetDoubleN(Private::clipPropName(kOfxImageClipPropFrameRange, entry.first),
                                   values.data(), static_cast<int>(values.size()));
            wrote = true;
        }
        return wrote;
    }

private:
    const ImageEffectDescriptor *desc_;
    std::map<std::string, std::vector<OfxRangeD>> ranges_;
};

// Compares the action string against each known action in turn. Load and unload need no handle,
// and the two describe actions store a descriptor. Every other known action needs an instance
// found through the handle. Unknown actions fall through to kOfxStatReplyDefault.
OfxStatus dispatch(PluginFactory &factory, const std::string &action, const void *handle,
                   OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs)
{
    const PropertySet in(inArgs);
    PropertySet out(outArgs);
    // Converted once up front; load and unload never use it.
    const OfxImageEffectHandle effect = effectHandle(handle);

    if (action == kOfxActionLoad) {
        loadAction(factory);
        return kOfxStatOK;
    }
    if (action == kOfxActionUnload) {
        unloadAction(factory);
        return kOfxStatOK;
    }
    if (action == kOfxActionDescribe) {
        requireArgs(handle);
        // The descriptor is stored only after describe returns. If describe throws, the unique_ptr
        // frees it and the registry keeps its previous entry.
        auto desc = std::make_unique<ImageEffectDescriptor>(effect);
        factory.describe(*desc);
        registerDescriptor(factory.getUID(), eContextNone, std::move(desc));
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionDescribeInContext) {
        requireArgs(handle, inArgs);
        auto desc = std::make_unique<ImageEffectDescriptor>(effect);
        // An unknown context string makes mapToContextEnum throw std::invalid_argument, which
        // mainEntryStr catches as std::exception and answers with kOfxStatFailed.
        const ContextEnum context = mapToContextEnum(in.propGetString(kOfxImageEffectPropContext));
        factory.describeInContext(*desc, context);
        registerDescriptor(factory.getUID(), context, std::move(desc));
        return kOfxStatOK;
    }
    if (action == kOfxActionCreateInstance) {
        requireArgs(handle);
        OfxPropertySetHandle props = nullptr;
        throwSuiteStatusException(Private::effectSuite().getPropertySet(effect, &props));
        // The context comes from the new instance's own property set, not from inArgs.
        const ContextEnum context =
            mapToContextEnum(PropertySet(props).propGetString(kOfxImageEffectPropContext));
        // The ImageEffect constructor stores the instance in the handle's instance data.
        if (!factory.createInstance(effect, context))
            return kOfxStatFailed;
        return kOfxStatOK;
    }
    if (action == kOfxActionDestroyInstance) {
        requireArgs(handle);
        // Deleted through its ImageEffect part (virtual destructor). No instance: nothing to do.
        delete findInstance(effect);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionRender) {
        requireArgs(handle, inArgs);
        ImageEffect &instance = requireInstance(effect);
        RenderArguments args{};
        // Time, window and field must be present, since these reads pass no false argument. The
        // status flags read as false when the host omits them.
        args.time = in.propGetDouble(kOfxPropTime);
        args.renderScale = readScale(in);
        args.renderWindow = readWindow(in);
        args.fieldToRender = mapStrToFieldEnum(in.propGetString(kOfxImageEffectPropFieldToRender));
        args.sequentialRenderStatus =
            in.propGetInt(kOfxImageEffectPropSequentialRenderStatus, false) != 0;
        args.interactiveRenderStatus =
            in.propGetInt(kOfxImageEffectPropInteractiveRenderStatus, false) != 0;
        args.renderQualityDraft = in.propGetInt(kOfxImageEffectPropRenderQualityDraft, false) != 0;
        instance.render(args);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionBeginSequenceRender) {
        requireArgs(handle, inArgs);
        ImageEffect &instance = requireInstance(effect);
        BeginSequenceRenderArguments args{};
        args.frameRange = {in.propGetDouble(kOfxImageEffectPropFrameRange, 0),
                           in.propGetDouble(kOfxImageEffectPropFrameRange, 1)};
        args.frameStep = in.propGetDouble(kOfxImageEffectPropFrameStep);
        args.isInteractive = in.propGetInt(kOfxPropIsInteractive) != 0;
        args.renderScale = readScale(in);
        args.sequentialRenderStatus =
            in.propGetInt(kOfxImageEffectPropSequentialRenderStatus, false) != 0;
        args.interactiveRenderStatus =
            in.propGetInt(kOfxImageEffectPropInteractiveRenderStatus, false) != 0;
        instance.beginSequenceRender(args);
        // Answered with "default" even after the instance has handled the call.
        return kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionEndSequenceRender) {
        requireArgs(handle, inArgs);
        ImageEffect &instance = requireInstance(effect);
        EndSequenceRenderArguments args{};
        args.isInteractive = in.propGetInt(kOfxPropIsInteractive) != 0;
        args.renderScale = readScale(in);
        args.sequentialRenderStatus =
            in.propGetInt(kOfxImageEffectPropSequentialRenderStatus, false) != 0;
        args.interactiveRenderStatus =
            in.propGetInt(kOfxImageEffectPropInteractiveRenderStatus, false) != 0;
        instance.endSequenceRender(args);
        return kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionIsIdentity) {
        requireArgs(handle, inArgs, outArgs);
        ImageEffect &instance = requireInstance(effect);
        IsIdentityArguments args{};
        args.time = in.propGetDouble(kOfxPropTime);
        args.renderScale = readScale(in);
        args.renderWindow = readWindow(in);
        args.fieldToRender = mapStrToFieldEnum(in.propGetString(kOfxImageEffectPropFieldToRender));
        // The identity time starts as the render time, so an instance that names a clip without
        // changing the time reports the same frame. A true result with no clip is treated as "not
        // identity".
        Clip *clip = nullptr;
        double time = args.time;
        if (instance.isIdentity(args, clip, time) && clip) {
            out.propSetString(kOfxPropName, clip->name());
            out.propSetDouble(kOfxPropTime, time);
            return kOfxStatOK;
        }
        return kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetRegionOfDefinition) {
        requireArgs(handle, inArgs, outArgs);
        ImageEffect &instance = requireInstance(effect);
        const RegionOfDefinitionArguments args{in.propGetDouble(kOfxPropTime), readScale(in)};
        // Zeroed, and written to outArgs only when the instance returns true.
        OfxRectD rod{0, 0, 0, 0};
        if (!instance.getRegionOfDefinition(args, rod))
            return kOfxStatReplyDefault;
        const double values[4] = {rod.x1, rod.y1, rod.x2, rod.y2};
        out.propSetDoubleN(kOfxImageEffectPropRegionOfDefinition, values, 4);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionGetRegionsOfInterest) {
        requireArgs(handle, inArgs, outArgs);
        ImageEffect &instance = requireInstance(effect);
        RegionsOfInterestArguments args{};
        args.time = in.propGetDouble(kOfxPropTime);
        args.renderScale = readScale(in);
        args.regionOfInterest = {in.propGetDouble(kOfxImageEffectPropRegionOfInterest, 0),
                                 in.propGetDouble(kOfxImageEffectPropRegionOfInterest, 1),
                                 in.propGetDouble(kOfxImageEffectPropRegionOfInterest, 2),
                                 in.propGetDouble(kOfxImageEffectPropRegionOfInterest, 3)};
        // The descriptor is looked up for the instance's context; it is null if describeInContext
        // never stored one for that context.
        RegionOfInterestWriter setter(outArgs,
                                      findDescriptor(factory.getUID(), instance.getContext()));
        instance.getRegionsOfInterest(args, setter);
        // An instance that sets no region leaves the host's own regions in place.
        return setter.done() ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetFramesNeeded) {
        requireArgs(handle, inArgs, outArgs);
        ImageEffect &instance = requireInstance(effect);
        const FramesNeededArguments args{in.propGetDouble(kOfxPropTime)};
        FramesNeededCollector setter(findDescriptor(factory.getUID(), instance.getContext()));
        instance.getFramesNeeded(args, setter);
        // kOfxStatOK only when at least one input clip received a range.
        return setter.write(out) ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetClipPreferences) {
        requireArgs(handle, outArgs);
        ImageEffect &instance = requireInstance(effect);
        ClipPreferencesSetter setter(outArgs,
                                     findDescriptor(factory.getUID(), instance.getContext()));
        instance.getClipPreferences(setter);
        // The status follows setter.didSomething(): kOfxStatOK when it is true, "default"
        // otherwise.
        return setter.didSomething() ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetTimeDomain) {
        requireArgs(handle, outArgs);
        ImageEffect &instance = requireInstance(effect);
        OfxRangeD range{0, 0};
        // The range is written only when the instance supplies one; otherwise the host keeps its
        // own time domain.
        if (!instance.getTimeDomain(range))
            return kOfxStatReplyDefault;
        const double values[2] = {range.min, range.max};
        out.propSetDoubleN(kOfxImageEffectPropFrameRange, values, 2);
        return kOfxStatOK;
    }
    // The remaining actions answer "default" even when handled, as hosts expect of them.
    if (action == kOfxActionPurgeCaches) {
        requireArgs(handle);
        requireInstance(effect).purgeCaches();
        return kOfxStatReplyDefault;
    }
    if (action == kOfxActionSyncPrivateData) {
        requireArgs(handle);
        requireInstance(effect).syncPrivateData();
        return kOfxStatReplyDefault;
    }
    // Both actions read the reason the same way; only the instance method called differs.
    if (action == kOfxActionBeginInstanceChanged || action == kOfxActionEndInstanceChanged) {
        requireArgs(handle, inArgs);
        ImageEffect &instance = requireInstance(effect);
        const InstanceChangeReason reason =
            mapToInstanceChangedReason(in.propGetString(kOfxPropChangeReason));
        if (action == kOfxActionBeginInstanceChanged)
            instance.beginChanged(reason);
        else
            instance.endChanged(reason);
        return kOfxStatReplyDefault;
    }
    if (action == kOfxActionInstanceChanged) {
        requireArgs(handle, inArgs);
        ImageEffect &instance = requireInstance(effect);
        InstanceChangedArgs args{};
        args.reason = mapToInstanceChangedReason(in.propGetString(kOfxPropChangeReason));
        args.time = in.propGetDouble(kOfxPropTime);
        args.renderScale = readScale(in);
        const std::string type = in.propGetString(kOfxPropType);
        const std::string name = in.propGetString(kOfxPropName);
        // A change of any other type is ignored and still answered with "default".
        if (type == kOfxTypeParameter)
            instance.changedParam(args, name);
        else if (type == kOfxTypeClip)
            instance.changedClip(args, name);
        return kOfxStatReplyDefault;
    }
    if (action == kOfxActionBeginInstanceEdit) {
        requireArgs(handle);
        requireInstance(effect).beginEdit();
        return kOfxStatReplyDefault;
    }
    if (action == kOfxActionEndInstanceEdit) {
        requireArgs(handle);
        requireInstance(effect).endEdit();
        return kOfxStatReplyDefault;
    }
    // An action this dispatcher does not know is answered with "default", which leaves it to the
    // host.
    return kOfxStatReplyDefault;
}

// A property the host does not know ends the action with kOfxStatErrMissingHostFeature; a host
// shows only that status, if anything, so the user is first told which property it was, as an
// error message against the action's effect. Load and unload have no effect handle (and a failed
// load has given the suites back): nothing is posted for them. Never throws: the action's own
// reply must reach the host.
void tellMissingProperty(const PluginFactory *factory, const char *action, const void *handle,
                         const char *property) noexcept
{
    // Returns without posting when there is no message suite, when action is null, or when the
    // action is load or unload.
    if (!Private::gMessageSuiteV1 || !action || std::strcmp(action, kOfxActionLoad) == 0 ||
        std::strcmp(action, kOfxActionUnload) == 0)
        return;
    try {
        // The plug-in id is prefixed only when the factory is known; for example, an id "x" gives
        // a message starting "x: the host does not provide".
        const std::string plugin = factory ? factory->getID() + ": " : std::string();
        Private::postMessage(const_cast<void *>(handle), kOfxMessageError, std::string(),
                             plugin + "the host does not provide \"" + property +
                                 "\", which \"" + action + "\" needs");
    } catch (...) {
        // Telling the user is a courtesy; the action fails with its status regardless.
    }
}

}  // namespace

namespace Private {

// Called by the host through setHostEntry before any load. Its value is what loadAction checks and
// what fetchSuite calls through.
void setHost(OfxHost *host)
{
    gHost = host;
}

// A null or unknown uid gives kOfxStatErrUnknown, and a null action gives kOfxStatReplyDefault.
// Everything else goes to dispatch, with each exception type mapped to a status below.
OfxStatus mainEntryStr(const char *action, const void *handle, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs, const char *uid)
{
    // Nothing may leave this function as an exception: the caller is the host's C code.
    PluginFactory *factory = nullptr;
    try {
        // Assigned before dispatch runs, so the PropertyUnknownToHost handler can name the
        // plug-in.
        factory = factoryForUID(uid);
        if (!factory)
            return kOfxStatErrUnknown;
        if (!action)
            return kOfxStatReplyDefault;
        return dispatch(*factory, action, handle, inArgs, outArgs);
    } catch (const Exception::Suite &e) {
        // A "success" carried by an exception is still a failure of the action.
        return e.status() == kOfxStatOK ? kOfxStatFailed : e.status();
    } catch (const Exception::HostInadequate &) {
        return kOfxStatErrMissingHostFeature;
    } catch (const Exception::PropertyUnknownToHost &e) {
        // The message is posted first, and the action's own status is returned afterwards.
        tellMissingProperty(factory, action, handle, e.what());
        return kOfxStatErrMissingHostFeature;
    } catch (const std::bad_alloc &) {
        return kOfxStatErrMemory;
    } catch (const std::exception &) {
        return kOfxStatFailed;
    } catch (...) {
        return kOfxStatFailed;
    }
}

}  // namespace Private

// Null before the first load; after that, the description read by that load.
ImageEffectHostDescription *getImageEffectHostDescription()
{
    return gHostDescription.get();
}

const void *fetchSuite(const char *suiteName, int suiteVersion, bool optional)
{
    // Gives null when no host is set or the host has no fetchSuite function. Otherwise it returns
    // the host's answer, which mandatorySuite turns into an exception when it is null.
    if (!Private::gHost || !Private::gHost->fetchSuite)
        return nullptr;
    return Private::gHost->fetchSuite(Private::gHost->host, suiteName, suiteVersion);
}

}  // namespace OFX

// The two symbols every OpenFX binary exports. Everything else in the binary is hidden.
extern "C" {

// The first call may build the table. If building throws, the answer is 0, so the host sees no
// plug-ins.
__attribute__((visibility("default"))) int OfxGetNumberOfPlugins(void)
{
    try {
        return static_cast<int>(OFX::initialisedTable().plugins.size());
    } catch (...) {
        return 0;  // a plug-in list that cannot be built offers nothing
    }
}

__attribute__((visibility("default"))) OfxPlugin *OfxGetPlugin(int nth)
{
    try {
        OFX::PluginTable &table = OFX::initialisedTable();
        // For example, with two plug-ins, nth 0 and 1 return structs, while nth 2 or -1 gives
        // null.
        if (nth < 0 || static_cast<std::size_t>(nth) >= table.plugins.size())
            return nullptr;
        return table.plugins[static_cast<std::size_t>(nth)].get();
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"

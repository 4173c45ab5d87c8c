// The test host against the C fixture plug-in and against its own suites: loading, folder
// scans, describe data, parameters and instance-changed, host profiles, the property and
// multithread suites.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/testhost/plugin_scan.h"
#include "host/testhost/test_host.h"
#include "ofxImageEffect.h"
#include "ofxMultiThread.h"
#include "ofxProperty.h"

namespace fs = std::filesystem;
using namespace testhost;

namespace {

// Identifier the fixture plug-in reports for itself; every test that loads the fixture compares
// its first plug-in against this string.
const char* const kFixtureId = "org.quorvane.tests.FixtureC";

// Returns an empty scratch folder whose name joins the test's name with the process id, so that
// test processes running side by side never share a folder.
fs::path scratch_dir(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() /
                         ("qv_testhost_" + name + "_" + std::to_string(::getpid()));
    // Clears whatever an earlier run with the same name and process id left behind;
    // create_directories alone would keep those files.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Lays the fixture binary out as bundle <dir>/<name>.ofx.bundle.
void make_bundle(const fs::path& dir, const std::string& name)
{
    // The binary goes in the Contents/Linux-x86-64 folder of <name>.ofx.bundle and is named
    // <name>.ofx, so the copy has the layout of a real bundle and the scanner and loader can find
    // it.
    const fs::path arch = dir / (name + ".ofx.bundle") / "Contents" / "Linux-x86-64";
    fs::create_directories(arch);
    fs::copy_file(QV_FIXTURE_BINARY, arch / (name + ".ofx"), fs::copy_options::overwrite_existing);
}

}  // namespace

// Loads the fixture once by its bundle folder and once by the binary inside it. Both paths must
// give the same single plug-in and report the same bundle folder.
TEST(TestHostLoading, LoadsTheFixtureFromItsBundleAndFromItsBinary)
{
    TestHost host;
    for (const std::string& path : {std::string(QV_FIXTURE_BUNDLE_DIR), std::string(QV_FIXTURE_BINARY)}) {
        SCOPED_TRACE(path);
        auto binary = host.load(path);
        ASSERT_EQ(binary->plugin_count(), 1);
        Plugin& plugin = binary->plugin(0);
        EXPECT_EQ(plugin.identifier(), kFixtureId);
        EXPECT_EQ(plugin.version_major(), 1u);
        EXPECT_EQ(plugin.version_minor(), 0u);
        // Even when the binary itself is loaded, bundle_path is expected to name the enclosing
        // bundle folder.
        EXPECT_EQ(binary->bundle_path(), fs::path(QV_FIXTURE_BUNDLE_DIR).string());
        EXPECT_EQ(plugin.description().label, "Fixture C");
    }
    // Neither load may leave a diagnostic on the host.
    EXPECT_TRUE(host.diagnostics().empty());
}

// Each bad path must make load throw HostError, and the message must contain that case's phrase. A
// load that returns counts as a failure.
TEST(TestHostLoading, BadInputsGiveClearErrors)
{
    const fs::path dir = scratch_dir("bad");
    fs::create_directories(dir / "plain_folder");
    std::ofstream(dir / "text.ofx") << "not a shared object\n";
    // A real shared object without the OpenFX entry points.
    const fs::path zlib = "/usr/lib/x86_64-linux-gnu/libz.so.1";
    // The zlib case depends on the system library being present, so the case is skipped rather
    // than failed when it is absent.
    const bool have_zlib = fs::exists(zlib);
    if (have_zlib)
        fs::copy_file(zlib, dir / "zlib.ofx");

    const struct {
        fs::path path;
        const char* message;
    } cases[] = {
        {dir / "missing.ofx", "no such file"},
        {dir / "plain_folder", "not a plug-in bundle"},
        {dir / "text.ofx", "cannot load"},
        {dir / "zlib.ofx", "OfxGetPlugin missing"},
    };
    TestHost host;
    for (const auto& c : cases) {
        // Skips only the zlib row when the library could not be copied. The other three rows
        // always run.
        if (!have_zlib && c.path.filename() == "zlib.ofx")
            continue;
        SCOPED_TRACE(c.path.string());
        try {
            host.load(c.path.string());
            // Reached only when load returned instead of throwing.
            ADD_FAILURE() << "loaded";
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    fs::remove_all(dir);
}

// Builds a tree with a nested bundle, a top-level bundle, a bundle under an @-named folder, an
// @-named bundle and a bundle with no binary. Only Top and Deep may be found, with Top listed
// first.
TEST(TestHostLoading, FolderScanRecursesAndSkipsAtNames)
{
    const fs::path dir = scratch_dir("scan");
    make_bundle(dir / "a" / "b", "Deep");
    make_bundle(dir, "Top");
    make_bundle(dir / "@disabled", "Hidden");
    make_bundle(dir, "@Skipped");
    fs::create_directories(dir / "Empty.ofx.bundle" / "Contents");

    const std::vector<std::string> found = find_plugin_binaries(dir.string());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(fs::path(found[0]).filename(), "Top.ofx");
    EXPECT_EQ(fs::path(found[1]).filename(), "Deep.ofx");

    // Links back up the tree, two per folder (a walk by path would take 2^depth turns), and a
    // second link to a bundle: every folder is entered once, every bundle found once.
    fs::create_directory_symlink(dir, dir / "a" / "up1");
    // The second link from the same folder doubles the paths through it. Each extra pair doubles
    // them again, which is what makes a walk by path blow up.
    fs::create_directory_symlink(dir, dir / "a" / "up2");
    fs::create_directory_symlink(dir / "a", dir / "a" / "b" / "loop1");
    fs::create_directory_symlink(dir / "a", dir / "a" / "b" / "loop2");
    // A second name for the Top bundle, which the scan must not report again.
    fs::create_directory_symlink(dir / "Top.ofx.bundle", dir / "a" / "Again.ofx.bundle");
    // With the loops and the duplicate link in place, the result must equal the first scan, in the
    // same order.
    EXPECT_EQ(find_plugin_binaries(dir.string()), found);

    // A copied bundle loads like the original.
    TestHost host;
    auto binary = host.load((dir / "Top.ofx.bundle").string());
    EXPECT_EQ(binary->plugin(0).identifier(), kFixtureId);
    // Releases the loaded binary before its folder is deleted under it.
    binary.reset();
    fs::remove_all(dir);
}

// Checks the describe data the fixture gives in the host's default profile: identity, contexts,
// bit depths, threading and tile flags, the general context's clips, and the default, range and
// page data of each parameter.
TEST(TestHostDescribe, ReportsIdentityFlagsClipsAndEveryParameter)
{
    TestHost host;
    auto binary = host.load(QV_FIXTURE_BUNDLE_DIR);
    Plugin& plugin = binary->plugin(0);
    const EffectDescription& d = plugin.description();
    EXPECT_EQ(d.grouping, "Quorvane/Tests");
    EXPECT_EQ(d.description, "Gain and add, on the C API");
    EXPECT_EQ(d.contexts, (std::vector<std::string>{kOfxImageEffectContextFilter,
                                                    kOfxImageEffectContextGeneral}));
    EXPECT_EQ(d.depths, (std::vector<std::string>{kOfxBitDepthByte, kOfxBitDepthShort,
                                                  kOfxBitDepthFloat}));
    EXPECT_EQ(d.render_thread_safety, kOfxImageEffectRenderFullySafe);
    EXPECT_FALSE(d.host_frame_threading);
    EXPECT_TRUE(d.supports_tiles);
    EXPECT_TRUE(d.has_overlay);
    // The default profile offers both of the fixture's contexts, so none are filtered out.
    EXPECT_EQ(plugin.usable_contexts(), d.contexts);

    // The general context declares three clips in a fixed order: Source, then the optional
    // RGBA-only Extra, then Output.
    const ContextDescription& c = plugin.describe_in_context(kOfxImageEffectContextGeneral);
    ASSERT_EQ(c.clips.size(), 3u);
    EXPECT_EQ(c.clips[0].name, "Source");
    EXPECT_FALSE(c.clips[0].optional);
    EXPECT_EQ(c.clips[1].name, "Extra");
    EXPECT_TRUE(c.clips[1].optional);
    EXPECT_EQ(c.clips[1].components, std::vector<std::string>{kOfxImageComponentRGBA});
    EXPECT_EQ(c.clips[2].name, "Output");
    EXPECT_EQ(c.page_order, std::vector<std::string>{"Main"});

    const ParamDescription* gain = c.param("gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->type, kOfxParamTypeDouble);
    EXPECT_EQ(gain->label, "Gain");
    EXPECT_EQ(gain->hint, "Multiplies the source colour");
    EXPECT_EQ(gain->default_numbers, std::vector<double>{1.0});
    EXPECT_EQ(gain->min, std::vector<double>{0.0});
    EXPECT_EQ(gain->max, std::vector<double>{100.0});
    EXPECT_EQ(gain->display_min, std::vector<double>{0.0});
    EXPECT_EQ(gain->display_max, std::vector<double>{4.0});
    EXPECT_DOUBLE_EQ(gain->increment, 0.1);
    EXPECT_EQ(gain->digits, 3);
    EXPECT_TRUE(gain->animates);
    EXPECT_TRUE(gain->enabled);
    EXPECT_EQ(gain->pages, std::vector<std::string>{"Main"});

    // One row per remaining parameter. Defaults are held as numbers, so a boolean or choice
    // default shows as 0 or 1, and string, group and page parameters carry no numbers at all.
    const struct {
        const char* name;
        const char* type;
        std::vector<double> defaults;
        bool animates;
    } rows[] = {
        {"offset", kOfxParamTypeDouble2D, {50.0, 40.0}, true},
        {"tint", kOfxParamTypeRGB, {1.0, 0.5, 0.25}, true},
        {"colour", kOfxParamTypeRGBA, {1.0, 1.0, 1.0, 1.0}, true},
        {"invert", kOfxParamTypeBoolean, {0.0}, false},
        {"count", kOfxParamTypeInteger, {3.0}, true},
        {"mode", kOfxParamTypeChoice, {1.0}, false},
        {"label", kOfxParamTypeString, {}, false},
        {"reach", kOfxParamTypeInteger, {0.0}, true},
        {"ask reach", kOfxParamTypeBoolean, {0.0}, false},
        {"advanced", kOfxParamTypeGroup, {}, false},
        {"misbehave", kOfxParamTypeChoice, {0.0}, false},
        {"Main", kOfxParamTypePage, {}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const ParamDescription* p = c.param(r.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, r.type);
        EXPECT_EQ(p->default_numbers, r.defaults);
        EXPECT_EQ(p->animates, r.animates);
    }
    // The integer's display maximum is 5, below the hard maximum that the clamping test reaches.
    EXPECT_EQ(c.param("count")->display_max, std::vector<double>{5.0});
    EXPECT_EQ(c.param("mode")->options, (std::vector<std::string>{"First", "Second", "Third"}));
    EXPECT_EQ(c.param("label")->default_text, "fixture");
    EXPECT_EQ(c.param("misbehave")->parent, "advanced");
    EXPECT_EQ(c.param("offset")->double_type, kOfxParamDoubleTypeXYAbsolute);
    // The Main page lists its children by name; eleven of the described parameters are placed on
    // it.
    EXPECT_EQ(c.param("Main")->children.size(), 11u);
    // The group itself sits on no page.
    EXPECT_TRUE(c.param("advanced")->pages.empty());
}

// A profile that offers only the filter context narrows the usable contexts to filter. Describing
// the fixture in general must then throw instead of returning a description.
TEST(TestHostDescribe, RefusesContextsTheHostLacks)
{
    HostProfile filter_only;
    filter_only.contexts = {kOfxImageEffectContextFilter};
    TestHost host(filter_only);
    auto binary = host.load(QV_FIXTURE_BUNDLE_DIR);
    EXPECT_EQ(binary->plugin(0).usable_contexts(),
              std::vector<std::string>{kOfxImageEffectContextFilter});
    EXPECT_THROW(binary->plugin(0).describe_in_context(kOfxImageEffectContextGeneral), HostError);
}

// Writes every parameter type through set_value and reads it back. Values outside the hard range
// are clamped, not refused.
TEST(TestHostParameters, ValuesOfEveryTypeRoundTripAndClampToTheHardRange)
{
    TestHost host;
    auto binary = host.load(QV_FIXTURE_BUNDLE_DIR);
    auto instance = binary->plugin(0).create_instance(kOfxImageEffectContextFilter);

    EXPECT_EQ(instance->value("offset").numbers, (std::vector<double>{50.0, 40.0}));
    EXPECT_EQ(instance->value("label").text, "fixture");

    // Rows run in order on one instance. No expected value depends on an earlier row: gain 1000
    // clamps to the hard maximum 100, count 7.4 becomes 7 and 99 becomes the hard maximum 10,
    // invert 5 becomes 1, mode 9 becomes index 2 (the third of three options), and colour channels
    // are held to 0..1, while offset passes 1e6 through unchanged.
    const struct {
        const char* name;
        ParamValue set;
        std::vector<double> expected;
    } rows[] = {
        {"gain", ParamValue::number(2.5), {2.5}},
        {"gain", ParamValue::number(1000.0), {100.0}},  // hard maximum
        {"gain", ParamValue::number(-1.0), {0.0}},
        {"count", ParamValue::number(7.4), {7.0}},
        {"count", ParamValue::number(99.0), {10.0}},
        {"invert", ParamValue::number(5.0), {1.0}},
        {"mode", ParamValue::number(2.0), {2.0}},
        {"mode", ParamValue::number(9.0), {2.0}},  // last option
        {"offset", ParamValue::point(-3.5, 1e6), {-3.5, 1e6}},
        {"tint", ParamValue::rgb(0.1, 0.2, 0.3), {0.1, 0.2, 0.3}},
        {"colour", ParamValue::rgba(2.0, 0.5, -1.0, 1.0), {1.0, 0.5, 0.0, 1.0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(instance->set_value(r.name, r.set), kOfxStatOK);
        EXPECT_EQ(instance->value(r.name).numbers, r.expected);
    }
    // The string is non-ASCII and contains a printf directive, and must come back byte for byte.
    EXPECT_EQ(instance->set_value("label", ParamValue::string("héllo %s")), kOfxStatOK);
    EXPECT_EQ(instance->value("label").text, "héllo %s");

    // An unknown name gives kOfxStatErrUnknown. A value of the wrong shape, here one number for a
    // 2D parameter, gives kOfxStatErrValue. Reading an unknown name throws.
    EXPECT_EQ(instance->set_value("nope", ParamValue::number(1.0)), kOfxStatErrUnknown);
    EXPECT_EQ(instance->set_value("offset", ParamValue::number(1.0)), kOfxStatErrValue);
    EXPECT_THROW(instance->value("nope"), HostError);
    EXPECT_TRUE(instance->diagnostics().empty());
}

// Setting count makes the host send instance-changed, and the fixture answers by writing the
// label. The label must carry the user-edited reason and show that the write came inside the begin
// and end bracket.
TEST(TestHostParameters, ChangesArriveInsideTheBracketAndPluginEditsComeBack)
{
    TestHost host;
    auto binary = host.load(QV_FIXTURE_BUNDLE_DIR);
    auto instance = binary->plugin(0).create_instance(kOfxImageEffectContextFilter);
    ASSERT_EQ(instance->set_value("count", ParamValue::number(5.0)), kOfxStatOK);
    // The fixture wrote this from its instance-changed action.
    EXPECT_EQ(instance->value("label").text, "count changed in bracket: OfxChangeUserEdited");
    EXPECT_TRUE(instance->diagnostics().empty());
}

// Each asked name maps to the host name put in the host descriptor. Short names map to a known
// host, a full known name maps to itself, and any other name passes through unchanged.
TEST(TestHostProfiles, HostDescriptorCarriesTheProfile)
{
    const struct {
        const char* asked;
        const char* name;
    } rows[] = {
        {"nuke", "uk.co.thefoundry.nuke"},     {"fusion", "com.eyeonline.Fusion"},
        {"toxik", "Autodesk Toxik"},           {"assimilator", "Assimilator"},
        {"generic", "org.quorvane.testhost"},  {"com.example.Other", "com.example.Other"},
        {"uk.co.thefoundry.nuke", "uk.co.thefoundry.nuke"},
        {"mlt", "org.quorvane.testhost.mlt"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.asked);
        HostProfile profile = HostProfile::by_name(r.asked);
        // The page limits are set after by_name, so the descriptor must show these overrides
        // whatever the chosen profile's own values are.
        profile.max_pages = 3;
        profile.page_rows = 7;
        profile.page_columns = 2;
        TestHost host(profile);
        PropertySet& p = host.properties();
        EXPECT_EQ(p.get_string(kOfxPropName), r.name);
        EXPECT_EQ(p.get_int(kOfxParamHostPropMaxPages), 3);
        EXPECT_EQ(p.get_ints(kOfxParamHostPropPageRowColumnCount), (std::vector<int>{7, 2}));
    }
}

// Drives the property suite through its C function pointers, as a plug-in would, against a set
// built on the C++ side.
TEST(TestHostSuites, PropertySuiteAnswersLikeAHost)
{
    TestHost host;
    auto* suite = static_cast<const OfxPropertySuiteV1*>(host.fetch_suite(kOfxPropertySuite, 1));
    ASSERT_NE(suite, nullptr);
    // fetchSuite on the OfxHost struct must return the same pointer as TestHost::fetch_suite, and
    // null for an unknown suite name.
    EXPECT_EQ(host.ofx_host()->fetchSuite(host.ofx_host()->host, kOfxPropertySuite, 1), suite);
    EXPECT_EQ(host.ofx_host()->fetchSuite(host.ofx_host()->host, "OfxNoSuchSuite", 1), nullptr);

    PropertySet set("test set");
    // "fixed" holds two ints, 1 and 2, and cannot change size. "list" starts empty, and the later
    // calls show that it can grow.
    set.define_int("fixed", {1, 2});
    set.define_string("list", {}, true);
    const OfxPropertySetHandle h = set.handle();
    int i = 0;
    int count = 0;
    char* text = nullptr;
    double d = 0.0;

    // Error cases in turn: an unknown name, index 2 on a two-element property (for both get and
    // set), a double read of an int property, and a null handle.
    EXPECT_EQ(suite->propGetInt(h, "missing", 0, &i), kOfxStatErrUnknown);
    EXPECT_EQ(suite->propGetInt(h, "fixed", 2, &i), kOfxStatErrBadIndex);
    EXPECT_EQ(suite->propSetInt(h, "fixed", 2, 9), kOfxStatErrBadIndex);  // fixed dimension
    EXPECT_EQ(suite->propGetDouble(h, "fixed", 0, &d), kOfxStatErrValue);
    // Only the double read of an int property is recorded as a type mismatch. The other error
    // calls add none.
    EXPECT_EQ(set.type_mismatches().size(), 1u);
    EXPECT_EQ(suite->propGetInt(nullptr, "fixed", 0, &i), kOfxStatErrBadHandle);

    EXPECT_EQ(suite->propSetString(h, "list", 0, "a"), kOfxStatOK);
    EXPECT_EQ(suite->propSetString(h, "list", 1, "b"), kOfxStatOK);  // appends
    // A set may write an existing index or append at the end. Index 3 on a two-element list leaves
    // a gap and is refused.
    EXPECT_EQ(suite->propSetString(h, "list", 3, "d"), kOfxStatErrBadIndex);
    EXPECT_EQ(suite->propGetDimension(h, "list", &count), kOfxStatOK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(suite->propGetString(h, "list", 1, &text), kOfxStatOK);
    EXPECT_STREQ(text, "b");

    const int values[2] = {5, 6};
    EXPECT_EQ(suite->propSetIntN(h, "fixed", 2, values), kOfxStatOK);
    int back[2] = {0, 0};
    EXPECT_EQ(suite->propGetIntN(h, "fixed", 2, back), kOfxStatOK);
    EXPECT_EQ(back[1], 6);
    // A reset restores the defined values: {1, 2} for "fixed", and dimension 0 for "list", which
    // was defined empty.
    EXPECT_EQ(suite->propReset(h, "fixed"), kOfxStatOK);
    EXPECT_EQ(set.get_ints("fixed"), (std::vector<int>{1, 2}));
    EXPECT_EQ(suite->propReset(h, "list"), kOfxStatOK);
    EXPECT_EQ(set.dimension("list"), 0);
}

namespace {

// State shared by every call of one multiThread run. The mutex guards the thread set and the index
// list. The atomics count the calls in progress, their peak, and failed checks, without taking the
// lock.
struct ThreadRecord {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<unsigned> seen;
    std::atomic<int> concurrent{0};
    std::atomic<int> peak{0};
    std::atomic<int> wrong{0};
    const OfxMultiThreadSuiteV1* suite = nullptr;
};

// Called once per index. It checks that the suite's reported index matches, that the call runs on
// a spawned thread, that the count is the 64 the tests pass in, and that a nested multiThread call
// is refused with kOfxStatErrExists.
void record_call(unsigned index, unsigned count, void* arg)
{
    auto* r = static_cast<ThreadRecord*>(arg);
    const int now = ++r->concurrent;
    // Raises peak to this call's count unless another call has already raised it further.
    // compare_exchange_weak reloads p on failure, so the loop ends once peak is at least now.
    for (int p = r->peak.load(); now > p && !r->peak.compare_exchange_weak(p, now);) {
    }
    // 99 is not a valid index, so a multiThreadIndex that leaves the value unwritten fails the
    // check.
    unsigned reported = 99;
    r->suite->multiThreadIndex(&reported);
    if (reported != index || !r->suite->multiThreadIsSpawnedThread() || count != 64)
        ++r->wrong;
    // Not re-entrant from a spawned thread.
    if (r->suite->multiThread(record_call, 2, arg) != kOfxStatErrExists)
        ++r->wrong;
    // Holds each call open briefly, so calls overlap and several workers take part.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        r->threads.insert(std::this_thread::get_id());
        r->seen.push_back(index);
    }
    --r->concurrent;
}

}  // namespace

// Runs a pool of one thread and a pool of eight threads. Every index from 0 to 63 must run exactly
// once, no more calls may overlap than the pool has threads, and the calling thread must run none
// of them.
TEST(TestHostSuites, MultiThreadRunsEveryIndexOnARealPool)
{
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        TestHost host(HostProfile::generic(), threads);
        ThreadRecord record;
        record.suite = static_cast<const OfxMultiThreadSuiteV1*>(
            host.fetch_suite(kOfxMultiThreadSuite, 1));
        ASSERT_NE(record.suite, nullptr);
        unsigned cpus = 0;
        EXPECT_EQ(record.suite->multiThreadNumCPUs(&cpus), kOfxStatOK);
        EXPECT_EQ(cpus, threads);
        // The test's own thread is not a spawned thread.
        EXPECT_EQ(record.suite->multiThreadIsSpawnedThread(), 0);

        EXPECT_EQ(record.suite->multiThread(record_call, 64, &record), kOfxStatOK);
        // Workers finish in any order, so the indexes are sorted before being compared with 0..63.
        std::sort(record.seen.begin(), record.seen.end());
        ASSERT_EQ(record.seen.size(), 64u);
        for (unsigned i = 0; i < 64; ++i)
            EXPECT_EQ(record.seen[i], i);
        EXPECT_EQ(record.wrong.load(), 0);
        EXPECT_LE(record.peak.load(), static_cast<int>(threads));
        EXPECT_EQ(record.threads.count(std::this_thread::get_id()), 0u);
        if (threads == 8) {
            // With eight workers and 1 ms calls, the work must actually spread over more than one
            // thread.
            EXPECT_GT(record.threads.size(), 1u);
        }
    }
}

namespace {

// Counts the calls of one run and how many are still in progress.
struct CallCount {
    // calls is the total number of calls made. running is the number still inside count_call, and
    // must be 0 once multiThread returns.
    std::atomic<int> calls{0};
    std::atomic<int> running{0};
};

// Increments running before calls and decrements it afterwards. The yield widens the window in
// which a run could wrongly end while a call is still going.
void count_call(unsigned, unsigned, void* arg)
{
    auto* c = static_cast<CallCount*>(arg);
    ++c->running;
    ++c->calls;
    std::this_thread::yield();
    --c->running;
}

}  // namespace

TEST(TestHostSuites, MultiThreadRunsEveryCallOnceRightAfterTheThreadCountChanges)
{
    // Workers started by a new thread count must wait for the next run, not take part in the
    // last one again: one that did counted itself done twice, so a run could end while a call
    // was still going, or never end once the count of busy workers wrapped.
    TestHost host(HostProfile::generic(), 4);
    const auto* suite =
        static_cast<const OfxMultiThreadSuiteV1*>(host.fetch_suite(kOfxMultiThreadSuite, 1));
    ASSERT_NE(suite, nullptr);
    // The thread count cycles through 2, 3, 4, 5 and 6, so each round starts right after the pool
    // was resized. Each round must make exactly 16 calls with none still running.
    for (unsigned round = 0; round < 2000; ++round) {
        host.set_thread_count(2 + round % 5);
        CallCount count;
        ASSERT_EQ(suite->multiThread(count_call, 16, &count), kOfxStatOK);
        ASSERT_EQ(count.calls.load(), 16) << "round " << round;
        ASSERT_EQ(count.running.load(), 0) << "round " << round;
    }
}

// Address space of this process now, in bytes.
std::uint64_t mapped_bytes()
{
    // The first field of /proc/self/statm is the total program size in pages, so it is multiplied
    // by the page size.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Caps the address space so that most of 1024 thread stacks cannot be mapped. It then checks that
// the host reports the shortfall, keeps the workers that did start, and still runs every call.
TEST(TestHostSuites, MultiThreadRunsOnTheThreadsTheSystemAllows)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve far more address space than the limit leaves";
#endif
    // Under an address-space limit the system refuses most of 1024 thread stacks (some, or all
    // of them): the host keeps those that started, says so, and every call still runs, on the
    // caller when no worker started. Each case runs in a child process, which the limit binds.
    struct Case {
        const char* what;
        // 96 MiB leaves room for some stacks to start. 1 MiB leaves room for none, so every call
        // must fall back to the caller.
        std::uint64_t headroom;  // bytes of address space left above what the process maps
        bool none_start;
    };
    const Case cases[] = {
        {"a few threads start", 96u << 20, false},
        {"no thread starts", 1u << 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The limit is set only in the child, which keeps the test process itself unconstrained.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit{mapped_bytes() + c.headroom, mapped_bytes() + c.headroom};
            // Each check adds its own bit to the exit code (10 if setrlimit failed, then 1, 2, 8,
            // 16 and 32 for the checks below), so the parent can tell which checks failed from the
            // status.
            int failed = ::setrlimit(RLIMIT_AS, &limit) == 0 ? 0 : 10;
            {
                TestHost host(HostProfile::generic(), 1024);
                const unsigned threads = host.thread_count();
                const std::string said = c.none_start ? "none of the 1024 worker threads"
                                                      : "of the 1024 worker threads";
                failed += host.thread_shortfall().find(said) == std::string::npos ? 1 : 0;
                // With no workers, thread_count reports 1. Otherwise it must be above 1 and below
                // the 1024 asked for.
                failed += (c.none_start ? threads == 1 : threads > 1 && threads < 1024) ? 0 : 2;
                ThreadRecord record;
                record.suite = static_cast<const OfxMultiThreadSuiteV1*>(
                    host.fetch_suite(kOfxMultiThreadSuite, 1));
                // Reserving all 64 slots up front means the calls never grow the vector while
                // memory is capped.
                record.seen.reserve(64);
                failed += record.suite->multiThread(record_call, 64, &record) == kOfxStatOK ? 0 : 8;
                failed += record.seen.size() == 64 && record.wrong.load() == 0 ? 0 : 16;
                if (c.none_start)
                    failed += record.threads.count(std::this_thread::get_id()) == 1 ? 0 : 32;
            }
            ::_exit(failed);
        }
        // The parent reaps each child before the next case, and fails if the child died of a
        // signal or exited with any check bit set.
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "checks failed (bit mask)";
    }
}

// mutexCreate with lock count 1 returns the mutex already locked by the creating thread. Another
// thread's try-lock fails, the owner can lock it again, and only after two unlocks can the other
// thread take it.
TEST(TestHostSuites, MutexesLockCountTryLockAndUnlock)
{
    TestHost host;
    auto* suite = static_cast<const OfxMultiThreadSuiteV1*>(host.fetch_suite(kOfxMultiThreadSuite, 1));
    OfxMutexHandle mutex = nullptr;
    ASSERT_EQ(suite->mutexCreate(&mutex, 1), kOfxStatOK);  // created locked once
    OfxStatus from_other = kOfxStatOK;
    // The try-lock runs on a separate thread because the owning thread would succeed recursively.
    std::thread([&] { from_other = suite->mutexTryLock(mutex); }).join();
    EXPECT_EQ(from_other, kOfxStatFailed);
    EXPECT_EQ(suite->mutexLock(mutex), kOfxStatOK);  // recursive in the owning thread
    EXPECT_EQ(suite->mutexUnLock(mutex), kOfxStatOK);
    EXPECT_EQ(suite->mutexUnLock(mutex), kOfxStatOK);
    std::thread([&] {
        from_other = suite->mutexTryLock(mutex);
        // The other thread unlocks only if it got the lock, which leaves the mutex free to
        // destroy.
        if (from_other == kOfxStatOK)
            suite->mutexUnLock(mutex);
    }).join();
    EXPECT_EQ(from_other, kOfxStatOK);
    EXPECT_EQ(suite->mutexDestroy(mutex), kOfxStatOK);
    // A null handle is refused with kOfxStatErrBadHandle.
    EXPECT_EQ(suite->mutexLock(nullptr), kOfxStatErrBadHandle);
}

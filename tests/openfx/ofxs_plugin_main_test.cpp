// Registration, load, dispatch and exception mapping of the support layer, seen by a host.

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/testhost/effect_object.h"
#include "ofxMessage.h"
#include "tests/openfx/support_fixture.h"

namespace {

using namespace supporttest;
using testhost::ParamValue;

TEST_F(SupportLayerTest, ListsEveryFactoryWithItsIdentity)
{
    start();
    // Two factories are registered in this binary, and the loop below relies on that count.
    ASSERT_EQ(binary_->plugin_count(), 2);
    struct Case {
        unsigned major, minor;
        const char* label;
    };
    // The two versions of one effect are told apart by version number and label.
    const Case cases[] = {{1, 2, fixture::kLabel}, {2, 0, fixture::kLabelV2}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        testhost::Plugin& p = binary_->plugin(i);
        // Every registered struct names the image-effect API at API version 1.
        EXPECT_STREQ(p.ofx()->pluginApi, "OfxImageEffectPluginAPI");
        EXPECT_EQ(p.ofx()->apiVersion, 1);
        // Both factories share one identifier, so the host distinguishes them only by version.
        EXPECT_EQ(p.identifier(), fixture::kIdentifier);
        EXPECT_EQ(p.version_major(), cases[i].major);
        EXPECT_EQ(p.version_minor(), cases[i].minor);
        // Each struct's main entry reaches its own factory: the labels differ.
        EXPECT_EQ(p.description().label, cases[i].label);
    }
    // Distinct entry points are what route each struct's actions to its own factory.
    EXPECT_NE(binary_->plugin(0).main_entry(), binary_->plugin(1).main_entry());
}

TEST_F(SupportLayerTest, PluginIndexOutsideTheListGivesNull)
{
    start();
    // Same library the host opened: dlopen only adds a reference.
    void* library = dlopen(binary_->binary_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using GetPlugin = OfxPlugin* (*)(int);
    using GetCount = int (*)();
    // These are the two C entry points the OFX host protocol requires a plug-in binary to export.
    auto get_plugin = reinterpret_cast<GetPlugin>(dlsym(library, "OfxGetPlugin"));
    auto get_count = reinterpret_cast<GetCount>(dlsym(library, "OfxGetNumberOfPlugins"));
    ASSERT_TRUE(get_plugin && get_count);
    EXPECT_EQ(get_count(), 2);
    // The pointer matches the one the host received, so the list is a fixed table rather than
    // rebuilt on each call.
    EXPECT_EQ(get_plugin(0), binary_->plugin(0).ofx());
    // Index -1 is below the list, 2 is one past its end, and 1000 is far beyond it. Each must give
    // null rather than read past the table.
    for (int nth : {-1, 2, 1000}) {
        SCOPED_TRACE(nth);
        EXPECT_EQ(get_plugin(nth), nullptr);
    }
    // This only drops the extra reference, and the host's handle stays open.
    dlclose(library);
}

TEST_F(SupportLayerTest, MissingMandatorySuiteFailsTheLoadCleanly)
{
    // A host that shows overlays must provide the interact suite; without it the load fails
    // with the missing-feature status and nothing else happens.
    testhost::HostProfile profile = testhost::HostProfile::generic();
    // Overlays are shown but no interact suite is provided, which is the combination the load
    // refuses.
    profile.supports_overlays = true;
    profile.provide_interact_suite = false;
    start(profile);
    // The host helper turns the failed load into a HostError.
    EXPECT_THROW(plugin().describe(), testhost::HostError);
    // Calling load directly shows the status itself. The null handle and arguments are acceptable
    // because load takes none.
    EXPECT_EQ(plugin().main_entry()(kOfxActionLoad, nullptr, nullptr, nullptr),
              kOfxStatErrMissingHostFeature);
    // Without this, the teardown would report the failed load as an unexpected diagnostic.
    host_->clear_diagnostics();  // the failed load is expected here
}

TEST_F(SupportLayerTest, InteractSuiteIsOnlyRequiredWhenOverlaysAreShown)
{
    testhost::HostProfile profile = testhost::HostProfile::generic();
    profile.supports_overlays = false;
    // Custom interacts are switched off as well, so nothing else asks for the interact suite.
    profile.custom_interact = false;
    profile.provide_interact_suite = false;
    start(profile);
    EXPECT_NO_THROW(plugin().describe());
    // The overlay entry is only announced to hosts that show overlays.
    EXPECT_FALSE(plugin().description().has_overlay);
    testhost::Instance& instance = create();
    // With no overlay announced, the host has no interact to create for the instance.
    EXPECT_EQ(instance.overlay(), nullptr);
}

TEST_F(SupportLayerTest, CreateStoresTheInstanceAndDestroyClearsIt)
{
    start();
    testhost::Instance& instance = create();
    // Creating an instance stores a non-null pointer in the instance-data property, and later
    // actions find their instance through it.
    EXPECT_NE(instance.properties().get_pointer(kOfxPropInstanceData), nullptr);
    EXPECT_EQ(instance.call_action(kOfxActionDestroyInstance, nullptr, nullptr), kOfxStatOK);
    // Destroy resets the pointer to null. That is what lets a repeated destroy, or any later
    // action, detect the missing instance.
    EXPECT_EQ(instance.properties().get_pointer(kOfxPropInstanceData), nullptr);
    // A second destroy (the Instance destructor sends one) finds nothing and does nothing;
    // an instance action now reports the bad handle instead of touching freed memory.
    EXPECT_EQ(instance.call_action(kOfxActionPurgeCaches, nullptr, nullptr),
              kOfxStatErrBadHandle);
    // The expected bad-handle error is cleared so that teardown does not flag it.
    instance.clear_diagnostics();
}

TEST_F(SupportLayerTest, DescribeActionsCheckTheirArguments)
{
    start();
    // Describe must run first so that the descriptor handle below exists.
    plugin().describe();
    OfxPluginEntryPoint* entry = plugin().main_entry();
    const OfxImageEffectHandle descriptor = plugin().descriptor()->handle();
    testhost::PropertySet unknown_context("describe in context in");
    // The context string is valid as a property but names no context the layer knows.
    unknown_context.define_string(kOfxImageEffectPropContext, {"OfxImageEffectContextMagic"});
    struct Case {
        const char* what;
        const char* action;
        const void* handle;
        testhost::PropertySet* in;
        OfxStatus expected;
    };
    // Each case calls the entry point directly with one argument missing or wrong. Missing handles
    // or in-args give bad handle, an unknown context gives failed, and a null action gives the
    // default reply.
    const Case cases[] = {
        {"describe without a descriptor", kOfxActionDescribe, nullptr, nullptr,
         kOfxStatErrBadHandle},
        {"describe in context without in-args", kOfxImageEffectActionDescribeInContext,
         descriptor, nullptr, kOfxStatErrBadHandle},
        {"describe in context without a descriptor", kOfxImageEffectActionDescribeInContext,
         nullptr, &unknown_context, kOfxStatErrBadHandle},
        // A context string this layer has no enumerator for fails the action, nothing more.
        {"unknown context", kOfxImageEffectActionDescribeInContext, descriptor,
         &unknown_context, kOfxStatFailed},
        {"no action at all", nullptr, descriptor, nullptr, kOfxStatReplyDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No case passes out-args.
        EXPECT_EQ(entry(c.action, c.handle, c.in ? c.in->handle() : nullptr, nullptr),
                  c.expected);
    }
    // The plug-in still describes itself normally afterwards.
    EXPECT_EQ(plugin().describe_in_context(kOfxImageEffectContextFilter)
                  .clip(kOfxImageEffectSimpleSourceClipName)
                  ->name,
              kOfxImageEffectSimpleSourceClipName);
}

TEST_F(SupportLayerTest, UnhandledActionsAnswerTheDefaultReply)
{
    start();
    testhost::Instance& instance = create();

    testhost::PropertySet identity_in("is-identity in"), identity_out("is-identity out");
    identity_in.define_double(kOfxPropTime, {0.0});
    identity_in.define_double(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    identity_in.define_int(kOfxImageEffectPropRenderWindow, {0, 0, 8, 8});
    identity_in.define_string(kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
    // The identity and time-domain outputs are pre-filled so that the plug-in would have somewhere
    // to write if it answered.
    identity_out.define_string(kOfxPropName, {""});
    identity_out.define_double(kOfxPropTime, {0.0});
    testhost::PropertySet time_domain_out("time domain out");
    time_domain_out.define_double(kOfxImageEffectPropFrameRange, {0.0, 0.0});
    testhost::PropertySet reason_in("instance changed group in");
    reason_in.define_string(kOfxPropChangeReason, {kOfxChangeUserEdited});
    // A change the fixture handles (it reports it), of a type it ignores, and of a reason no
    // host sends: the first two answer "default" although handled, the last is a failure.
    const auto changed_in = [](const char* type, const char* reason) {
        testhost::PropertySet in("instance changed in");
        in.define_string(kOfxPropType, {type});
        in.define_string(kOfxPropName, {fixture::kSteps});
        in.define_string(kOfxPropChangeReason, {reason});
        in.define_double(kOfxPropTime, {2.0});
        in.define_double(kOfxImageEffectPropRenderScale, {1.0, 1.0});
        return in;
    };
    testhost::PropertySet param_changed = changed_in(kOfxTypeParameter, kOfxChangePluginEdited);
    // An unknown object type is ignored quietly, even with a valid reason.
    testhost::PropertySet other_changed = changed_in("OfxTypeSomethingElse", kOfxChangeTime);
    // An unrecognised reason string cannot be mapped, so the action fails.
    testhost::PropertySet bad_reason = changed_in(kOfxTypeParameter, "OfxChangeByMagic");
    testhost::PropertySet sequence_in("sequence render in");
    sequence_in.define_double(kOfxImageEffectPropFrameRange, {0.0, 10.0});
    sequence_in.define_double(kOfxImageEffectPropFrameStep, {1.0});
    sequence_in.define_int(kOfxPropIsInteractive, {0});
    sequence_in.define_double(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    testhost::PropertySet frames_in("frames needed in"), frames_out("frames needed out");
    frames_in.define_double(kOfxPropTime, {3.0});
    // The frames-needed output is pre-filled with the host's default range for the source clip.
    frames_out.define_double("OfxImageClipPropFrameRange_Source", {3.0, 3.0});
    testhost::PropertySet preferences_out("clip preferences out");

    struct Case {
        const char* action;
        testhost::PropertySet* in;
        testhost::PropertySet* out;
        OfxStatus expected;
    };
    // Every action that the fixture leaves alone, including names no host defines, answers the
    // default reply. Only the bad reason fails, and the two calls with missing arguments give bad
    // handle.
    const Case cases[] = {
        {kOfxActionPurgeCaches, nullptr, nullptr, kOfxStatReplyDefault},
        {kOfxActionSyncPrivateData, nullptr, nullptr, kOfxStatReplyDefault},
        {kOfxActionBeginInstanceEdit, nullptr, nullptr, kOfxStatReplyDefault},
        {kOfxActionEndInstanceEdit, nullptr, nullptr, kOfxStatReplyDefault},
        {kOfxActionDialog, nullptr, nullptr, kOfxStatReplyDefault},
        {"NoSuchAction", nullptr, nullptr, kOfxStatReplyDefault},
        {kOfxImageEffectActionIsIdentity, &identity_in, &identity_out, kOfxStatReplyDefault},
        {kOfxImageEffectActionGetTimeDomain, nullptr, &time_domain_out, kOfxStatReplyDefault},
        {kOfxImageEffectActionGetFramesNeeded, &frames_in, &frames_out, kOfxStatReplyDefault},
        {kOfxImageEffectActionGetClipPreferences, nullptr, &preferences_out,
         kOfxStatReplyDefault},
        {kOfxImageEffectActionBeginSequenceRender, &sequence_in, nullptr, kOfxStatReplyDefault},
        {kOfxImageEffectActionEndSequenceRender, &sequence_in, nullptr, kOfxStatReplyDefault},
        {kOfxActionBeginInstanceChanged, &reason_in, nullptr, kOfxStatReplyDefault},
        {kOfxActionInstanceChanged, &param_changed, nullptr, kOfxStatReplyDefault},
        {kOfxActionInstanceChanged, &other_changed, nullptr, kOfxStatReplyDefault},
        {kOfxActionEndInstanceChanged, &reason_in, nullptr, kOfxStatReplyDefault},
        {kOfxActionInstanceChanged, &bad_reason, nullptr, kOfxStatFailed},
        // Arguments a render needs but did not get: a status, never a crash.
        {kOfxImageEffectActionRender, nullptr, nullptr, kOfxStatErrBadHandle},
        {kOfxImageEffectActionGetRegionOfDefinition, nullptr, nullptr, kOfxStatErrBadHandle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        host_->clear_messages();
        // Every case goes to the created instance's handle, so failures come from arguments rather
        // than from a missing instance.
        EXPECT_EQ(instance.call_action(c.action, c.in, c.out), c.expected);
        // Only the parameter change reaches changedParam, with the reason and time it came with.
        EXPECT_EQ(reported(*host_, std::string("changed ") + fixture::kSteps + " plugin t=2"),
                  c.in == &param_changed);
    }
    instance.clear_diagnostics();
}

// A property the host does not know fails the action with kOfxStatErrMissingHostFeature, as it
// always did; the user is first told which one, once, as an error against the action's effect.
TEST_F(SupportLayerTest, APropertyTheHostDoesNotKnowIsNamedOnceBeforeTheActionFails)
{
    start();
    testhost::Instance& instance = create();
    OfxPluginEntryPoint* entry = plugin().main_entry();
    // Each set lacks exactly one property that its action reads: time for render, render scale for
    // the region of definition, and context for describe-in-context.
    testhost::PropertySet render_in("render in, no time");
    render_in.define_double(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    render_in.define_int(kOfxImageEffectPropRenderWindow, {0, 0, 8, 8});
    render_in.define_string(kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
    testhost::PropertySet region_in("region in, no render scale"), region_out("region out");
    region_in.define_double(kOfxPropTime, {0.0});
    region_out.define_double(kOfxImageEffectPropRegionOfDefinition, {0.0, 0.0, 8.0, 8.0});
    testhost::PropertySet context_in("describe in context in, no context");
    struct Case {
        const char* action;
        const void* handle;
        testhost::PropertySet* in;
        testhost::PropertySet* out;
        const char* property;
    };
    // The two instance actions use the instance handle, and describe-in-context uses the
    // descriptor. That shows the message is sent for both kinds of handle.
    const Case cases[] = {
        {kOfxImageEffectActionRender, instance.handle(), &render_in, nullptr, kOfxPropTime},
        {kOfxImageEffectActionGetRegionOfDefinition, instance.handle(), &region_in, &region_out,
         kOfxImageEffectPropRenderScale},
        {kOfxImageEffectActionDescribeInContext, plugin().descriptor()->handle(), &context_in,
         nullptr, kOfxImageEffectPropContext},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        host_->clear_messages();
        // The status stays missing-host-feature, whichever action hit the missing property.
        EXPECT_EQ(entry(c.action, c.handle, c.in->handle(), c.out ? c.out->handle() : nullptr),
                  kOfxStatErrMissingHostFeature);
        std::vector<std::string> errors;
        // Only error-type messages are collected, so other message types do not count.
        for (const testhost::HostMessage& m : host_->messages())
            if (m.type == kOfxMessageError)
                errors.push_back(m.text);
        // Exactly one error is expected per action. It is prefixed with the plug-in identifier and
        // quotes the property name and the action name.
        EXPECT_EQ(errors, std::vector<std::string>{plugin().identifier() +
                                                   ": the host does not provide \"" +
                                                   c.property + "\", which \"" + c.action +
                                                   "\" needs"});
    }
}

TEST_F(SupportLayerTest, ExceptionsFromRenderBecomeStatusesAndImagesAreReleased)
{
    start(testhost::HostProfile::generic(), 4);
    testhost::Instance& instance = create();
    const OfxRectI bounds{0, 0, 32, 16};
    testhost::HostImage source(bounds, testhost::PixelDepth::Float);
    // A constant grey source lets any successful render proceed without depending on sample
    // values.
    source.fill(0.5f, 0.5f, 0.5f, 1.0f);
    instance.connect(kOfxImageEffectSimpleSourceClipName, source);

    struct Case {
        fixture::Fault fault;
        OfxStatus expected;
    };
    // Each fault selects how the fixture's render fails. Memory, suite-format and host-feature
    // exceptions keep their own statuses, while a runtime error, a type request, a wrong host type
    // and a thrown int all become a plain failure.
    const Case cases[] = {
        {fixture::kNoFault, kOfxStatOK},
        {fixture::kThrowBadAlloc, kOfxStatErrMemory},
        {fixture::kThrowSuiteFormat, kOfxStatErrFormat},
        {fixture::kThrowRuntimeError, kOfxStatFailed},
        {fixture::kThrowUnknownProperty, kOfxStatErrMissingHostFeature},
        {fixture::kThrowHostInadequate, kOfxStatErrMissingHostFeature},
        {fixture::kThrowTypeRequest, kOfxStatFailed},
        // The host's own type is checked before any value call: a double read of an RGB
        // parameter would have the host write three doubles into one.
        {fixture::kFetchWrongHostType, kOfxStatFailed},
        {fixture::kThrowInt, kOfxStatFailed},
        // Thrown on a host thread: caught there, raised again after the threads returned.
        {fixture::kThrowInWorker, kOfxStatErrMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Diagnostics are cleared before each case so the boundary check only judges this render.
        instance.clear_diagnostics();
        // The fault is chosen through the choice parameter before the render, which reads it at
        // render time.
        ASSERT_EQ(instance.set_value(fixture::kFault, ParamValue::number(c.fault)), kOfxStatOK);
        testhost::RenderRequest request;
        request.window = bounds;
        testhost::HostImage output;
        EXPECT_EQ(instance.render(request, &output).status, c.expected);
        // Even when the render throws, the fetched images must have been released before the
        // status comes back.
        expect_clean_boundary(instance.diagnostics());
    }
    // Diagnostics left over from the failing cases are cleared so that teardown does not report
    // them.
    instance.clear_diagnostics();
}

}  // namespace

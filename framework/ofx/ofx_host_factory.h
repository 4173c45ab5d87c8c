#pragma once
// OFXHostFactory: the one plug-in of a library, as the support layer sees it.
//
// An effect's plug-in library registers its factory under the effect's own identity
// (<stem>_identity.h in its folder) from its OFX::Plugin::getPluginIDs, which also names the
// library's log after the effect:
//
//     void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
//     {
//         register_effect_plugin<OFXHostFactory<RadialBlurOFXHost, RadialBlurParameters,
//                                               RadialBlurOverlayDescriptor>>(
//             ids, radial_blur_identity);
//     }
//
// The factory is a function-local static, built on the first call (again on the next call if its
// construction threw) and destroyed when the library is unloaded. Registering appends it to the
// list only once, however often the hook is called: two entries for one unique id would make the
// support layer free the plug-in record the host still holds.
//
// describe sets the plug-in-wide properties (labels, grouping, contexts, depths, render safety,
// single instance, no tiles or multi-resolution) and installs the overlay descriptor on every
// host but Nuke when the factory names one (third template argument). describeInContext defines
// the clips and walks a temporary parameter object (parameter_ofx.h). createInstance builds the
// instance and binds its parameters; a failure frees it exactly once and reaches the host as the
// support layer's status.

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>

#include "framework/log_file.h"
#include "framework/ofx/ofx_host.h"
#include "framework/ofx/parameter_ofx.h"
#include "framework/plugin_identity.h"
#include "ofxsImageEffect.h"

// The third template argument of a factory whose plug-in has no overlay.
struct NoOverlay {};

// The plug-in-wide properties of describe, everything but the overlay: labels, grouping, the
// filter and general contexts, the three depths, render safety and the switches left off.
void describe_plugin(OFX::ImageEffectDescriptor& desc, const std::string& label,
                     const std::string& grouping);

// The overlay, last in describe: hands a new descriptor from `make` to `desc`, except on the Nuke
// host (whose own point handle takes the place of ours). A missing host description counts as
// "not Nuke".
void install_overlay(OFX::ImageEffectDescriptor& desc, OFX::EffectOverlayDescriptor* (*make)());

template <class EffectOFXHost, class EffectParameters, class OverlayDescriptor = NoOverlay>
class OFXHostFactory
    : public OFX::PluginFactoryHelper<
          OFXHostFactory<EffectOFXHost, EffectParameters, OverlayDescriptor>> {
public:
    explicit OFXHostFactory(const PluginIdentity& identity)
        : OFX::PluginFactoryHelper<OFXHostFactory>(identity.identifier, plugin_version_major,
                                                   plugin_version_minor),
          label(identity.label), grouping(plugin_grouping), description(identity.description)
    {
    }

    void describe(OFX::ImageEffectDescriptor& desc) override
    {
        describe_plugin(desc, label, grouping);
        if constexpr (!std::is_same<OverlayDescriptor, NoOverlay>::value) {
            install_overlay(desc, []() -> OFX::EffectOverlayDescriptor* {
                return new OverlayDescriptor;
            });
        }
    }

    // The same in every context.
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override
    {
        describe_clips(desc);
        const EffectParameters temporary;
        describe_parameters(desc, temporary.list, label);
    }

    // The same in every context.
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override
    {
        // Owned here until binding succeeded; the support layer deletes it on destroy-instance.
        auto instance = std::make_unique<EffectOFXHost>(label, grouping, description,
                                                        plugin_first_integer,
                                                        plugin_second_integer,
                                                        plugin_third_integer, handle);
        instance->bind_parameters();
        return instance.release();
    }

    const std::string label;
    const std::string grouping;
    const std::string description;
    const int first = plugin_first_integer;
    const int second = plugin_second_integer;
    const int third = plugin_third_integer;
};

// Builds the factory on first use and appends it to `ids` unless it is there already.
template <class Factory>
void register_plugin_factory(OFX::PluginFactoryArray& ids, const PluginIdentity& identity)
{
    static Factory factory(identity);
    if (std::find(ids.begin(), ids.end(), &factory) == ids.end())
        ids.push_back(&factory);
}

// The whole registration of an effect's library: its log under the identity's file name (before
// anything is logged), then its factory.
template <class Factory>
void register_effect_plugin(OFX::PluginFactoryArray& ids, const PluginIdentity& identity)
{
    log_file().set_name(identity.log_file_name);
    register_plugin_factory<Factory>(ids, identity);
}

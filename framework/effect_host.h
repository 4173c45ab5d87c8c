#pragma once
// EffectHost: joins a host binding with an effect's parameter class.
//
// Each effect writes two classes on top of it:
//
//     template <class Binding>
//     class RadialBlurHost : public EffectHost<Binding, RadialBlurParameters> {
//     public:
//         using EffectHost<Binding, RadialBlurParameters>::EffectHost;
//         void parameter_changed() override;  // the enabled-state rule, where there is one
//     };
//
//     class RadialBlurOFXHost final : public RadialBlurHost<OFXHost> {
//     public:
//         using RadialBlurHost<OFXHost>::RadialBlurHost;
//         int render_images(const OFX::RenderArguments& args, const ImageDescriptor& source,
//                           const ImageDescriptor& output, LayerMap& layers) override;
//     };
//
// The parameter class has no base and no virtual operations; its first member is the list
//
//     ParameterList list;
//
// followed by the value objects in list order. Its default constructor fills every definition and
// the list; it is used both for the temporary that describe walks and for each instance.
//
// The binding part is built first, then the parameter part, so a parameter_changed call made
// while the binding is built reaches the binding's own (empty) operation. Destruction runs the
// other way: the parameter part first, then the binding.

#include "framework/quorvane_host.h"

template <class Binding, class Parameters>
class EffectHost : public Binding, public Parameters {
public:
    // Takes the binding's constructor arguments; the parameter part is default-constructed.
    using Binding::Binding;

    ParameterList& parameters() override { return Parameters::list; }
};

/*
 * Fills in an effect's plug-in-wide descriptor properties, and gives it an overlay descriptor from
 * a caller-supplied maker on every host except Nuke.
 */
#include "framework/ofx/ofx_host_factory.h"

void describe_plugin(OFX::ImageEffectDescriptor& desc, const std::string& label,
                     const std::string& grouping)
{
    desc.setLabels(label, label, label);
    desc.setPluginGrouping(grouping);
    desc.addSupportedContext(OFX::eContextFilter);
    desc.addSupportedContext(OFX::eContextGeneral);
    desc.addSupportedBitDepth(OFX::eBitDepthUByte);
    desc.addSupportedBitDepth(OFX::eBitDepthUShort);
    desc.addSupportedBitDepth(OFX::eBitDepthFloat);
    // Unsafe rendering, together with a single instance, leaves the host one render at a time, so
    // iterate's worker threads are the only parallelism.
    desc.setRenderThreadSafety(OFX::eRenderUnsafe);
    desc.setSingleInstance(true);
    desc.setHostFrameThreading(false);
    desc.setSupportsMultiResolution(false);
    desc.setSupportsTiles(false);
    desc.setTemporalClipAccess(false);
    desc.setFieldRenderTwiceAlways(false);
    desc.setSupportsMultipleClipPARs(false);
    desc.setSupportsMultipleClipDepths(false);
}

void install_overlay(OFX::ImageEffectDescriptor& desc, OFX::EffectOverlayDescriptor* (*make)())
{
    // On Nuke, make is never called, so no overlay descriptor is created.
    if (host_is(nuke_host_name))
        return;
    desc.setOverlayInteractDescriptor(make());
}

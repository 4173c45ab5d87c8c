#include "framework/ofx/lenient_reads.h"

#include <cmath>
#include <optional>

bool optional_clip_connected(const OFX::Clip& clip)
{
    return stated_or([&] { return clip.isConnected(); }, [] { return false; });
}

ProjectGeometry project_geometry(OFX::ImageEffect& effect, double time)
{
    OFX::Clip* source = nullptr;
    const auto source_clip = [&]() -> OFX::Clip& {
        if (source == nullptr)
            source = effect.fetchClip(kOfxImageEffectSimpleSourceClipName);
        return *source;
    };
    std::optional<OfxRectD> frame;
    const auto source_region = [&]() -> const OfxRectD& {
        if (!frame)
            frame = source_clip().getRegionOfDefinition(time);
        return *frame;
    };

    ProjectGeometry project;
    project.size = stated_or([&] { return effect.getProjectSize(); },
                             [&] {
                                 const OfxRectD& r = source_region();
                                 return OfxPointD{r.x2 - r.x1, r.y2 - r.y1};
                             });
    project.offset = stated_or([&] { return effect.getProjectOffset(); },
                               [&] {
                                   const OfxRectD& r = source_region();
                                   return OfxPointD{r.x1, r.y1};
                               });
    const double aspect = stated_or([&] { return effect.getProjectPixelAspectRatio(); },
                                    [&] { return source_clip().getPixelAspectRatio(); });
    // A host without a usable aspect: square pixels.
    project.pixel_aspect = aspect > 0.0 && std::isfinite(aspect) ? aspect : 1.0;
    return project;
}

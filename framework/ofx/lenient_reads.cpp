#include "framework/ofx/lenient_reads.h"

#include <algorithm>
#include <cmath>

namespace {

// Host and plug-in reach the same edge by different roundings: a region the host keeps in
// single precision, a size divided by a scale that is itself a rounded quotient of two sizes.
// Within this relative distance two edges are the same edge; frames of different sizes differ
// by whole pixels, far beyond it.
constexpr double same_edge_tolerance = 1e-6;

bool same_edge(double a, double b)
{
    return std::fabs(a - b) <= same_edge_tolerance * std::max({1.0, std::fabs(a), std::fabs(b)});
}

bool same_point(const OfxPointD& a, const OfxPointD& b)
{
    return same_edge(a.x, b.x) && same_edge(a.y, b.y);
}

// A host without a usable aspect: square pixels.
double usable_aspect(double aspect) { return aspect > 0.0 && std::isfinite(aspect) ? aspect : 1.0; }

// Whether a host that follows the standard, scaling a frame of `pixels` by `scale`, hands fewer
// pixels however it rounds: the scaled size widened to whole pixels is smaller.
bool scaling_shrinks(double pixels, double scale)
{
    if (!(scale > 0.0 && scale < 1.0) || pixels <= 0.0)
        return false;
    const double scaled = pixels * scale;
    return scaled <= pixels - 1.0 || same_edge(scaled, pixels - 1.0);
}

// A coordinate in pixels of the frame at `scale` as pixels of the full frame. The host's scale
// is the scaled size over the full size, so the quotient is whole up to that scale's rounding,
// and is taken as whole there: the full frame's own edges, as a host stating them gives them.
double full_frame_pixels(double scaled_pixels, double scale)
{
    const double full = scaled_pixels / scale;
    const double whole = std::round(full);
    return same_edge(full, whole) ? whole : full;
}

// A point stated in pixels of the scaled frame (x times the pixel aspect) in canonical units.
OfxPointD to_canonical(const OfxPointD& point, const RenderedSource& source)
{
    const double aspect = usable_aspect(source.pixel_aspect);
    return {full_frame_pixels(point.x / aspect, source.render_scale.x) * aspect,
            full_frame_pixels(point.y, source.render_scale.y)};
}

// The "Source" clip, fetched on first use: a host that states everything is not asked for it.
class SourceClip {
public:
    explicit SourceClip(OFX::ImageEffect& effect) : effect_(effect) {}
    OFX::Clip& clip()
    {
        if (clip_ == nullptr)
            clip_ = effect_.fetchClip(kOfxImageEffectSimpleSourceClipName);
        return *clip_;
    }

private:
    OFX::ImageEffect& effect_;
    OFX::Clip* clip_ = nullptr;
};

StatedProject stated_project(OFX::ImageEffect& effect, SourceClip& source)
{
    const auto left_out = [] { return std::optional<OfxPointD>(); };
    StatedProject stated;
    stated.size = stated_or([&] { return std::optional<OfxPointD>(effect.getProjectSize()); },
                            left_out);
    stated.offset = stated_or(
        [&] { return std::optional<OfxPointD>(effect.getProjectOffset()); }, left_out);
    stated.pixel_aspect =
        usable_aspect(stated_or([&] { return effect.getProjectPixelAspectRatio(); },
                                [&] { return source.clip().getPixelAspectRatio(); }));
    return stated;
}

}  // namespace

bool optional_clip_connected(const OFX::Clip& clip)
{
    return stated_or([&] { return clip.isConnected(); }, [] { return false; });
}

bool region_in_scaled_pixels(const OfxRectD& region, const RenderedSource& source)
{
    const OfxPointD& scale = source.render_scale;
    if (!(scale.x > 0.0 && scale.x <= 1.0 && scale.y > 0.0 && scale.y <= 1.0))
        return false;
    const double aspect = usable_aspect(source.pixel_aspect);
    const OfxRectI& bounds = source.bounds;
    const bool region_is_bounds =
        same_edge(region.x1 / aspect, bounds.x1) && same_edge(region.x2 / aspect, bounds.x2) &&
        same_edge(region.y1, bounds.y1) && same_edge(region.y2, bounds.y2);
    return region_is_bounds &&
           (scaling_shrinks(static_cast<double>(bounds.x2) - bounds.x1, scale.x) ||
            scaling_shrinks(static_cast<double>(bounds.y2) - bounds.y1, scale.y));
}

ProjectGeometry read_project(const StatedProject& stated, const OfxRectD& region,
                             const RenderedSource* source)
{
    const OfxPointD region_size{region.x2 - region.x1, region.y2 - region.y1};
    const OfxPointD region_corner{region.x1, region.y1};
    ProjectGeometry project;
    project.size = stated.size.value_or(region_size);
    project.offset = stated.offset.value_or(region_corner);
    project.pixel_aspect = stated.pixel_aspect;
    if (source == nullptr || !region_in_scaled_pixels(region, *source))
        return project;
    // The project is the scaled frame when it is taken from the region or stated as large;
    // a project stated otherwise is the host's own, in canonical units.
    const bool scaled_project = !stated.size || same_point(*stated.size, region_size);
    if (scaled_project)
        project.size = to_canonical(project.size, *source);
    if (scaled_project || !stated.offset)
        project.offset = to_canonical(project.offset, *source);
    return project;
}

ProjectGeometry project_geometry(OFX::ImageEffect& effect, double time)
{
    SourceClip source(effect);
    const StatedProject stated = stated_project(effect, source);
    if (stated.size && stated.offset)
        return read_project(stated, OfxRectD{}, nullptr);
    return read_project(stated, source.clip().getRegionOfDefinition(time), nullptr);
}

ProjectGeometry project_geometry(OFX::ImageEffect& effect, double time,
                                 const RenderedSource& rendered)
{
    SourceClip source(effect);
    const StatedProject stated = stated_project(effect, source);
    OfxRectD region{};
    try {
        region = source.clip().getRegionOfDefinition(time);
    } catch (const OFX::Exception::Suite&) {
        // Nothing to read the units from; what the host states stands.
        if (!(stated.size && stated.offset))
            throw;
        return read_project(stated, region, nullptr);
    }
    return read_project(stated, region, &rendered);
}

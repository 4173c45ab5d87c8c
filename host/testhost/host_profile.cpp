#include "host/testhost/host_profile.h"

namespace testhost {

HostProfile HostProfile::generic() { return HostProfile(); }

HostProfile HostProfile::nuke()
{
    HostProfile p;
    p.name = "uk.co.thefoundry.nuke";
    p.label = "Nuke";
    // Nuke shows one column of controls per tab and no fixed page grid.
    p.max_pages = 0;
    p.page_rows = 0;
    p.page_columns = 0;
    return p;
}

HostProfile HostProfile::fusion()
{
    HostProfile p;
    p.name = "com.eyeonline.Fusion";
    p.label = "Fusion";
    return p;
}

HostProfile HostProfile::toxik()
{
    HostProfile p;
    p.name = "Autodesk Toxik";
    p.label = "Autodesk Toxik";
    return p;
}

HostProfile HostProfile::assimilator()
{
    HostProfile p;
    p.name = "Assimilator";
    p.label = "Assimilator";
    return p;
}

HostProfile HostProfile::mlt()
{
    HostProfile p;
    // Plug-ins do not tell this host apart by name, so the id is only this test host's own.
    p.name = "org.quorvane.testhost.mlt";
    p.label = "MLT";
    p.depths = {"OfxBitDepthByte", "OfxBitDepthShort"};
    p.connected_on_every_clip = false;
    p.project_geometry_on_instance = false;
    p.straight_images_only = true;
    p.row_order = RowOrder::TopDown;
    p.whole_pixel_render_scale = true;
    p.regions_in_frame_pixels = true;
    return p;
}

HostProfile HostProfile::by_name(const std::string& name)
{
    if (name.empty() || name == "generic")
        return generic();
    for (const HostProfile& p : {nuke(), fusion(), toxik(), assimilator(), mlt()}) {
        std::string short_name = p.label;
        for (char& c : short_name)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (name == p.name || name == short_name ||
            (name == "toxik" && p.name == "Autodesk Toxik"))
            return p;
    }
    HostProfile p;
    p.name = name;
    p.label = name;
    return p;
}

bool HostProfile::offers(PixelDepth depth) const
{
    for (const std::string& offered : depths)
        if (offered == ofx_depth_name(depth))
            return true;
    return false;
}

std::string HostProfile::offered_bits() const
{
    std::string text;
    for (std::size_t i = 0; i < depths.size(); ++i) {
        PixelDepth depth = PixelDepth::Float;
        if (!depth_from_ofx_name(depths[i], &depth))
            continue;
        if (!text.empty())
            text += i + 1 == depths.size() ? " and " : ", ";
        text += std::to_string(bits_of(depth));
    }
    return text;
}

HostProfile::ScaledFrame HostProfile::frame_at(const OfxRectI& full, OfxPointD scale,
                                               double pixel_aspect) const
{
    ScaledFrame frame;
    frame.render_scale = scale;
    frame.bounds = scaled_bounds(full, scale);
    if (whole_pixel_render_scale) {
        // The scaled frame's size over the full size. For a frame at the origin, as such a
        // host's frames are, the bounds at that scale are the same frame again, and so are the
        // images handed over (HostImage::scaled).
        const double width = static_cast<double>(full.x2) - full.x1;
        const double height = static_cast<double>(full.y2) - full.y1;
        if (width > 0.0)
            frame.render_scale.x = (frame.bounds.x2 - frame.bounds.x1) / width;
        if (height > 0.0)
            frame.render_scale.y = (frame.bounds.y2 - frame.bounds.y1) / height;
        frame.bounds = scaled_bounds(full, frame.render_scale);
    }
    const OfxRectI& project = regions_in_frame_pixels ? frame.bounds : full;
    frame.project_size = {(static_cast<double>(project.x2) - project.x1) * pixel_aspect,
                          static_cast<double>(project.y2) - project.y1};
    return frame;
}

}  // namespace testhost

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

}  // namespace testhost

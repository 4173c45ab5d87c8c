/*
 * Turns the live parameter set into one plain-value GlassphereValues snapshot and forwards a
 * render call with it. read_glassphere_values copies the scalar parameters by return value, and
 * the point and the three colours through output references. render_images builds that snapshot
 * and passes it, with the instance itself as host, to render_glassphere.
 */
#include "glas_sphere_ofx/glassphere_host.h"

#include "glas_sphere_ofx/glassphere_render.h"

GlassphereValues read_glassphere_values(const GlassphereParameters& p)
{
    GlassphereValues v;
    p.origin.get_value(v.origin_x, v.origin_y);
    v.direction = p.direction.get_value();
    v.radius_x = p.radius_x.get_value();
    v.radius_y = p.radius_y.get_value();
    v.refraction = p.refraction.get_value();
    v.antialias = p.antialias.get_value();
    v.outside_assume = p.outside_assume.get_value();
    // Colours fill three-element arrays in red, green, blue order; no alpha is read, which matches
    // the RGB-only definitions made through rgb().
    p.outside_color.get_value(v.outside_color[0], v.outside_color[1], v.outside_color[2]);
    v.light_direction = p.light_direction.get_value();
    v.light_inclination = p.light_inclination.get_value();
    p.light_color.get_value(v.light_color[0], v.light_color[1], v.light_color[2]);
    v.light_diffuse = p.light_diffuse.get_value();
    v.light_specular = p.light_specular.get_value();
    v.light_glossiness = p.light_glossiness.get_value();
    v.light_back_light = p.light_back_light.get_value();
    v.light_fresnel = p.light_fresnel.get_value();
    v.light_fresnel_curve = p.light_fresnel_curve.get_value();
    p.material_color.get_value(v.material_color[0], v.material_color[1], v.material_color[2]);
    v.material_color_fresnel = p.material_color_fresnel.get_value();
    v.material_color_curve = p.material_color_curve.get_value();
    v.material_transparency = p.material_transparency.get_value();
    v.material_transparency_fresnel = p.material_transparency_fresnel.get_value();
    v.material_fresnel_curve = p.material_fresnel_curve.get_value();
    return v;
}

int GlassphereOFXHost::render_images(const OFX::RenderArguments&, const ImageDescriptor& source,
                                     const ImageDescriptor& output, LayerMap& layers)
{
    // The render arguments go unused; *this serves both as the host and as the parameter set that
    // read_glassphere_values reads.
    return render_glassphere(*this, read_glassphere_values(*this), source, output, layers);
}

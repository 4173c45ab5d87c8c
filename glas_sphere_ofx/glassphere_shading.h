#pragma once
// GlassphereShading<Max>: the glass sphere's shading model for one frame, at full scale Max
// (255, 65535 or 1). The renderer (glassphere_filter.h) builds one from its settings and asks it
// for the lighting of each covered sub-sample (light_sample) and for the colour of each pixel on
// the sphere from the averages over its covered sub-samples (shade_pixel).
//
// Frame: x to the right, y down the rows, z towards the viewer. A sub-sample's unit normal is
// N = (u, v, z), z > 0. The light comes from L = (sin phi sin theta, cos phi sin theta, cos theta)
// with phi = pi - "light direction" and theta = "light inclination": "light direction" 0 puts the
// light above the sphere (towards the top row), 90 degrees to its right; inclination 0 at the
// viewer, 90 in the image plane.
//
// light_sample(u, v, z), results lit (light reflected towards the viewer) and trans (light sent
// through the glass):
//   nl = N . L; H = (2 nl u, 2 nl v, 2 nl z + 1), Hn = H / |H|;
//   spec = (Hn . L)^e and back = (Hn.z Lz - Hn.x Lx - Hn.y Ly)^e with e = 100 x glossiness,
//   each 0 where the power is below 0 or has no real value (a negative base with a fractional
//   exponent), and both 0 where H has length 0 (the normal and the light cancel);
//   nl >= 0: lit = diffuse nl + specular spec, trans = specular transparency back back_light;
//   nl < 0:  lit = 0, trans = (specular (spec + back) - diffuse nl) transparency back_light.
//
// shade_pixel(As, Cs, zbar, lit, trans), with g = 1 - zbar (0 facing the viewer, towards 1 at the
// rim), per colour channel:
//   m = mc + (1 - mc) cf with cf = color_fresnel g^color_curve (the material towards white);
//   T' = transparency (1 - |tf| base^transparency_curve), base g for a negative transparency
//     fresnel tf and zbar otherwise;
//   body = m + T' m (Cs - 1);  F = light_fresnel g^light_fresnel_curve;
//   C = (1 - F)(body + lc (lit + m trans));  A = 1 + T' (As - 1) + lit + trans.
// Float (Max 1) computes these formulas as written. The integer depths compute in channel units
// (colours, lit and trans times Max) with the grouping they were tuned with:
//   m = (M - mc) cf + mc,  body = T' (Cs m / M - m) + m,
//   C = (body M^2 + (m lc trans + lc lit M)(1 - F)) / M^2 - body F,
//   A = ((As - M) T' + M) + lit + trans,
// which is M times the float result up to rounding.
//
// Clamps, after shading: float brings A into [0, 1] and leaves the colours unbounded; the integer
// depths bring all four into [0, M]. Either way a value that is not a number becomes 0
// (clamp_nan_as_zero), so a degenerate light or normal can never store full scale.
//
// A power whose coefficient is 0 is not computed: the coefficient times a power in [0, 1] is 0
// either way, so the defaults (no colour or transparency fresnel) cost one power per pixel.
//
// Everything is double precision and the object is only read while rendering: one shading
// serves every worker.

#include <algorithm>
#include <cmath>

#include "glas_sphere_ofx/glassphere_settings.h"
#include "imaging/color_helpers.h"
#include "imaging/double_lanes.h"  // the renderer's lanes, which the templates below also take
#include "imaging/pixel_rgb.h"

// The steps the renderer also forms on lanes of sub-samples are forced inline, so that a lane
// vector never crosses a call (code built for AVX2 inlines them into itself).
#if defined(__GNUC__)
#define QV_GLASSPHERE_INLINE __attribute__((always_inline)) inline
#else
#define QV_GLASSPHERE_INLINE inline
#endif

// v brought into [0, max], a NaN as 0. The glass's clamp: unlike the arithmetic pixel's clamp
// (which sends NaN to full scale), a NaN here comes from a degenerate light or normal and must
// show nothing rather than full white.
inline double clamp_nan_as_zero(double v, double max)
{
    if (!(v > 0.0))
        return 0.0;  // also NaN
    return v < max ? v : max;
}

// A colour value of the float path made finite: NaN as 0, beyond the single-precision range at
// its largest value, so the store never writes an infinity.
inline double finite_float_value(double v)
{
    constexpr double largest = 3.4028234663852886e38;  // FLT_MAX
    if (std::isnan(v))
        return 0.0;
    return std::max(-largest, std::min(v, largest));
}

// Unit vector towards the light.
struct GlassphereLight {
    double x = 0.0;
    double y = 0.0;
    double z = 1.0;
};

// L for the light angles of the settings (radians: phi = pi - direction, theta = inclination).
inline GlassphereLight glassphere_light(double light_direction, double light_inclination)
{
    const double sin_theta = std::sin(light_inclination);
    return GlassphereLight{std::sin(light_direction) * sin_theta,
                           std::cos(light_direction) * sin_theta, std::cos(light_inclination)};
}

template <int Max>
class GlassphereShading {
public:
    static constexpr double M = Max;
    using Arith = ArithPixel<Max>;

    struct LightTerms {
        double lit = 0.0;    // channel units
        double trans = 0.0;
    };

    explicit GlassphereShading(const GlassphereSettings& settings)
        : GlassphereShading(settings, glassphere_light(settings.light_direction,
                                                        settings.light_inclination))
    {
    }

    // The same with the light given as a unit vector.
    GlassphereShading(const GlassphereSettings& settings, const GlassphereLight& light)
        : light_(light), diffuse_(settings.light_diffuse), specular_(settings.light_specular),
          exponent_(100.0 * settings.light_glossiness), back_light_(settings.light_back_light),
          transparency_(settings.transparency),
          transparency_fresnel_(settings.transparency_fresnel),
          transparency_curve_(settings.transparency_curve),
          color_fresnel_(settings.color_fresnel), color_curve_(settings.color_curve),
          light_fresnel_(settings.light_fresnel),
          light_fresnel_curve_(settings.light_fresnel_curve),
          transmits_(settings.transparency != 0.0 && settings.light_back_light != 0.0),
          light_color_{settings.light_color.r * M, settings.light_color.g * M,
                       settings.light_color.b * M},
          material_color_{settings.material_color.r * M, settings.material_color.g * M,
                          settings.material_color.b * M}
    {
    }

    const GlassphereLight& light() const { return light_; }

    // light_sample in steps, so that the renderer can form all but the powers for several
    // sub-samples side by side (D a double, or lanes of doubles computing each lane alike, with
    // masks for bools) and take the powers of many sub-samples in one loop: half_vector gives nl
    // and H with its squared length, power_bases the two powers' bases from H and its length,
    // takes_specular and takes_back say which powers a sub-sample's terms need (the others are
    // 0), power raises a base, light_terms gives the terms from nl and the powers.
    template <class D>
    struct HalfVector {
        D nl, hx, hy, hz, length_squared;
    };
    template <class D>
    struct PowerBases {
        D specular, back;
    };
    template <class D>
    struct Terms {
        D lit, trans;
    };

    template <class D>
    QV_GLASSPHERE_INLINE HalfVector<D> half_vector(D u, D v, D z) const
    {
        const GlassphereLight& L = light_;
        HalfVector<D> H;
        H.nl = (L.x * u + L.y * v) + L.z * z;
        const D h = 2.0 * H.nl;
        H.hx = h * u;
        H.hy = h * v;
        H.hz = h * z + 1.0;
        H.length_squared = (H.hx * H.hx + H.hy * H.hy) + H.hz * H.hz;
        return H;
    }

    // The bases, read only where the length is positive.
    template <class D>
    QV_GLASSPHERE_INLINE PowerBases<D> power_bases(const HalfVector<D>& H, D length) const
    {
        const GlassphereLight& L = light_;
        const D nx = H.hx / length;
        const D ny = H.hy / length;
        const D nz = H.hz / length;
        return PowerBases<D>{(nx * L.x + ny * L.y) + nz * L.z, (nz * L.z - nx * L.x) - ny * L.y};
    }

    // Whether the terms need the specular power and the back power: never without specular
    // light, else only where H has a length; the back power only where light passes through
    // the glass, the specular power also where the light falls on the front (nl >= 0).
    bool takes_powers() const { return specular_ != 0.0; }
    bool transmits() const { return transmits_; }
    template <class D>
    QV_GLASSPHERE_INLINE auto takes_specular(D nl, D length) const
    {
        return transmits_ ? (length > 0.0) : ((length > 0.0) & (nl >= 0.0));
    }

    // base^e, or 0 where that is below 0 or not a real number.
    double power(double base) const
    {
        const double p = std::pow(base, exponent_);
        return p >= 0.0 ? p : 0.0;
    }

    template <class D>
    QV_GLASSPHERE_INLINE Terms<D> light_terms(D nl, D spec, D back) const
    {
        const auto front = nl >= 0.0;
        const D front_lit = diffuse_ * nl + specular_ * spec;
        const D front_trans = ((specular_ * transparency_) * back) * back_light_;
        const D behind_trans =
            ((specular_ * (spec + back) - diffuse_ * nl) * transparency_) * back_light_;
        const D none{};  // 0 in every lane
        Terms<D> terms{front ? front_lit : none, front ? front_trans : behind_trans};
        if constexpr (Max != 1) {
            terms.lit = terms.lit * M;
            terms.trans = terms.trans * M;
        }
        return terms;
    }

    LightTerms light_sample(double u, double v, double z) const
    {
        const HalfVector<double> H = half_vector(u, v, z);
        const double length = std::sqrt(H.length_squared);
        double spec = 0.0;
        double back = 0.0;
        if (takes_powers() && length > 0.0) {
            const PowerBases<double> bases = power_bases(H, length);
            if (takes_specular(H.nl, length))
                spec = power(bases.specular);
            if (transmits_)
                back = power(bases.back);
        }
        const Terms<double> terms = light_terms(H.nl, spec, back);
        return LightTerms{terms.lit, terms.trans};
    }

    // Colour and alpha of a pixel on the sphere from the averages over its covered sub-samples:
    // alpha As, alpha-weighted colour Cs, normal depth zbar, lit and trans, all in channel units;
    // clamped as the header says.
    Arith shade_pixel(double As, const RgbColor& Cs, double zbar, double lit, double trans) const
    {
        const double g = 1.0 - zbar;
        const double cf = color_fresnel_ == 0.0 ? 0.0 : color_fresnel_ * std::pow(g, color_curve_);
        const double base = transparency_fresnel_ < 0.0 ? g : zbar;
        const double tp =
            transparency_fresnel_ == 0.0
                ? transparency_
                : transparency_ * (1.0 - std::fabs(transparency_fresnel_) *
                                             std::pow(base, transparency_curve_));
        const double F =
            light_fresnel_ == 0.0 ? 0.0 : light_fresnel_ * std::pow(g, light_fresnel_curve_);

        Arith out;
        out.r = shade_channel(Cs.r, material_color_.r, light_color_.r, cf, tp, F, lit, trans);
        out.g = shade_channel(Cs.g, material_color_.g, light_color_.g, cf, tp, F, lit, trans);
        out.b = shade_channel(Cs.b, material_color_.b, light_color_.b, cf, tp, F, lit, trans);
        if constexpr (Max == 1) {
            out.a = ((1.0 + tp * (As - 1.0)) + lit) + trans;
            out.r = finite_float_value(out.r);
            out.g = finite_float_value(out.g);
            out.b = finite_float_value(out.b);
            out.a = clamp_nan_as_zero(out.a, 1.0);
        } else {
            out.a = (((As - M) * tp + M) + lit) + trans;
            clamp_all(out);
        }
        return out;
    }

    // The integer depths' clamp of all four channels into [0, M], NaN as 0; the float depth's
    // of alpha into [0, 1] with the colours made finite.
    static void clamp_all(Arith& p)
    {
        if constexpr (Max == 1) {
            p.r = finite_float_value(p.r);
            p.g = finite_float_value(p.g);
            p.b = finite_float_value(p.b);
            p.a = clamp_nan_as_zero(p.a, 1.0);
        } else {
            p.r = clamp_nan_as_zero(p.r, M);
            p.g = clamp_nan_as_zero(p.g, M);
            p.b = clamp_nan_as_zero(p.b, M);
            p.a = clamp_nan_as_zero(p.a, M);
        }
    }

private:

    // One colour channel: Cs the alpha-weighted refracted colour, mc the material's and lc the
    // light's channel (both in channel units).
    static double shade_channel(double Cs, double mc, double lc, double cf, double tp, double F,
                                double lit, double trans)
    {
        if constexpr (Max == 1) {
            const double m = mc + (1.0 - mc) * cf;
            const double body = m + (tp * m) * (Cs - 1.0);
            return (1.0 - F) * (body + lc * (lit + m * trans));
        } else {
            constexpr double M2 = M * M;
            const double m = (M - mc) * cf + mc;
            const double body = tp * ((Cs * m) / M - m) + m;
            return (body * M2 + ((m * lc) * trans + (lc * lit) * M) * (1.0 - F)) / M2 - body * F;
        }
    }

    GlassphereLight light_;
    double diffuse_;
    double specular_;
    double exponent_;
    double back_light_;
    double transparency_;
    double transparency_fresnel_;
    double transparency_curve_;
    double color_fresnel_;
    double color_curve_;
    double light_fresnel_;
    double light_fresnel_curve_;
    // Whether light passes through the glass at all: else the back power is multiplied by 0
    // and not taken.
    bool transmits_;
    RgbColor light_color_;     // channel units
    RgbColor material_color_;  // channel units
};

#pragma once
// What the plain and the aberration blur's tests write plainly in their loops: the loaded pixel
// (colour premultiplied unless the source is, then linearised with gamma correction: 8 and 16
// bits through the decode of the transfer tables, which have tests of their own, float through
// the library's pow; alpha as stored) and the integer store (the store of every plug-in,
// store_component, which has tests of its own).

#include <cmath>
#include <vector>

#include "imaging/pixel_rgb.h"
#include "imaging/rec709_transfer.h"

// The transfer tables of full scale Max filled on one thread (nothing at float).
template <int Max>
struct ReferenceCodes {
    ReferenceCodes()
    {
        if constexpr (Max != 1) {
            decode.resize(Max + 1);
            encode.resize(rec709_encode_table_size);
            fill_rec709_decode_table(decode.data(), Max, 0, Max + 1);
            fill_rec709_encode_table(encode.data(), Max, 0, rec709_encode_table_size);
            codes = Rec709CodeTables<Max>(decode.data(), encode.data());
        }
    }
    ReferenceCodes(const ReferenceCodes&) = delete;
    ReferenceCodes& operator=(const ReferenceCodes&) = delete;

    std::vector<float> decode;
    std::vector<float> encode;
    Rec709CodeTables<Max> codes;
};

template <class Pixel>
void reference_load(const Pixel& p, bool premultiplied, bool gamma_correction,
                    const ReferenceCodes<Pixel::max_value>& tables, double* v)
{
    constexpr int Max = Pixel::max_value;
    const double a = p.a;
    double c[3] = {double(p.r), double(p.g), double(p.b)};
    for (double& ch : c) {
        if (!premultiplied)
            ch = Max == 1 ? ch * a : ch * (a * (1.0 / Max));
        if constexpr (Max != 1) {
            if (gamma_correction)
                ch = tables.codes.decode(ch);
        } else if (gamma_correction)
            ch = ch > 0.081 ? std::pow((ch + 0.099) * 0.9099181073703367, 2.2222222222222223)
                            : ch * 0.2222222222222222;
    }
    v[0] = c[0];
    v[1] = c[1];
    v[2] = c[2];
    v[3] = a;
}

template <class Pixel>
void reference_store_integer(Pixel& out, const double* c, double a)
{
    using C = typename Pixel::component;
    out.r = store_component<C>(c[0]);
    out.g = store_component<C>(c[1]);
    out.b = store_component<C>(c[2]);
    out.a = store_component<C>(a);
}

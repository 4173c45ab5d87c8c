#pragma once
// Gamma tables: the "gamma" curve (and optionally the Rec. 709 encode) of the integer depths as
// 32768 single-precision values spanning full scale, so each colour channel of a composite costs
// one lookup instead of a pow.
//
// Entry i (0 .. 32767) stands for the input i / 32767 of full scale and holds the curve's value
// in channel units (0 .. max). A render builds its table once per frame, before the composite,
// in host memory (GammaTable), and never keeps it between frames. The float depth has no table:
// it raises each value to the power per pixel.
//
// Lookup: a channel value v reads entry (int)(v x 32767 / max), truncated toward zero, with the
// factor 128.49803921568628 at 255 and 0.49999237048905165 at 65535; full scale reads entry
// 32767, zero entry 0. gamma_table_index first brings v into [0, max] by the clamp rule of the
// arithmetic pixel (clamp_channel_lanes: below 0: 0; anything not at most max, NaN included:
// max), so no value can index outside the table.

#include <cstdint>
#include <type_traits>

#include "framework/quorvane_host.h"
#include "imaging/double_lanes.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_rgb.h"

constexpr int gamma_table_size = 32768;
constexpr int gamma_table_last = gamma_table_size - 1;
constexpr std::uint64_t gamma_table_bytes = gamma_table_size * sizeof(float);

// The radial blur's table. For each entry, with every rounding as written:
//   e32 = (float)inverse_gamma, once; x = (float)i x (float)(1/32767) in single precision;
//   t = (float)pow(x, e32) in double;
//   with gamma_correction (rec709_encode_single, rec709_transfer.h): t >= 0.018 (t widened) ?
//     (float)(pow(t, 0.45f) x 1.099f - 0.099f) in double with the single-precision constants
//     widened : t x 4.5f in single (NaN: here);
//   T[i] = t x (float)max in single precision.
// max is 255 or 65535.
void fill_gamma_table(float* table, double inverse_gamma, bool gamma_correction, double max);

// The volumetric light's and highlight bloom's table: the same x and e32, no encode, and
// T[i] = (float)(pow(x, e32) x max) with the product in double and one rounding at the end.
void fill_gamma_power_table(float* table, double inverse_gamma, double max);

// Table index of channel value v at full scale Max (255 or 65535), clamped as described above;
// D a double (an int index) or DoubleLanes (IntLanes, each lane alike).
template <int Max, class D>
QV_LANES_INLINE auto gamma_table_index_lanes(D v)
{
    static_assert(Max == 255 || Max == 65535, "gamma tables serve the integer depths");
    constexpr double index_factor = 32767.0 / Max;
    const auto index = truncate_to_int(clamp_channel_lanes<Max>(v) * index_factor);
    using Index = decltype(index);
    return index > gamma_table_last ? splat<std::remove_const_t<Index>>(gamma_table_last) : index;
}

// The table's values for channel values v, widened to double.
template <int Max, class D>
QV_LANES_INLINE D gamma_lookup_lanes(const float* table, D v)
{
    const auto index = gamma_table_index_lanes<Max>(v);
    if constexpr (std::is_same<D, double>::value) {
        return static_cast<double>(table[index]);
    } else {
        static_assert(sizeof(D) == 4 * sizeof(double), "a gather of four lanes");
        return D{double(table[index[0]]), double(table[index[1]]), double(table[index[2]]),
                 double(table[index[3]])};
    }
}

template <int Max>
inline int gamma_table_index(double v)
{
    return gamma_table_index_lanes<Max>(v);
}

template <int Max>
inline double gamma_lookup(const float* table, double v)
{
    return gamma_lookup_lanes<Max>(table, v);
}

// A gamma table in host memory: a HostBuffer of gamma_table_size floats, given back when the
// owner goes (move-only). Check it with `if (!table)` and return the host's out-of-memory status
// when the host had no block.
class GammaTable : public HostBuffer<float> {
public:
    explicit GammaTable(QuorvaneHost& host) : HostBuffer<float>(host, gamma_table_size) {}
};

/*
 * Fills the gamma tables: entry i raises i/32767 to inverse_gamma, optionally Rec. 709 encodes it,
 * and scales it by max.
 */
#include "imaging/gamma_table.h"

#include <cmath>

#include "imaging/rec709_transfer.h"

namespace {

// The single-precision value nearest 1/32767; x = i x this, in single precision, reaches exactly
// 1.0 at i = 32767.
constexpr float inverse_last_index = 1.0f / 32767.0f;

}  // namespace

void fill_gamma_table(float* table, double inverse_gamma, bool gamma_correction, double max)
{
    const float e32 = static_cast<float>(inverse_gamma);
    const float scale = static_cast<float>(max);
    for (int i = 0; i < gamma_table_size; ++i) {
        // At i = 32767, x is exactly 1.0, so pow gives 1 and the last entry is the curve's
        // full-scale value.
        const float x = static_cast<float>(i) * inverse_last_index;
        float t = static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(e32)));
        if (gamma_correction)
            t = rec709_encode_single(t);
        table[i] = t * scale;
    }
}

void fill_gamma_power_table(float* table, double inverse_gamma, double max)
{
    const float e32 = static_cast<float>(inverse_gamma);
    for (int i = 0; i < gamma_table_size; ++i) {
        const float x = static_cast<float>(i) * inverse_last_index;
        // The product with max is formed in double and rounded to float once, whereas
        // fill_gamma_table rounds t before scaling.
        table[i] = static_cast<float>(
            std::pow(static_cast<double>(x), static_cast<double>(e32)) * max);
    }
}

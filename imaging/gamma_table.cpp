#include "imaging/gamma_table.h"

#include <cmath>

namespace {

// The single-precision value nearest 1/32767; x = i x this, in single precision, reaches exactly
// 1.0 at i = 32767.
constexpr float inverse_last_index = 1.0f / 32767.0f;

// The Rec. 709 encode constants in single precision, widened where the encode works in double.
constexpr float encode_exponent = 0.45f;
constexpr float encode_gain = 1.099f;
constexpr float encode_offset = 0.099f;
constexpr float encode_linear_slope = 4.5f;
constexpr double encode_threshold = 0.018;

}  // namespace

void fill_gamma_table(float* table, double inverse_gamma, bool gamma_correction, double max)
{
    const float e32 = static_cast<float>(inverse_gamma);
    const float scale = static_cast<float>(max);
    for (int i = 0; i < gamma_table_size; ++i) {
        const float x = static_cast<float>(i) * inverse_last_index;
        float t = static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(e32)));
        if (gamma_correction) {
            if (static_cast<double>(t) >= encode_threshold)
                t = static_cast<float>(
                    std::pow(static_cast<double>(t), static_cast<double>(encode_exponent)) *
                        static_cast<double>(encode_gain) -
                    static_cast<double>(encode_offset));
            else
                t = t * encode_linear_slope;
        }
        table[i] = t * scale;
    }
}

void fill_gamma_power_table(float* table, double inverse_gamma, double max)
{
    const float e32 = static_cast<float>(inverse_gamma);
    for (int i = 0; i < gamma_table_size; ++i) {
        const float x = static_cast<float>(i) * inverse_last_index;
        table[i] = static_cast<float>(
            std::pow(static_cast<double>(x), static_cast<double>(e32)) * max);
    }
}

#include "box_blur_ofx/transfer_tables.h"

#include <cmath>

namespace {

// x = i x 2^-15, exactly i / 32768.
constexpr double table_step = 3.0517578125e-05;
// The linear branches formed from i: 1/(32768 x 4.5) and 4.5/32768.
constexpr double decode_linear_per_entry = 6.781684027777777e-06;
constexpr double encode_linear_per_entry = 0.0001373291015625;

}  // namespace

void fill_transfer_tables(float* decode_table, float* encode_table, double max,
                          bool gamma_correction)
{
    if (!gamma_correction) {
        const double per_entry = max * table_step;  // max / 32768, exact
        for (int i = 0; i < transfer_table_size; ++i) {
            const float v = static_cast<float>(i * per_entry);
            decode_table[i] = v;
            encode_table[i] = v;
        }
        return;
    }
    for (int i = 0; i < transfer_table_size; ++i) {
        const double x = i * table_step;
        const double d = x > rec709_encoded_threshold
                             ? std::pow((x + rec709_offset) * rec709_inverse_gain,
                                        rec709_inverse_exponent)
                             : i * decode_linear_per_entry;
        const double e = x >= rec709_linear_threshold
                             ? std::pow(x, rec709_exponent) * rec709_gain - rec709_offset
                             : i * encode_linear_per_entry;
        // For max 1 the product is d and e exactly.
        decode_table[i] = static_cast<float>(max * d);
        encode_table[i] = static_cast<float>(max * e);
    }
}

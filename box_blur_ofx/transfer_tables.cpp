#include "box_blur_ofx/transfer_tables.h"

#include <cmath>

#include "imaging/power_span.h"

namespace {

// x = i x 2^-15, exactly i / 32768.
constexpr double table_step = 3.0517578125e-05;
// The linear branches formed from i: 1/(32768 x 4.5) and 4.5/32768.
constexpr double decode_linear_per_entry = 6.781684027777777e-06;
constexpr double encode_linear_per_entry = 0.0001373291015625;

// Pixels gathered for one call of a span transfer.
constexpr int transfer_span = 64;

// The colours of `count` pixels (4 doubles each) through `transfer`, gathered in spans.
template <class Transfer>
void transfer_colours(double* pixels, int count, Transfer transfer)
{
    double colours[3 * transfer_span];
    for (int first = 0; first < count; first += transfer_span) {
        const int n = count - first < transfer_span ? count - first : transfer_span;
        double* p = pixels + 4 * first;
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                colours[3 * i + c] = p[4 * i + c];
        transfer(colours, colours, 3 * n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                p[4 * i + c] = colours[3 * i + c];
    }
}

}  // namespace

void encode_colours(double* pixels, int count)
{
    transfer_colours(pixels, count, rec709_encode_span);
}

void decode_colours(double* pixels, int count)
{
    transfer_colours(pixels, count, rec709_decode_span);
}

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

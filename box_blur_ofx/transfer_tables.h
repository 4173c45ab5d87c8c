#pragma once
// The box blur's Rec. 709 transfer tables and the loaded pixel of its running-sum blurs.
//
// With "gama correction" on, the blurs average colour in linear light: each source colour is
// decoded before it enters the sums and each mean re-encoded when it is written. At 8 and 16 bits
// both transfers are lookups in two tables of 32768 single-precision values, so a frame costs
// 65536 pow calls instead of several per pixel; the float depth applies the formulas of
// imaging/color_helpers.h per value.
//
// Entry i stands for x = i / 32768 (the last entry is x = 32767/32768, not 1) and holds the
// transfer of x in channel units 0 .. max:
//   with gamma correction   decode: x > 0.081 ? max x ((x + 0.099) x (1/1.099))^(1/0.45)
//                                              : max x (i x 1/(32768 x 4.5))
//                           encode: x >= 0.018 ? max x (1.099 x x^0.45 - 0.099)
//                                               : max x (i x 4.5/32768)
//                           (the linear branches formed from i; max 1 leaves the product out)
//   without                 both: i x max/32768.
// Every entry is computed in double and rounded once to single precision. Lookups read entry
// (int)(v x 32767/max) (imaging/gamma_table.h, the same index rule as the gamma tables, clamped
// into the table), so full scale reads the last entry. Sampling i/32768 while indexing by
// 32767/max loses a little on every trip through both tables: an opaque 8-bit value c >= 1 comes
// back as c - 1 even without gamma correction. Projects were tuned with that, so it stays.

#include <cstdint>

#include "framework/quorvane_host.h"
#include "imaging/color_helpers.h"
#include "imaging/gamma_table.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_rgb.h"
#include "imaging/power_span.h"
#include "imaging/quorvane_filter.h"

constexpr int transfer_table_size = 32768;

// Fills all 32768 entries of both tables for full scale `max` (255, 65535 or 1).
void fill_transfer_tables(float* decode_table, float* encode_table, double max,
                          bool gamma_correction);
// Entries [first, end) of both tables, each as fill_transfer_tables makes it (so parts may be
// filled on different threads).
void fill_transfer_table_entries(float* decode_table, float* encode_table, double max,
                                 bool gamma_correction, int first, int end);

// Both tables in host memory for one render, given back when the owner goes. Check with
// `if (!tables)`: either block missing means out of memory.
class TransferTables {
public:
    explicit TransferTables(QuorvaneHost& host)
        : decode_(host, transfer_table_size), encode_(host, transfer_table_size)
    {
    }
    explicit operator bool() const { return decode_ && encode_; }
    void fill(double max, bool gamma_correction)
    {
        fill_transfer_tables(decode_.data(), encode_.data(), max, gamma_correction);
    }
    // Both tables filled on the host's threads (with gamma correction they cost 65536 pows);
    // returns iterate's status.
    int fill_on_threads(QuorvaneHost& host, double max, bool gamma_correction)
    {
        return run_item_chunks(host, transfer_table_size, 2048,
                               [&](std::int64_t first, std::int64_t end) {
            fill_transfer_table_entries(decode_.data(), encode_.data(), max, gamma_correction,
                                        int(first), int(end));
        });
    }
    const float* decode() const { return decode_.data(); }
    const float* encode() const { return encode_.data(); }

private:
    HostBuffer<float> decode_;
    HostBuffer<float> encode_;
};

// The colours of `count` pixels (4 doubles each, alpha untouched) through the Rec. 709 decode of
// the float depth a span at a time (rec709_decode_quick_span: within a unit in the last place of
// the library's pow): the loads at float with gamma correction.
void decode_colours(double* pixels, int count);

// The Rec. 709 encode of a float-depth mean, bracketed cheaply: when it returns true, the exact
// encode, c >= 0.018 ? pow(c, 0.45) x 1.099 - 0.099 : c x 4.5, lies in [low, high] for a pow
// within a unit in the last place of the true power (the maths library's and pow_span alike).
// The bracket is a few units in the 40th bit wide, so a store that rounds both ends to the
// same float (through operations that never decrease with their input, as the filters' stores
// do) has the exact store's bits without any pow; the rare value whose ends round apart, and any
// c the cheap power does not cover (NaN, infinities, beyond 2^127), go the exact way (false).
bool bracket_rec709_encode(double c, double& low, double& high);

// The brackets of `count` values, several at a time; where bracket_rec709_encode would return
// false the bracket is [-infinity, infinity], which no store rounds to one value unless it
// ignores its input.
void bracket_rec709_encodes(const double* c, double* low, double* high, int count);

// The float stores of the encoded colours of `count` pixels (means: 4 doubles a pixel, alpha
// not read): stored[4 k + i] = (float)min(max(e x factors[k], floor), largest float) for i < 3,
// e the exact encode of means[4 k + i] (floor 0 or -FLT_MAX, the filters' two store rules; NaN
// is never decided). Where the bracket cannot decide a lane, bit i of undecided[k] is set and
// the caller stores that lane from the exact encode. Returns the number of pixels with such a
// lane.
int store_rec709_encodes(const double* means, const double* factors, double floor,
                         float* stored, unsigned char* undecided, int count);

// The aberration blur's float stores with gamma correction of `count` pixels (mixes: R, G, B, A
// doubles a pixel): each colour raised to 0 (not a number: 0) and encoded, alpha raised to the
// largest encoded colour (at most 1) where below it, the colours divided by alpha unless the
// output is premultiplied (only where alpha > 0), all four stored as the float store does (not
// a number 0, beyond the largest float its sign's largest float). From the brackets of the
// three encodes, four pixels at once; stored[4 k ..] holds pixel k's floats where its brackets
// decide all four, else undecided[k] is 1 (where the raise or the division may go either way
// within a bracket, or a float does) and the caller finishes that pixel with the exact encodes.
// Returns the number of undecided pixels.
int store_raised_rec709_encodes(const double* mixes, bool premultiplied, float* stored,
                                unsigned char* undecided, int count);

// How the float depth raises its Rec. 709 decode's powers: the maths library's pow, value by
// value, or a span at a time within a unit in the last place of it (decode_colours; a float
// frame then stores a few pixels in a million a unit or so apart from the library pow's).
enum class TransferPowers { exact, span };

// A source pixel as it enters the sums of the plain and the aberration blur, in channel units:
// colour premultiplied by alpha / max unless the source already is, then linearised (8 and 16
// bits: the decode table, which also holds the identity-like ramp when gamma correction is off;
// float: the Rec. 709 decode when gamma correction is on, its powers as `powers` says); alpha as
// stored. The float depth needs no table (decode_table may be null there).
template <class Pixel>
class LinearLoader {
public:
    static constexpr int Max = Pixel::max_value;

    LinearLoader(const float* decode_table, bool premultiplied, bool gamma_correction,
                 TransferPowers powers = TransferPowers::exact)
        : table_(decode_table), premultiplied_(premultiplied), gamma_correction_(gamma_correction),
          powers_(powers)
    {
    }

    // out[0..3] = R, G, B, A of the loaded pixel.
    void load(const Pixel& p, double* out) const { load_row(&p, 1, out); }

    // `count` pixels into out (4 doubles a pixel): the variant picked once for the run, so the
    // loop carries no switch.
    void load_row(const Pixel* pixels, int count, double* out) const
    {
        if (premultiplied_)
            load_as<true>(pixels, count, out);
        else
            load_as<false>(pixels, count, out);
    }

private:
    template <bool Premultiplied>
    void load_as(const Pixel* pixels, int count, double* out) const
    {
        for (int i = 0; i < count; ++i) {
            const Pixel& p = pixels[i];
            const double a = static_cast<double>(p.a);
            double r = static_cast<double>(p.r);
            double g = static_cast<double>(p.g);
            double b = static_cast<double>(p.b);
            if constexpr (Max == 1) {
                if constexpr (!Premultiplied) {
                    r = r * a;
                    g = g * a;
                    b = b * a;
                }
            } else {
                if constexpr (!Premultiplied) {
                    const double f = a * ArithPixel<Max>::inverse_full_scale;
                    r = r * f;
                    g = g * f;
                    b = b * f;
                }
                r = gamma_lookup<Max>(table_, r);
                g = gamma_lookup<Max>(table_, g);
                b = gamma_lookup<Max>(table_, b);
            }
            double* o = out + 4 * i;
            o[0] = r;
            o[1] = g;
            o[2] = b;
            o[3] = a;
        }
        if constexpr (Max == 1) {
            if (gamma_correction_ && powers_ == TransferPowers::span) {
                decode_colours(out, count);
            } else if (gamma_correction_) {
                for (int i = 0; i < count; ++i)
                    for (int c = 0; c < 3; ++c)
                        out[4 * i + c] = rec709_decode(out[4 * i + c]);
            }
        }
    }

    const float* table_;
    bool premultiplied_;
    bool gamma_correction_;
    TransferPowers powers_;
};

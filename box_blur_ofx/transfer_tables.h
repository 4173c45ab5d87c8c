#pragma once
// The box blur's transfer tables in host memory and the loaded pixel of its running-sum blurs.
//
// With "gama correction" on, the blurs average colour in linear light: each source colour is
// decoded before it enters the sums and each mean re-encoded when it is written. At 8 and 16 bits
// both transfers are lookups in the tables of imaging/rec709_transfer.h (Rec709CodeTables), which
// give every code back as itself; the float depth applies the formulas per value. Without gamma
// correction both are the identity, and no table is made.

#include <cstdint>
#include <optional>

#include "framework/quorvane_host.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_rgb.h"
#include "imaging/quorvane_filter.h"
#include "imaging/rec709_transfer.h"

// Both tables of full scale `max` (255 or 65535) in host memory for one render, given back when
// the owner goes. Check with `if (!tables)`: either block missing means out of memory.
class TransferTables {
public:
    TransferTables(QuorvaneHost& host, int max)
        : max_(max), decode_(host, std::int64_t(max) + 1),
          encode_(host, rec709_encode_table_size)
    {
    }
    explicit operator bool() const { return decode_ && encode_; }
    // Both tables filled on the host's threads (they cost a pow an entry); returns iterate's
    // status.
    int fill_on_threads(QuorvaneHost& host)
    {
        const int decode_size = max_ + 1;
        return run_item_chunks(host, decode_size + rec709_encode_table_size, 2048,
                               [&](std::int64_t first, std::int64_t end) {
            if (first < decode_size)
                fill_rec709_decode_table(decode_.data(), max_, int(first),
                                         int(end < decode_size ? end : decode_size));
            if (end > decode_size)
                fill_rec709_encode_table(encode_.data(), max_,
                                         int((first > decode_size ? first : decode_size) -
                                             decode_size),
                                         int(end - decode_size));
        });
    }
    // The filled tables, read at full scale Max (the max they were made for).
    template <int Max>
    Rec709CodeTables<Max> codes() const
    {
        return Rec709CodeTables<Max>(decode_.data(), encode_.data());
    }

private:
    int max_;
    HostBuffer<float> decode_;
    HostBuffer<float> encode_;
};

// The tables a blur at full scale Max takes from the host: only the integer depths with gamma
// correction have any (check the result with `tables && !*tables` for out of memory).
template <int Max>
std::optional<TransferTables> transfer_tables_for(QuorvaneHost& host, bool gamma_correction)
{
    std::optional<TransferTables> tables;
    if (Max != 1 && gamma_correction)
        tables.emplace(host, Max);
    return tables;
}

// Fills `tables`, where there are any, and hands their lookups to `codes`; the status of the
// fill, or ok where there is nothing to fill.
template <int Max>
int fill_code_tables(QuorvaneHost& host, std::optional<TransferTables>& tables,
                     Rec709CodeTables<Max>& codes)
{
    if constexpr (Max != 1)
        if (tables) {
            const int status = tables->fill_on_threads(host);
            if (status != host.status_ok())
                return status;
            codes = tables->codes<Max>();
        }
    return host.status_ok();
}

// What the running-sum blurs multiply a mean's colours by on their way out at full scale Max:
// (1 / alpha) x Max for a straight output where alpha > 0, else 1. The encode of the 8- and
// 16-bit tables takes the same factor, to pick between the values on the two overlapping branches
// the one that stores as a whole code.
template <int Max>
inline double output_colour_factor(bool premultiplied_output, double alpha)
{
    return !premultiplied_output && alpha > 0.0 ? (1.0 / alpha) * Max : 1.0;
}

// How the float depth raises its Rec. 709 decode's powers: the maths library's pow, value by
// value, or a span at a time within a unit in the last place of it (decode_colours; a float
// frame then stores a few pixels in a million a unit or so apart from the library pow's).
enum class TransferPowers { exact, span };

// A source pixel as it enters the sums of the plain and the aberration blur, in channel units:
// colour premultiplied by alpha / max unless the source already is, then linearised when gamma
// correction is on (8 and 16 bits: the decode of `codes`; float: the Rec. 709 decode, its powers
// as `powers` says); alpha as stored. Only the integer depths with gamma correction read `codes`
// (null elsewhere).
template <class Pixel>
class LinearLoader {
public:
    static constexpr int Max = Pixel::max_value;

    LinearLoader(const Rec709CodeTables<Max>* codes, bool premultiplied, bool gamma_correction,
                 TransferPowers powers = TransferPowers::exact)
        : codes_(codes), premultiplied_(premultiplied), gamma_correction_(gamma_correction),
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
                if constexpr (Premultiplied) {
                    // Whole codes: their own entries.
                    if (gamma_correction_) {
                        r = codes_->decode_code(p.r);
                        g = codes_->decode_code(p.g);
                        b = codes_->decode_code(p.b);
                    }
                } else if (gamma_correction_) {
                    r = codes_->decode(r);
                    g = codes_->decode(g);
                    b = codes_->decode(b);
                }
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

    const Rec709CodeTables<Max>* codes_;
    bool premultiplied_;
    bool gamma_correction_;
    TransferPowers powers_;
};

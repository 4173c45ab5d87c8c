#pragma once
// Small images for the imaging tests, in the two memory orders the passes meet.
//
// TestImage<Pixel>(w, h) owns w x h pixels (plus `padding` unused pixels at the end of every row,
// filled with a marker so a pass that writes past its width shows it).
// view() sees them in the order they were made in:
//   RowOrder::top_down: rows from the start of memory down, as a work image.
//   RowOrder::bottom_up: the way the host hands an image over: memory rows run bottom-up and the
//     view is built from descriptor() by view_from_descriptor (accumulation pixels, which no host
//     hands over, by hand alike), so it steps by negative row bytes.
// at(i, j) addresses column i of picture row j (top-down) in whichever order the image was made.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/image_descriptor.h"
#include "imaging/pixel_array.h"
#include "imaging/pixel_rgb.h"

enum class RowOrder { top_down, bottom_up };

template <class Pixel>
class TestImage {
public:
    TestImage(int width, int height, const Pixel& fill = Pixel{},
              RowOrder order = RowOrder::top_down, int padding = 0)
        : width_(width), height_(height), stride_(width + padding), order_(order),
          pixels_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height),
                  padding_marker())
    {
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
                at(i, j) = fill;
    }

    int width() const { return width_; }
    int height() const { return height_; }

    // Memory row that holds picture row j.
    std::ptrdiff_t memory_row(int j) const
    {
        return order_ == RowOrder::top_down ? j : height_ - 1 - j;
    }

    Pixel& at(int i, int j)
    {
        return pixels_[static_cast<std::size_t>(memory_row(j) * stride_ + i)];
    }
    const Pixel& at(int i, int j) const
    {
        return pixels_[static_cast<std::size_t>(memory_row(j) * stride_ + i)];
    }

    // The unused pixel after row j's last column (padding must be at least 1).
    const Pixel& padding_after(int j) const
    {
        return pixels_[static_cast<std::size_t>(memory_row(j) * stride_ + width_)];
    }

    // The descriptor a host would hand over for this image (bottom-up memory order only).
    ImageDescriptor descriptor(bool premultiplied = false)
    {
        ImageDescriptor d;
        d.data = pixels_.data();
        d.width = width_;
        d.height = height_;
        d.row_bytes = static_cast<std::ptrdiff_t>(stride_) * sizeof(Pixel);
        d.bits = pixel_bits<Pixel>();
        d.frame_width = width_;
        d.frame_height = height_;
        d.valid = true;
        d.premultiplied = premultiplied;
        return d;
    }

    PixelArray<Pixel> view(bool premultiplied = false)
    {
        const std::ptrdiff_t stride_bytes = static_cast<std::ptrdiff_t>(stride_) * sizeof(Pixel);
        if (order_ == RowOrder::bottom_up) {
            if constexpr (!Pixel::has_weight) {
                return view_from_descriptor<Pixel>(descriptor(premultiplied));
            } else {
                PixelArray<Pixel> v = work_view<Pixel>(&at(0, 0), width_, height_);
                v.row_bytes = -stride_bytes;
                v.premultiplied = premultiplied;
                return v;
            }
        }
        PixelArray<Pixel> v = work_view<Pixel>(pixels_.data(), width_, height_);
        v.row_bytes = stride_bytes;
        v.premultiplied = premultiplied;
        return v;
    }

    static Pixel padding_marker()
    {
        Pixel p;
        p.r = p.g = p.b = p.a = 77;
        return p;
    }

private:
    int width_;
    int height_;
    int stride_;
    RowOrder order_;
    std::vector<Pixel> pixels_;
};

template <class Pixel>
Pixel make_pixel(double r, double g, double b, double a)
{
    Pixel p;
    p.r = static_cast<typename Pixel::component>(r);
    p.g = static_cast<typename Pixel::component>(g);
    p.b = static_cast<typename Pixel::component>(b);
    p.a = static_cast<typename Pixel::component>(a);
    return p;
}

template <int Max>
ArithPixel<Max> arith(double r, double g, double b, double a)
{
    ArithPixel<Max> p;
    p.r = r;
    p.g = g;
    p.b = b;
    p.a = a;
    return p;
}

// The gamma table of the volumetric light and the highlight bloom at the integer depths, entry by
// entry as written out for them, to check the effects against: the input and the exponent in
// single precision, the power and the scaling in double, one rounding.
inline std::vector<float> plain_gamma_table(double inverse_gamma, double max)
{
    std::vector<float> table(32768);
    const float step = float(1.0 / 32767.0);
    const double exponent = double(float(inverse_gamma));
    for (int i = 0; i < 32768; ++i)
        table[i] = float(std::pow(double(float(i) * step), exponent) * max);
    return table;
}

#pragma once
// HostFrame: a host image in memory for the tests of a render entry below the OpenFX binding (on
// a FakeHost), as a host hands it over: rows bottom-up in memory, one spare pixel after every row
// that no render may write, placed at (x, y) of the render's frame. Samples are set and read as
// fractions of full scale; at(i, j) counts rows from the top, as the views do.
//
//     HostFrame<Pixel> source(12, 9);
//     source.paint([](int i, int j) {
//         return HostFrame<Pixel>::colour(i / 12.0, j / 9.0, 0.5, 1.0);
//     });
//     HostFrame<Pixel> output(12, 9);
//     ASSERT_EQ(render_effect(host, values, source.descriptor(), output.descriptor(), layers), 0);
//     EXPECT_TRUE(output.padding_untouched());
//
// A copy owns its own pixels (the descriptor is made afresh on every call). Also here: the frame
// descriptor of the settings tests, and the comparisons the render tests share.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "framework/image_descriptor.h"
#include "imaging/pixel_array.h"
#include "tests/imaging/test_images.h"

template <class Pixel>
class HostFrame {
public:
    HostFrame(int width, int height, bool premultiplied = true, int x = 0, int y = 0)
        : image_(width, height, Pixel{}, RowOrder::bottom_up, 1), premultiplied_(premultiplied),
          x_(x), y_(y)
    {
    }

    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    int x() const { return x_; }
    int y() const { return y_; }
    bool premultiplied() const { return premultiplied_; }

    // What a host hands over for this image.
    ImageDescriptor descriptor()
    {
        ImageDescriptor d = image_.descriptor(premultiplied_);
        d.x = x_;
        d.y = y_;
        return d;
    }

    // The view a render entry makes of this image (rows stepping up through memory, placed at
    // (x, y)). A const frame gives one too, for the passes that only read it.
    PixelArray<Pixel> view() const
    {
        return view_from_descriptor<Pixel>(const_cast<HostFrame&>(*this).descriptor());
    }

    Pixel& at(int i, int j) { return image_.at(i, j); }
    const Pixel& at(int i, int j) const { return image_.at(i, j); }

    // Fractions of full scale, as given (not premultiplied).
    static Pixel colour(double r, double g, double b, double a)
    {
        const double max = Pixel::max_value;
        return make_pixel<Pixel>(r * max, g * max, b * max, a * max);
    }
    void fill(double r, double g, double b, double a)
    {
        paint([&](int, int) { return colour(r, g, b, a); });
    }
    // Every pixel from colour_at(i, j).
    template <class ColourAt>
    void paint(ColourAt colour_at)
    {
        for (int j = 0; j < height(); ++j)
            for (int i = 0; i < width(); ++i)
                at(i, j) = colour_at(i, j);
    }

    // Every byte, the spare pixels included.
    bool same_bits(const HostFrame& other) const
    {
        if (width() != other.width() || height() != other.height())
            return false;
        for (int j = 0; j < height(); ++j)
            if (std::memcmp(&at(0, j), &other.at(0, j), sizeof(Pixel) * (width() + 1)) != 0)
                return false;
        return true;
    }
    // No render wrote past a row's last pixel.
    bool padding_untouched() const
    {
        const Pixel marker = TestImage<Pixel>::padding_marker();
        for (int j = 0; j < height(); ++j)
            if (std::memcmp(&image_.padding_after(j), &marker, sizeof(Pixel)) != 0)
                return false;
        return true;
    }

private:
    TestImage<Pixel> image_;
    bool premultiplied_;
    int x_;
    int y_;
};

// The three depths a host hands images over at, for the typed tests of a render entry.
using HostPixelDepths = ::testing::Types<Pixel8, Pixel16, PixelFloat>;

// A width x height frame's record at a render scale and pixel aspect, for the settings tests.
inline ImageDescriptor frame_descriptor(int width, int height, double render_scale = 1.0,
                                        double pixel_aspect = 1.0)
{
    ImageDescriptor d;
    d.width = d.frame_width = width;
    d.height = d.frame_height = height;
    d.render_scale_x = d.render_scale_y = render_scale;
    d.pixel_aspect = pixel_aspect;
    return d;
}

// One code at the integer depths, a millionth at float.
template <class Pixel>
double code_tolerance()
{
    return Pixel::max_value == 1 ? 1e-6 : 1.0;
}

template <class Pixel>
double channel(const Pixel& p, int c)
{
    return c == 0 ? double(p.r) : c == 1 ? double(p.g) : c == 2 ? double(p.b) : double(p.a);
}

// Every channel of every pixel within `steps` codes (integer depths) or `steps` millionths of the
// value (float, at least of 1).
template <class Pixel>
::testing::AssertionResult same_picture(const HostFrame<Pixel>& expected,
                                        const HostFrame<Pixel>& actual, double steps = 1.0)
{
    for (int j = 0; j < expected.height(); ++j)
        for (int i = 0; i < expected.width(); ++i)
            for (int c = 0; c < 4; ++c) {
                const double e = channel(expected.at(i, j), c);
                const double a = channel(actual.at(i, j), c);
                const double tolerance =
                    Pixel::max_value == 1 ? 1e-6 * steps * std::fmax(1.0, std::fabs(e)) : steps;
                if (!(std::fabs(e - a) <= tolerance))
                    return ::testing::AssertionFailure()
                           << "pixel " << i << "," << j << " channel " << c << ": expected " << e
                           << ", got " << a;
            }
    return ::testing::AssertionSuccess();
}

// Every sample finite (no NaN, no infinity).
template <class Pixel>
::testing::AssertionResult all_finite(const HostFrame<Pixel>& frame)
{
    for (int j = 0; j < frame.height(); ++j)
        for (int i = 0; i < frame.width(); ++i)
            for (int c = 0; c < 4; ++c)
                if (!std::isfinite(channel(frame.at(i, j), c)))
                    return ::testing::AssertionFailure()
                           << "pixel " << i << "," << j << " channel " << c << " is "
                           << channel(frame.at(i, j), c);
    return ::testing::AssertionSuccess();
}

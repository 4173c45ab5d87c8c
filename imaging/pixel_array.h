#pragma once
// PixelArray<Pixel>: a typed view of one image, a small value record that owns nothing.
//
// Row 0 is always the top row of the picture. Pixel (i, j), column i of row j, lies at
// data + j x row_bytes + i x sizeof(Pixel); row_bytes is signed: on views of host images it is
// minus the host's row bytes (the host numbers its rows bottom to top), on work images it is
// width x sizeof(Pixel). x and y place the view's top-left pixel in the top-down frame shared by
// all views of one render, so two views are aligned by the difference of their x and of their y.
//
// Addresses are formed in std::ptrdiff_t from a byte pointer, never in int, so a row or column
// offset cannot wrap on a large image. Byte counts are 64-bit.
//
// A view over host memory comes from view_from_descriptor, a view over a work block from
// work_view (or a WorkImage, which also owns the block through a HostBuffer). Passes hold views
// by value; a view stays usable for one render action. Accessors check nothing: callers keep i in [0, width) and j in
// [0, height), and decide from `valid` before a pass whether a view is usable.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "framework/image_descriptor.h"
#include "framework/quorvane_host.h"
#include "imaging/channel_quad.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_rgb.h"

template <class Pixel>
struct PixelArray {
    using pixel_type = Pixel;
    using arith_pixel = ArithPixelOf<Pixel>;

    int width = 0;
    int height = 0;
    std::ptrdiff_t row_bytes = 0;        // signed distance from row j to row j + 1
    int pixel_bytes = sizeof(Pixel);     // 4, 8, 16 or 20; always sizeof(Pixel)
    int x = 0;                           // left column in the render's shared frame
    int y = 0;                           // top row in the render's shared frame (y downward)
    double pixel_aspect = 1.0;
    Pixel* data = nullptr;               // first byte of row 0, the top row
    bool valid = false;                  // the image is present and data is not null
    bool premultiplied = false;          // colour channels are premultiplied by alpha

    Pixel* row(std::ptrdiff_t j) const
    {
        return reinterpret_cast<Pixel*>(reinterpret_cast<unsigned char*>(data) + j * row_bytes);
    }

    Pixel& pixel(std::ptrdiff_t i, std::ptrdiff_t j) const { return row(j)[i]; }

    bool contains(std::ptrdiff_t i, std::ptrdiff_t j) const
    {
        return i >= 0 && i < width && j >= 0 && j < height;
    }

    bool empty() const { return width <= 0 || height <= 0; }

    // Bilinear sample between the four pixels nearest (x, y), on views without weight (host
    // views of any depth and float work views), every component widened to double.
    // x0, y0 = (x, y) truncated toward zero, fx = x - x0, fy = y - y0; P = (x0, y0), R its right
    // neighbour, BR the pixel below R, B the pixel left of BR, each falling back to the previous
    // one on the last column or row. Per channel, in this order:
    //   ((P x w00 + R x w10) + BR x w11) + B x w01
    // with w00 = (1 - fy)(1 - fx), w10 = (1 - fy) fx, w11 = fy fx, w01 = (1 - fx) fy.
    // Callers keep x in (-1, width) and y in (-1, height); between -1 and 0 the weights leave
    // [0, 1] and the result extrapolates from pixels 0 and 1. A position outside that range (or
    // NaN), or any position on an empty view, never reads memory: it gives a pixel of zeros.
    // Inlined into the samplers' loops, so the result stays in registers (returned through
    // memory, each channel would wait to be read back as one).
#if defined(__GNUC__)
    [[gnu::always_inline]]
#endif
    inline arith_pixel sample_bilinear(double sx, double sy) const;

    // The same sample as four channels side by side (Quad: ChannelQuad, or WideChannelQuad in
    // code built for AVX2; imaging/channel_quad.h), each channel the same products and sums.
    template <class Quad>
#if defined(__GNUC__)
    [[gnu::always_inline]]
#endif
    inline Quad sample_bilinear_quad(double sx, double sy) const;

    // The sample's reads and sums from its pixel P = (x0, y0) (0 <= x0 < width, 0 <= y0 <
    // height) and its weights (bilinear_weights, below), for callers that form those for
    // several samples at once.
    template <class Quad>
#if defined(__GNUC__)
    [[gnu::always_inline]]
#endif
    inline Quad sample_bilinear_at(int x0, int y0, double w00, double w10, double w11,
                                   double w01) const;
};

// How far a position `from` of the shared frame lies beyond `to` (from - to), as the int offset
// passes take (CopyImageFilter's x_offset reads source column i + offset for target column i).
// Two int positions can lie further apart than an int reaches; such an offset is brought to
// the int range, where it still leads past every pixel of any image.
inline int frame_offset(int from, int to)
{
    const std::int64_t d = std::int64_t(from) - to;
    constexpr std::int64_t lo = -2147483647 - 1;
    constexpr std::int64_t hi = 2147483647;
    return static_cast<int>(d < lo ? lo : (d > hi ? hi : d));
}

// ---- building views ----

// Bits per channel of a host pixel: 8, 16 or 32.
template <class Pixel>
constexpr int pixel_bits()
{
    return static_cast<int>(sizeof(typename Pixel::component)) * 8;
}

// The view of a host image: width, height, x, y, pixel aspect and premultiplied flag taken over;
// row_bytes negated and data at the image's highest row (data + (height - 1) x row_bytes), so
// rows run top-down. The descriptor's render scale does not enter the view.
//
// valid only when the descriptor is valid and has data, and the view can read the image without
// leaving it: no negative extent, the descriptor's bits equal to Pixel's (8, 16, 32), and rows at
// least one pixel row apart. A view that is not valid has null data, so passes that skip null
// data (the copy filter) leave it alone; render entries test `valid` and substitute another view
// or render nothing.
template <class Pixel>
PixelArray<Pixel> view_from_descriptor(const ImageDescriptor& image)
{
    static_assert(!Pixel::has_weight, "host images hold RGBA pixels");
    PixelArray<Pixel> view;
    view.width = image.width;
    view.height = image.height;
    view.row_bytes = -image.row_bytes;
    view.pixel_bytes = sizeof(Pixel);
    view.x = image.x;
    view.y = image.y;
    view.pixel_aspect = image.pixel_aspect;
    const std::ptrdiff_t top_offset =
        image.height > 0 ? static_cast<std::ptrdiff_t>(image.height - 1) * image.row_bytes : 0;
    view.data = image.data == nullptr
                    ? nullptr
                    : reinterpret_cast<Pixel*>(static_cast<unsigned char*>(image.data) + top_offset);
    const std::ptrdiff_t packed_row =
        static_cast<std::ptrdiff_t>(image.width) * static_cast<std::ptrdiff_t>(sizeof(Pixel));
    const std::ptrdiff_t stride = image.row_bytes < 0 ? -image.row_bytes : image.row_bytes;
    view.valid = image.valid && image.data != nullptr && image.width >= 0 && image.height >= 0 &&
                 image.bits == pixel_bits<Pixel>() && (image.height <= 1 || stride >= packed_row);
    if (!view.valid)
        view.data = nullptr;  // nothing reads or writes through a view that is not valid
    view.premultiplied = image.premultiplied;
    return view;
}

// Bytes of a width x height work image of Pixel; unallocatable_bytes when negative or too large.
template <class Pixel>
std::uint64_t work_image_bytes(int width, int height)
{
    return image_byte_count(width, height, static_cast<std::int64_t>(sizeof(Pixel)));
}

// A work view over a block of at least work_image_bytes<Pixel>(width, height) bytes: rows packed
// top-down from the start of the block, pixel aspect 1, valid when the block is not null. x, y
// and premultiplied are the allocating pass's to set.
template <class Pixel>
PixelArray<Pixel> work_view(void* block, int width, int height)
{
    PixelArray<Pixel> view;
    view.width = width;
    view.height = height;
    view.row_bytes = static_cast<std::ptrdiff_t>(width) * static_cast<std::ptrdiff_t>(sizeof(Pixel));
    view.pixel_bytes = sizeof(Pixel);
    view.pixel_aspect = 1.0;
    view.data = static_cast<Pixel*>(block);
    view.valid = block != nullptr;
    return view;
}

// A work image in host memory: a HostBuffer of width x height pixels and the work view over it,
// given back when the owner goes (move-only, so the block is released exactly once on every
// path). Check it with `if (!image)` and return the host's out-of-memory status when the host had
// no block; an image of no pixels (a size 0 or below) holds no block either.
template <class Pixel>
class WorkImage {
public:
    WorkImage(QuorvaneHost& host, int width, int height)
        : pixels_(host, width > 0 && height > 0 ? std::int64_t(width) * height : 0)
    {
        if (pixels_)
            view_ = work_view<Pixel>(pixels_.data(), width, height);
    }

    // A work image over `extent` of the render's frame: its view at the extent's place, with the
    // given premultiplied flag.
    WorkImage(QuorvaneHost& host, const PixelRect& extent, bool premultiplied)
        : WorkImage(host, extent.x2 - extent.x1, extent.y2 - extent.y1)
    {
        view_.x = extent.x1;
        view_.y = extent.y1;
        view_.premultiplied = premultiplied;
    }

    WorkImage(WorkImage&& other) noexcept
        : pixels_(std::move(other.pixels_)),
          view_(std::exchange(other.view_, PixelArray<Pixel>{}))
    {
    }
    WorkImage& operator=(WorkImage&& other) noexcept
    {
        if (this != &other) {
            pixels_ = std::move(other.pixels_);
            view_ = std::exchange(other.view_, PixelArray<Pixel>{});
        }
        return *this;
    }
    WorkImage(const WorkImage&) = delete;
    WorkImage& operator=(const WorkImage&) = delete;

    explicit operator bool() const { return static_cast<bool>(pixels_); }

    // The view over the block (not valid when there is no block). Callers may copy it and set
    // its x, y and premultiplied flag.
    const PixelArray<Pixel>& view() const { return view_; }

private:
    HostBuffer<Pixel> pixels_;
    PixelArray<Pixel> view_;
};

// Where an effect that works the whole source in an image of its own before it composites (the
// ray effects) places that image in the frame: over the source, so every output window works the
// same pixels, or over the output when the source has no pixels (the work then holds zeros).
template <class Pixel>
PixelRect source_work_extent(const PixelArray<Pixel>& source, const PixelArray<Pixel>& output)
{
    const PixelArray<Pixel>& over = source.data != nullptr && !source.empty() ? source : output;
    return PixelRect{over.x, over.x + over.width, over.y, over.y + over.height};
}

// ---- sampling ----

// The weights of a bilinear sample whose position lies fx across and fy down from its pixel P:
// w00 = (1 - fy)(1 - fx), w10 = (1 - fy) fx, w11 = fy fx, w01 = (1 - fx) fy. D is a double or
// lanes of doubles (each lane the same steps).
template <class D>
struct BilinearWeights {
    D w00, w10, w11, w01;
};

template <class D>
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline BilinearWeights<D> bilinear_weights(D fx, D fy)
{
    return BilinearWeights<D>{(1.0 - fy) * (1.0 - fx), (1.0 - fy) * fx, fy * fx, (1.0 - fx) * fy};
}

template <class Pixel>
template <class Quad>
Quad PixelArray<Pixel>::sample_bilinear_quad(double sx, double sy) const
{
    // The negated test also turns NaN away; inside (-1, width) the truncation is an int. An
    // empty view has no pixel 0 to extrapolate from, so a position in (-1, 0) reads nothing.
    if (empty() || !(sx > -1.0 && sx < width && sy > -1.0 && sy < height))
        return Quad::zero();
    const int x0 = static_cast<int>(sx);
    const int y0 = static_cast<int>(sy);
    const BilinearWeights<double> w = bilinear_weights(sx - x0, sy - y0);
    return sample_bilinear_at<Quad>(x0, y0, w.w00, w.w10, w.w11, w.w01);
}

template <class Pixel>
template <class Quad>
Quad PixelArray<Pixel>::sample_bilinear_at(int x0, int y0, double w00, double w10, double w11,
                                           double w01) const
{
    static_assert(!Pixel::has_weight, "bilinear sampling reads views without weight");
    const std::ptrdiff_t dx = x0 == width - 1 ? 0 : 1;
    const std::ptrdiff_t dy = y0 == height - 1 ? 0 : 1;
    const Pixel* top = row(y0) + x0;
    const Pixel* bottom = row(y0 + dy) + x0;
    return ((Quad::widen(top[0]) * w00 + Quad::widen(top[dx]) * w10) +
            Quad::widen(bottom[dx]) * w11) +
           Quad::widen(bottom[0]) * w01;
}

template <class Pixel>
typename PixelArray<Pixel>::arith_pixel PixelArray<Pixel>::sample_bilinear(double sx,
                                                                          double sy) const
{
    arith_pixel result;
    sample_bilinear_quad<ChannelQuad>(sx, sy).store(result);
    return result;
}

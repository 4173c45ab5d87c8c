/*
 * Reads PNG and OpenEXR files, or a generated test pattern, into an RgbaPicture: float RGBA with
 * the top row first and a flag for premultiplied alpha. It writes such pictures back as PNG or
 * OpenEXR, and copies them into and out of host buffers whose rows run bottom-up. read_image picks
 * the decoder from the file's leading bytes, not its name. write_image picks the format from the
 * asked type or the extension, converts alpha on a copy, and uses the output_file helpers to open,
 * discard or finish the destination. Every size from a header or a pattern passes size_acceptable
 * before memory is allocated.
 */
#include "host/image_io/image_io.h"

#include <png.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfPixelType.h>
#include <ImfTestFile.h>
#include <ImathBox.h>
#include <half.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "host/image_io/output_file.h"

namespace {

// Largest picture accepted from a file header or a pattern size: 2^27 pixels (2 GiB of float
// RGBA), so a corrupt or hostile header cannot make the host try to allocate terabytes.
constexpr long long max_picture_pixels = 1LL << 27;
// Largest side: PNG allows 2^31-1, but rows of that length overflow int arithmetic in libraries.
constexpr int max_picture_side = 1 << 20;

// Example: 16384x8192 is exactly 2^27 pixels and passes, 16384x8193 fails on the pixel count, and
// 2^21x1 fails on the side limit. Both sides are bounded before they are multiplied, so the
// product stays below 2^40 and cannot overflow.
bool size_acceptable(long long width, long long height)
{
    return width > 0 && height > 0 && width <= max_picture_side && height <= max_picture_side &&
           width * height <= max_picture_pixels;
}

std::string size_error(const std::string& source, long long width, long long height)
{
    return source + ": picture size " + std::to_string(width) + "x" + std::to_string(height) +
           " is empty or larger than the host accepts";
}

// Leaves picture unchanged on failure. On success its samples hold width*height*4 zeros, so any
// channel a decoder does not fill reads as 0.
bool allocate(RgbaPicture& picture, int width, int height, const std::string& source,
              std::string& error)
{
    if (!size_acceptable(width, height)) {
        error = size_error(source, width, height);
        return false;
    }
    try {
        picture.samples.assign(static_cast<std::size_t>(width) * height * 4, 0.0f);
    } catch (const std::bad_alloc&) {
        error = source + ": out of memory for a " + std::to_string(width) + "x" +
                std::to_string(height) + " picture";
        return false;
    }
    picture.width = width;
    picture.height = height;
    return true;
}

// Returns the text from the last dot on, lowercased, such as ".png". A dot that appears only in a
// directory name, as in "out.d/file", gives an empty string.
std::string lower_extension(const std::string& path)
{
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ext = path.substr(dot);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// ---------------------------------------------------------------- PNG

// libpng reports errors by longjmp. The functions that call libpng keep only plain locals
// between setjmp and the calls, so a jump skips no destructor; buffers live in the caller.
struct PngErrorText {
    // A fixed array, so the jump out of the error callback leaves nothing to destroy.
    char text[256] = {};
};

// Copies libpng's message into the PngErrorText registered as the error pointer, then jumps back
// to the setjmp in png_read_all or png_write_all; libpng requires that an error handler not
// return.
void png_error_callback(png_structp png, png_const_charp message)
{
    auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
    if (error)
        std::snprintf(error->text, sizeof error->text, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are ignored; only errors stop a read or a write.
void png_warning_callback(png_structp, png_const_charp) {}

struct PngReadState {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bits = 0;
    std::vector<unsigned char> bytes;  // RGBA, 8 or 16 bits, host byte order
    std::vector<png_bytep> rows;
    std::string failure;  // set for failures found outside libpng
};

// Reads the header, sets the transforms that widen every PNG kind to RGBA, and reads the rows.
// Returns false on a libpng error (text in `error`) or an unacceptable size (`state.failure`).
bool png_read_all(PngReadState& state, PngErrorText& error)
{
    // setjmp returns nonzero when png_error_callback jumps back; png_error.text holds the message
    // by then.
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_init_io(state.png, state.file);
    png_read_info(state.png, state.info);
    int bit_depth = 0, colour_type = 0;
    png_get_IHDR(state.png, state.info, &state.width, &state.height, &bit_depth, &colour_type,
                 nullptr, nullptr, nullptr);
    // Checked before any buffer is sized from the header. The width and height stay in state so
    // read_png can name them in the error.
    if (!size_acceptable(state.width, state.height)) {
        state.failure = "size";
        return false;
    }
    // Palette, low-bit greyscale and tRNS chunks become full RGBA samples.
    png_set_expand(state.png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(state.png);
    // Expansion widens low-bit samples to 8 bits, so only 16-bit files keep 16 bits.
    state.bits = bit_depth == 16 ? 16 : 8;
    // A file with neither an alpha channel nor a tRNS chunk gets an opaque alpha after each pixel.
    // With tRNS present, png_set_expand already produces the alpha.
    if (!(colour_type & PNG_COLOR_MASK_ALPHA) &&
        !png_get_valid(state.png, state.info, PNG_INFO_tRNS))
        png_set_add_alpha(state.png, state.bits == 16 ? 0xffff : 0xff, PNG_FILLER_AFTER);
    if (state.bits == 16) {
        // Stores 1 in a short and checks its first byte: a 1 there means a little-endian machine,
        // where 16-bit samples must be byte-swapped.
        const unsigned short probe = 1;
        unsigned char first = 0;
        std::memcpy(&first, &probe, 1);
        if (first == 1)
            png_set_swap(state.png);  // PNG is big-endian; we read samples as native shorts
    }
    // Lets png_read_image undo Adam7 interlacing across its passes.
    png_set_interlace_handling(state.png);
    png_read_update_info(state.png, state.info);
    const std::size_t row_bytes = png_get_rowbytes(state.png, state.info);
    // After the transforms, each row must be width RGBA pixels of 1 or 2 bytes; any other layout
    // is refused rather than misread. Example: 100 pixels at 16 bits need 800 bytes.
    if (row_bytes != static_cast<std::size_t>(state.width) * 4 * (state.bits / 8)) {
        state.failure = "layout";
        return false;
    }
    // No libpng call can jump while these resize, so a jump never interrupts them.
    state.bytes.resize(row_bytes * state.height);
    state.rows.resize(state.height);
    // The row pointers all point into one buffer, top row first, matching the picture's row order.
    for (png_uint_32 y = 0; y < state.height; ++y)
        state.rows[y] = state.bytes.data() + y * row_bytes;
    png_read_image(state.png, state.rows.data());
    png_read_end(state.png, nullptr);
    return true;
}

bool read_png(const std::string& path, std::FILE* file, RgbaPicture& picture, std::string& error)
{
    PngErrorText png_error;
    PngReadState state;
    state.file = file;
    // &png_error becomes the error pointer that png_error_callback reads back.
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &png_error, png_error_callback,
                                       png_warning_callback);
    if (state.png)
        state.info = png_create_info_struct(state.png);
    if (!state.png || !state.info) {
        png_destroy_read_struct(&state.png, &state.info, nullptr);
        error = path + ": cannot start the PNG reader";
        return false;
    }
    // Libraries that decode hostile files should not allocate without bound.
    png_set_user_limits(state.png, max_picture_side, max_picture_side);
    bool ok = false;
    try {
        ok = png_read_all(state, png_error);
    } catch (const std::bad_alloc&) {
        state.failure = "memory";
    }
    // Destroyed before any failure is reported, so every path frees the libpng structures once.
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    if (!ok) {
        // state.failure names failures found by this code; an empty one means libpng jumped, with
        // its text in png_error.
        if (state.failure == "size")
            error = size_error(path, state.width, state.height);
        else if (state.failure == "memory")
            error = path + ": out of memory reading the PNG file";
        else if (state.failure == "layout")
            error = path + ": unsupported PNG sample layout";
        else
            error = path + ": not a readable PNG file (" + png_error.text + ")";
        return false;
    }
    // The size has already passed size_acceptable, so the casts to int are exact.
    if (!allocate(picture, static_cast<int>(state.width), static_cast<int>(state.height), path,
                  error))
        return false;
    picture.premultiplied = false;
    const std::size_t count = picture.samples.size();
    // Samples become straight-alpha values in 0..1: a 16-bit 65535 gives 1.0, and an 8-bit 128
    // gives about 0.502.
    if (state.bits == 16) {
        const auto* source = reinterpret_cast<const unsigned short*>(state.bytes.data());
        for (std::size_t i = 0; i < count; ++i)
            picture.samples[i] = source[i] / 65535.0f;
    } else {
        for (std::size_t i = 0; i < count; ++i)
            picture.samples[i] = state.bytes[i] / 255.0f;
    }
    return true;
}

struct PngWriteState {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int width = 0;
    int height = 0;
    int bits = 8;
    std::vector<png_bytep> rows;
};

// Uses the same setjmp scheme as png_read_all; state.rows must already point at the converted
// rows.
bool png_write_all(PngWriteState& state)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_init_io(state.png, state.file);
    png_set_IHDR(state.png, state.info, static_cast<png_uint_32>(state.width),
                 static_cast<png_uint_32>(state.height), state.bits, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state.png, state.info);
    // The same endianness probe as when reading: native shorts are swapped into PNG's big-endian
    // order on little-endian machines.
    if (state.bits == 16) {
        const unsigned short probe = 1;
        unsigned char first = 0;
        std::memcpy(&first, &probe, 1);
        if (first == 1)
            png_set_swap(state.png);
    }
    png_write_image(state.png, state.rows.data());
    png_write_end(state.png, nullptr);
    return true;
}

// Quantises a straight-alpha sample to an unsigned integer of `scale` + 1 levels.
unsigned quantise(float value, float scale)
{
    // Example with scale 255: 0.5 gives floor(128.0) = 128, 0.001 gives floor(0.755) = 0, and 2.0
    // stops at 255.
    if (!(value > 0.0f))  // NaN, negatives and zero
        return 0;
    if (value >= 1.0f)
        return static_cast<unsigned>(scale);
    return static_cast<unsigned>(std::floor(value * scale + 0.5f));
}

// Writes the PNG file to `stream`; messages name the picture `shown`, the one the user asked
// for. The caller owns the stream and what becomes of the file.
bool write_png(std::FILE* stream, const std::string& shown, const RgbaPicture& straight, int bits,
               std::string& error)
{
    PngWriteState state;
    state.width = straight.width;
    state.height = straight.height;
    state.bits = bits;
    const std::size_t count = straight.samples.size();
    std::vector<unsigned char> bytes;
    try {
        // All buffers are sized and filled before libpng starts, so only plain work remains
        // between setjmp and the libpng calls.
        bytes.resize(count * (bits / 8));
        state.rows.resize(straight.height);
    } catch (const std::bad_alloc&) {
        error = shown + ": out of memory writing the PNG file";
        return false;
    }
    if (bits == 16) {
        auto* target = reinterpret_cast<unsigned short*>(bytes.data());
        for (std::size_t i = 0; i < count; ++i)
            target[i] = static_cast<unsigned short>(quantise(straight.samples[i], 65535.0f));
    } else {
        for (std::size_t i = 0; i < count; ++i)
            bytes[i] = static_cast<unsigned char>(quantise(straight.samples[i], 255.0f));
    }
    // Example: 1920 pixels at 16 bits make rows of 1920 * 4 * 2 = 15360 bytes.
    const std::size_t row_bytes = static_cast<std::size_t>(straight.width) * 4 * (bits / 8);
    for (int y = 0; y < straight.height; ++y)
        state.rows[y] = bytes.data() + y * row_bytes;

    state.file = stream;
    PngErrorText png_error;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &png_error, png_error_callback,
                                        png_warning_callback);
    if (state.png)
        state.info = png_create_info_struct(state.png);
    // png_write_all runs only when both structures were created.
    const bool ok = state.png && state.info && png_write_all(state);
    png_destroy_write_struct(&state.png, &state.info);
    if (!ok) {
        // The libpng message is appended only when the failure came through png_error_callback.
        error = shown + ": writing the PNG file failed" +
                (png_error.text[0] ? std::string(" (") + png_error.text + ")" : std::string());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- OpenEXR

bool read_exr(const std::string& path, RgbaPicture& picture, std::string& error)
{
    // Any library exception, including one for a missing or corrupt file, becomes an error
    // message; bad_alloc gets its own text.
    try {
        Imf::InputFile file(path.c_str());
        const Imath::Box2i window = file.header().dataWindow();
        // The bounds are widened to long long before subtracting, so a window spanning the int
        // range cannot overflow. Example: min.x = 0 and max.x = 1919 give 1920. After the clamp to
        // 0..INT_MAX, allocate rejects sizes out of range.
        const long long width = static_cast<long long>(window.max.x) - window.min.x + 1;
        const long long height = static_cast<long long>(window.max.y) - window.min.y + 1;
        if (!allocate(picture, static_cast<int>(std::clamp<long long>(width, 0, INT_MAX)),
                      static_cast<int>(std::clamp<long long>(height, 0, INT_MAX)), path, error))
            return false;
        const Imf::ChannelList& channels = file.header().channels();
        const bool has_rgb = channels.findChannel("R") && channels.findChannel("G") &&
                             channels.findChannel("B");
        const bool has_luminance = channels.findChannel("Y") != nullptr;
        // A file with only an A channel still reads, with its colour left at zero.
        if (!has_rgb && !has_luminance && !channels.findChannel("A")) {
            error = path + ": OpenEXR file has none of the channels R, G, B, Y or A";
            return false;
        }
        // The frame buffer addresses pixel (x, y) of the data window; OpenEXR's y runs down,
        // matching the picture's top-first rows.
        char* base = reinterpret_cast<char*>(picture.samples.data()) -
                     (static_cast<std::ptrdiff_t>(window.min.x) +
                      static_cast<std::ptrdiff_t>(window.min.y) * width) *
                         static_cast<std::ptrdiff_t>(4 * sizeof(float));
        // base is moved back by the window's origin so that the library's address base +
        // x*x_stride + y*y_stride lands on sample 0 when x = min.x and y = min.y. Example: min =
        // (10, 5) and width 100 put base (10 + 500) * 16 bytes before the samples.
        const std::size_t x_stride = 4 * sizeof(float);
        const std::size_t y_stride = x_stride * static_cast<std::size_t>(width);
        Imf::FrameBuffer frame;
        if (has_rgb) {
            const char* names[3] = {"R", "G", "B"};
            for (int c = 0; c < 3; ++c)
                frame.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), x_stride,
                                                  y_stride, 1, 1, 0.0));
        } else if (has_luminance) {
            // Luminance fills red here and is copied to green and blue after reading.
            frame.insert("Y", Imf::Slice(Imf::FLOAT, base, x_stride, y_stride, 1, 1, 0.0));
        }
        // The fill value 1.0 makes a file without an A channel read as opaque.
        frame.insert("A", Imf::Slice(Imf::FLOAT, base + 3 * sizeof(float), x_stride, y_stride,
                                     1, 1, 1.0));
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
        // Example: Y = 0.3 gives R = G = B = 0.3.
        if (!has_rgb && has_luminance) {
            for (std::size_t i = 0; i < picture.samples.size(); i += 4)
                picture.samples[i + 1] = picture.samples[i + 2] = picture.samples[i];
        }
    } catch (const std::bad_alloc&) {
        error = path + ": out of memory reading the OpenEXR file";
        return false;
    } catch (const std::exception& e) {
        error = path + ": not a readable OpenEXR file (" + e.what() + ")";
        return false;
    }
    // OpenEXR colour is taken as premultiplied, so the flag is set without any conversion.
    picture.premultiplied = true;
    return true;
}

// The OpenEXR library's output stream on a stdio stream the caller owns. The library reports
// failures by exception, so a failed write throws; one inside the library's destructor, which
// swallows it, still leaves the stream's error flag for the caller to see.
class ExrFileStream : public Imf::OStream {
public:
    ExrFileStream(std::FILE* stream, const std::string& shown)
        : Imf::OStream(shown.c_str()), stream_(stream)
    {
    }
    void write(const char c[], int n) override
    {
        // A short write throws, with errno's text as the message.
        if (std::fwrite(c, 1, static_cast<std::size_t>(n), stream_) != static_cast<std::size_t>(n))
            throw std::runtime_error(std::strerror(errno));
    }
    std::uint64_t tellp() override
    {
        // ftello and fseeko work in off_t rather than long.
        const off_t at = ::ftello(stream_);
        if (at < 0)
            throw std::runtime_error(std::strerror(errno));
        return static_cast<std::uint64_t>(at);
    }
    void seekp(std::uint64_t at) override
    {
        if (::fseeko(stream_, static_cast<off_t>(at), SEEK_SET) != 0)
            throw std::runtime_error(std::strerror(errno));
    }

private:
    std::FILE* stream_;
};

// A sample as an output file holds it: finite like the plug-ins' own output, NaN as 0 and
// anything beyond `largest` (the sample type's largest finite value) as that value with its sign.
float finite_sample(float value, float largest)
{
    // Example with HALF_MAX, which is 65504: 1e6 becomes 65504, -inf becomes -65504, and NaN
    // becomes 0.
    if (std::isnan(value))
        return 0.0f;
    return std::clamp(value, -largest, largest);
}

// Writes the OpenEXR file to `stream`; messages name the picture `shown`. The caller owns the
// stream and what becomes of the file.
bool write_exr(std::FILE* stream, const std::string& shown, const RgbaPicture& premultiplied,
               ExrSamples samples, std::string& error)
{
    try {
        Imf::Header header(premultiplied.width, premultiplied.height);
        // ExrSamples::half_float writes 16-bit channels; any other value writes 32-bit float.
        const Imf::PixelType type = samples == ExrSamples::half_float ? Imf::HALF : Imf::FLOAT;
        const char* names[4] = {"R", "G", "B", "A"};
        for (const char* name : names)
            header.channels().insert(name, Imf::Channel(type));
        ExrFileStream file(stream, shown);
        Imf::OutputFile output(file, header);
        // The library converts pixel types only when reading, so half channels are written
        // from a half copy, and a picture holding samples a file may not is written from a
        // finite copy.
        const std::vector<float>& source = premultiplied.samples;
        std::vector<half> halves;
        std::vector<float> finite;
        const char* base = reinterpret_cast<const char*>(source.data());
        std::size_t sample_bytes = sizeof(float);
        // Half channels always go through a clamped copy, so values beyond the half range do not
        // turn infinite.
        if (type == Imf::HALF) {
            halves.resize(source.size());
            std::transform(source.begin(), source.end(), halves.begin(), [](float v) {
                return half(finite_sample(v, HALF_MAX));
            });
            base = reinterpret_cast<const char*>(halves.data());
            sample_bytes = sizeof(half);
        } else if (!std::all_of(source.begin(), source.end(),
                                [](float v) { return std::isfinite(v); })) {
            finite.resize(source.size());
            std::transform(source.begin(), source.end(), finite.begin(),
                           [](float v) { return finite_sample(v, FLT_MAX); });
            base = reinterpret_cast<const char*>(finite.data());
        }
        const std::size_t x_stride = 4 * sample_bytes;
        const std::size_t y_stride = x_stride * static_cast<std::size_t>(premultiplied.width);
        Imf::FrameBuffer frame;
        // The library takes a writable address for both directions; writing only reads it.
        char* writable = const_cast<char*>(base);
        for (int c = 0; c < 4; ++c)
            frame.insert(names[c],
                         Imf::Slice(type, writable + c * sample_bytes, x_stride, y_stride));
        output.setFrameBuffer(frame);
        // writePixels takes a row count, so every row goes out in one call.
        output.writePixels(premultiplied.height);
    } catch (const std::bad_alloc&) {
        error = shown + ": out of memory writing the OpenEXR file";
        return false;
    } catch (const std::exception& e) {
        error = shown + ": writing the OpenEXR file failed (" + e.what() + ")";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- test picture

void hue_to_rgb(float hue, float rgb[3])
{
    // Piecewise-linear hue wheel at full saturation and value; hue in 0..1.
    const float h = hue * 6.0f;
    // Example: hue 0 gives h = 0 and channels (2, 0, -2), clamped to red (1, 0, 0). Hue 1/3 gives
    // h = 2 and channels (0, 2, 0), which clamp to pure green.
    const float channels[3] = {std::fabs(h - 3.0f) - 1.0f, 2.0f - std::fabs(h - 2.0f),
                               2.0f - std::fabs(h - 4.0f)};
    for (int c = 0; c < 3; ++c)
        rgb[c] = std::clamp(channels[c], 0.0f, 1.0f);
}

}  // namespace

// A source that does not start with "pattern:" returns true with is_pattern false and leaves width
// and height untouched. A pattern source returns false for a malformed or unacceptable size.
bool parse_pattern_source(const std::string& source, bool& is_pattern, int& width, int& height,
                          std::string& error)
{
    static const std::string prefix = "pattern:";
    is_pattern = source.compare(0, prefix.size(), prefix) == 0;
    if (!is_pattern)
        return true;
    const std::string size = source.substr(prefix.size());
    const std::size_t cross = size.find('x');
    auto parse_side = [](const std::string& text, long long& value) {
        // Allowing at most nine digits keeps stoll far inside long long and rejects empty sides,
        // signs and spaces. Example: "1920x1080" gives 1920 and 1080, while "1920x" and "-5x5"
        // fail.
        if (text.empty() || text.size() > 9)
            return false;
        for (char c : text)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
        value = std::stoll(text);
        return true;
    };
    long long w = 0, h = 0;
    if (cross == std::string::npos || !parse_side(size.substr(0, cross), w) ||
        !parse_side(size.substr(cross + 1), h)) {
        error = source + ": expected pattern:WIDTHxHEIGHT, for example pattern:1920x1080";
        return false;
    }
    if (!size_acceptable(w, h)) {
        error = size_error(source, w, h);
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// Builds a straight-alpha picture in bands from the top: colour bars down to 35% of the height, a
// grey ramp to 50%, a hue wheel to 65%, then a two-axis gradient. A grey grid, a bright dot and an
// alpha strip at the right are laid over the bands.
RgbaPicture make_test_pattern(int width, int height)
{
    RgbaPicture picture;
    picture.width = width;
    picture.height = height;
    picture.premultiplied = false;
    picture.samples.assign(static_cast<std::size_t>(width) * height * 4, 0.0f);

    // Eight bars: white, yellow, cyan, green, magenta, red, blue, black.
    static const float bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                     {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    // Grid pitch: sixteen cells across the shorter side, never below 8 pixels.
    const int cell = std::max(8, std::min(width, height) / 16);
    const float dot_x = 0.75f * width, dot_y = 0.82f * height;
    // Example: at 1920x1080 the dot is centred at (1440, 885.6) with radius 27.
    const float dot_radius = std::max(2.0f, height / 40.0f);
    // Peak of the dot: well above white, as a light source in a float picture is.
    constexpr float dot_peak = 4.0f;
    // The last eighth of the columns carries an alpha that falls from near 1 at the top to near 0
    // at the bottom; at width 1920 it starts at x = 1680.
    const int alpha_start = width - width / 8;

    for (int y = 0; y < height; ++y) {
        const float v = (y + 0.5f) / height;
        for (int x = 0; x < width; ++x) {
            const float u = (x + 0.5f) / width;
            float* p = picture.pixel(x, y);
            if (v < 0.35f) {
                // min keeps the rightmost pixels in bar 7 if u * 8 rounds up to 8.
                const int bar = std::min(7, static_cast<int>(u * 8.0f));
                p[0] = bars[bar][0], p[1] = bars[bar][1], p[2] = bars[bar][2];
            } else if (v < 0.5f) {
                // The ramp runs from 0 at the left column to 1 at the right; a width of one pixel
                // gives 0 instead of dividing by zero.
                p[0] = p[1] = p[2] = width > 1 ? static_cast<float>(x) / (width - 1) : 0.0f;
            } else if (v < 0.65f) {
                hue_to_rgb(u, p);
            } else {
                const float w = (v - 0.65f) / 0.35f;
                p[0] = u, p[1] = 1.0f - w, p[2] = 0.5f * (1.0f - u) + 0.5f * w;
            }
            // Grid lines fall on every cell-th row and column, so row 0 and column 0 are always
            // lines.
            if (x % cell == 0 || y % cell == 0)
                p[0] = p[1] = p[2] = 0.25f;
            const float dx = x + 0.5f - dot_x, dy = y + 0.5f - dot_y;
            const float distance = std::sqrt(dx * dx + dy * dy);
            if (distance < dot_radius) {
                // The level rises linearly from 1 at the rim to dot_peak at the centre; example:
                // halfway in gives 2.5.
                const float level = 1.0f + (dot_peak - 1.0f) * (1.0f - distance / dot_radius);
                p[0] = p[1] = p[2] = level;
            }
            p[3] = x >= alpha_start ? 1.0f - v : 1.0f;
        }
    }
    return picture;
}

// Patterns are generated without touching the file system. Files are identified by their first
// eight bytes, so a PNG named .exr still reads as a PNG.
bool read_image(const std::string& source, RgbaPicture& picture, std::string& error)
{
    bool is_pattern = false;
    int width = 0, height = 0;
    if (!parse_pattern_source(source, is_pattern, width, height, error))
        return false;
    if (is_pattern) {
        try {
            picture = make_test_pattern(width, height);
        } catch (const std::bad_alloc&) {
            error = source + ": out of memory for the test picture";
            return false;
        }
        return true;
    }
    std::FILE* file = std::fopen(source.c_str(), "rb");
    if (!file) {
        error = source + ": cannot open (" + std::strerror(errno) + ")";
        return false;
    }
    unsigned char signature[8] = {};
    const std::size_t got = std::fread(signature, 1, sizeof signature, file);
    // Directories open on Linux but fail to read.
    if (got == 0 && std::ferror(file)) {
        const int cause = errno;
        std::fclose(file);
        error = source + ": cannot read (" + std::strerror(cause) + ")";
        return false;
    }
    static const unsigned char exr_magic[4] = {0x76, 0x2f, 0x31, 0x01};
    // The PNG reader gets the open stream, rewound to its start. The OpenEXR reader reopens the
    // file by its path, so this stream is closed first.
    if (got == sizeof signature && png_sig_cmp(signature, 0, sizeof signature) == 0) {
        std::rewind(file);
        const bool ok = read_png(source, file, picture, error);
        std::fclose(file);
        return ok;
    }
    std::fclose(file);
    // A file shorter than four bytes, or one with neither signature, is refused.
    if (got >= 4 && std::memcmp(signature, exr_magic, 4) == 0)
        return read_exr(source, picture, error);
    error = source + ": not a PNG or OpenEXR file";
    return false;
}

// An explicit type wins, then a .png or .exr extension, then PNG for a stream destination.
// Anything else leaves type as from_name and returns false.
bool output_type(const std::string& path, ImageType asked, bool stream, ImageType& type)
{
    const std::string ext = lower_extension(path);
    type = asked != ImageType::from_name ? asked
           : ext == ".png"               ? ImageType::png
           : ext == ".exr"               ? ImageType::exr
           : stream                      ? ImageType::png
                                         : ImageType::from_name;
    return type != ImageType::from_name;
}

bool write_image(const std::string& path, const RgbaPicture& picture,
                 const ImageWriteOptions& options, std::string& error)
{
    // The sample count must match the size exactly; a mismatched picture is refused before any
    // destination is looked up.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.samples.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
        error = path + ": nothing to write (empty picture)";
        return false;
    }
    OutputFile file;
    // The destination is resolved before the type, because a stream destination changes the
    // default type.
    if (!find_output_place(path, options.stream, file, error))
        return false;
    ImageType type = ImageType::from_name;
    if (!output_type(path, options.type, file.kind == OutputKind::stream, type)) {
        error = path + ": unknown image type; use a .png or .exr name";
        return false;
    }
    const bool png = type == ImageType::png;
    if (png && options.png_bits != 8 && options.png_bits != 16) {
        error = path + ": PNG samples must be 8 or 16 bits";
        return false;
    }
    // PNG wants straight alpha, OpenEXR premultiplied: convert a copy when the states differ.
    const bool wanted = !png;
    RgbaPicture converted;
    const RgbaPicture* out = &picture;
    // Only a picture in the other alpha state is copied; otherwise the caller's samples are
    // written as they are.
    if (picture.premultiplied != wanted) {
        try {
            converted = picture;
        } catch (const std::bad_alloc&) {
            error = path + ": out of memory converting the picture";
            return false;
        }
        set_premultiplied(converted, wanted);
        out = &converted;
    }
    // The file is opened only after every check and the conversion have succeeded.
    if (!open_output_file(options, file, error))
        return false;
    const bool written = png ? write_png(file.stream, file.shown, *out, options.png_bits, error)
                             : write_exr(file.stream, file.shown, *out, options.exr_samples, error);
    // A failed write hands the file to discard_output_file instead of finish_output_file.
    if (!written) {
        discard_output_file(file);
        return false;
    }
    return finish_output_file(options, file, error);
}

// Converts colour in place between straight and premultiplied alpha, leaving alpha itself
// unchanged. Un-premultiplying a pixel whose alpha is zero or below gives colour 0. Example:
// straight (0.8, 0.4, 0, 0.5) premultiplies to (0.4, 0.2, 0, 0.5).
void set_premultiplied(RgbaPicture& picture, bool premultiplied)
{
    if (picture.premultiplied == premultiplied)
        return;
    // The condition i + 3 < size skips a trailing partial pixel instead of reading past the end.
    for (std::size_t i = 0; i + 3 < picture.samples.size(); i += 4) {
        float* p = &picture.samples[i];
        const float alpha = p[3];
        for (int c = 0; c < 3; ++c) {
            float converted = 0.0f;
            if (premultiplied)
                converted = p[c] * alpha;
            else if (alpha > 0.0f)
                converted = p[c] / alpha;
            // A finite colour stays finite: near the largest float, times an alpha above 1 or
            // over a tiny one, the result saturates instead of becoming infinite (and 0 times
            // an infinite alpha gives 0). What is already infinite or NaN stays as it was.
            if (std::isfinite(p[c]) && !std::isfinite(converted))
                converted = std::isnan(converted) ? 0.0f : std::copysign(FLT_MAX, converted);
            p[c] = converted;
        }
    }
    picture.premultiplied = premultiplied;
}

namespace {

// Writes picture rows into a host buffer addressed from its bottom row; row_bytes may be negative
// for top-down memory. Integer types quantise with scale, and float copies samples unchanged,
// out-of-range ones included.
template <class Sample>
void store_rows(const RgbaPicture& converted, float scale, unsigned char* bottom_left,
                std::ptrdiff_t row_bytes)
{
    for (int y = 0; y < converted.height; ++y) {
        // The picture's top row is the host image's highest row.
        const std::ptrdiff_t row_index = converted.height - 1 - y;
        // Example: with height 3, picture row 0 goes to host row 2, at bottom_left + 2 *
        // row_bytes.
        auto* row = reinterpret_cast<Sample*>(bottom_left + row_index * row_bytes);
        const float* source = converted.pixel(0, y);
        for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(converted.width) * 4; ++i) {
            if constexpr (std::is_same_v<Sample, float>)
                row[i] = source[i];
            else
                row[i] = static_cast<Sample>(quantise(source[i], scale));
        }
    }
}

// Mirrors store_rows: host row height - 1 - y fills picture row y, and integer samples are divided
// by scale into 0..1.
template <class Sample>
void load_rows(const unsigned char* bottom_left, std::ptrdiff_t row_bytes, float scale,
               RgbaPicture& picture)
{
    for (int y = 0; y < picture.height; ++y) {
        const auto* row = reinterpret_cast<const Sample*>(
            bottom_left + static_cast<std::ptrdiff_t>(picture.height - 1 - y) * row_bytes);
        float* target = picture.pixel(0, y);
        for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(picture.width) * 4; ++i) {
            if constexpr (std::is_same_v<Sample, float>)
                target[i] = row[i];
            else
                target[i] = row[i] / scale;
        }
    }
}

}  // namespace

// Converts a copy to the host's alpha state, then writes height rows of width*4 samples from
// bottom_left. Depths other than 8, 16 and 32 return false without writing anything.
bool store_to_host(const RgbaPicture& picture, int bits, bool premultiplied, void* bottom_left,
                   std::ptrdiff_t row_bytes)
{
    if (bits != 8 && bits != 16 && bits != 32)
        return false;
    RgbaPicture converted = picture;
    set_premultiplied(converted, premultiplied);
    auto* base = static_cast<unsigned char*>(bottom_left);
    switch (bits) {
    case 8:
        store_rows<std::uint8_t>(converted, 255.0f, base, row_bytes);
        break;
    case 16:
        store_rows<std::uint16_t>(converted, 65535.0f, base, row_bytes);
        break;
    // 32 bits means float samples.
    default:
        store_rows<float>(converted, 1.0f, base, row_bytes);
        break;
    }
    return true;
}

// Bad depths and negative sizes are rejected before picture is touched. The samples are taken as
// already in the given alpha state, with no conversion.
bool load_from_host(const void* bottom_left, std::ptrdiff_t row_bytes, int width, int height,
                    int bits, bool premultiplied, RgbaPicture& picture)
{
    if (bits != 8 && bits != 16 && bits != 32)
        return false;
    if (width < 0 || height < 0)
        return false;
    picture.width = width;
    picture.height = height;
    picture.premultiplied = premultiplied;
    picture.samples.assign(static_cast<std::size_t>(width) * height * 4, 0.0f);
    const auto* base = static_cast<const unsigned char*>(bottom_left);
    switch (bits) {
    case 8:
        load_rows<std::uint8_t>(base, row_bytes, 255.0f, picture);
        break;
    case 16:
        load_rows<std::uint16_t>(base, row_bytes, 65535.0f, picture);
        break;
    default:
        load_rows<float>(base, row_bytes, 1.0f, picture);
        break;
    }
    return true;
}

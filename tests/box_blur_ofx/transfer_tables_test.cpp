// The box blur's transfer tables in host memory and the loaded pixel built on them.

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <vector>

#include "box_blur_ofx/transfer_tables.h"
#include "imaging/pixel_rgb.h"
#include "imaging/rec709_transfer.h"
#include "tests/common/fake_host.h"

namespace {

// Every code of a premultiplied channel through the loader and back out as a blur writes a mean
// (encoded with gamma correction, as it is without), stored: the codes that do not come back.
template <class Pixel>
std::vector<int> codes_not_back(bool gamma_correction)
{
    constexpr int Max = Pixel::max_value;
    using Component = typename Pixel::component;
    FakeHost host(3);
    TransferTables tables(host, Max);
    EXPECT_TRUE(tables);
    EXPECT_EQ(tables.fill_on_threads(host), host.status_ok());
    const Rec709CodeTables<Max> codes = tables.codes<Max>();
    const LinearLoader<Pixel> loader(gamma_correction ? &codes : nullptr, true, gamma_correction);
    std::vector<Pixel> pixels(Max + 1);
    for (int c = 0; c <= Max; ++c) {
        pixels[c].r = Component(c);
        pixels[c].g = Component(Max - c);
        pixels[c].b = Component(c);
        pixels[c].a = Component(Max);
    }
    std::vector<double> loaded(4 * pixels.size());
    loader.load_row(pixels.data(), int(pixels.size()), loaded.data());
    std::vector<int> wrong;
    for (int c = 0; c <= Max; ++c)
        for (int i = 0; i < 3; ++i) {
            const double m = loaded[4 * c + i];
            const int code = i == 1 ? Max - c : c;
            const Component back =
                store_component<Component>(gamma_correction ? codes.encode(m, 1.0) : m);
            if (back != code && wrong.size() < 5)
                wrong.push_back(code);
        }
    return wrong;
}

TEST(TransferTables, EveryCodeComesBackThroughTheLoaderAndTheEncode)
{
    for (bool gamma : {false, true}) {
        SCOPED_TRACE(gamma ? "gamma correction" : "no gamma correction");
        EXPECT_EQ(codes_not_back<Pixel8>(gamma), std::vector<int>{});
        EXPECT_EQ(codes_not_back<Pixel16>(gamma), std::vector<int>{});
    }
}

TEST(TransferTables, TheLoaderPremultipliesThenLinearises)
{
    FakeHost host;
    TransferTables tables(host, 255);
    ASSERT_EQ(tables.fill_on_threads(host), host.status_ok());
    const Rec709CodeTables<255> codes = tables.codes<255>();
    const LinearLoader<Pixel8> straight(&codes, false, true);
    const LinearLoader<Pixel8> premultiplied(&codes, true, true);
    const LinearLoader<Pixel8> plain(nullptr, false, false);
    Pixel8 p;
    p.r = 200;
    p.g = 0;
    p.b = 255;
    p.a = 128;
    double out[4];
    straight.load(p, out);
    EXPECT_EQ(out[0], codes.decode(200.0 * (128.0 * (1.0 / 255.0))));
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[3], 128.0);
    premultiplied.load(p, out);
    EXPECT_EQ(out[0], codes.decode(200.0));
    EXPECT_EQ(out[0], double(float(255.0 * rec709_decode(200.0 / 255.0))));
    EXPECT_EQ(out[2], double(float(255.0 * rec709_decode(1.0))));
    plain.load(p, out);
    EXPECT_EQ(out[0], 200.0 * (128.0 * (1.0 / 255.0)));
    EXPECT_EQ(out[2], 255.0 * (128.0 * (1.0 / 255.0)));

    const LinearLoader<PixelFloat> linear(nullptr, false, true);
    PixelFloat f;
    f.r = 0.5f;
    f.g = -0.25f;  // negative values take the linear branch
    f.b = 0.0f;
    f.a = 0.5f;
    linear.load(f, out);
    EXPECT_EQ(out[0], rec709_decode(0.25));
    EXPECT_EQ(out[1], -0.125 * 0.2222222222222222);
    EXPECT_EQ(out[3], 0.5);
}

}  // namespace

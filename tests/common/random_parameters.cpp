#include "tests/common/random_parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "ofxParam.h"

namespace window_render {

namespace {

// A generator whose numbers are the same with every standard library: the engine is fixed by
// the standard, the mapping to [0, 1) is our own.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : engine_(seed) {}
    double unit() { return double(engine_() >> 5) / double(1u << 27); }
    bool chance(double p) { return unit() < p; }
    int index(int count) { return std::min(count - 1, int(unit() * count)); }

private:
    std::mt19937 engine_;
};

// A range end: finite ones as given, a missing or infinite one replaced by `fallback`.
double finite_or(const std::vector<double>& ends, std::size_t i, double fallback)
{
    return i < ends.size() && std::isfinite(ends[i]) ? ends[i] : fallback;
}

double draw_number(Draw& draw, const testhost::ParamDescription& p, std::size_t i, bool whole)
{
    // The largest double the hard range allows (a slider typed into), else a value in the
    // display range, else anywhere within a thousand times it.
    const double low = finite_or(p.min, i, -1.7976931348623157e308);
    const double high = finite_or(p.max, i, 1.7976931348623157e308);
    const double display_low = std::max(low, finite_or(p.display_min, i, std::max(low, -1.0)));
    const double display_high =
        std::min(high, finite_or(p.display_max, i, std::min(high, 1.0)));
    double v;
    const double pick = draw.unit();
    if (pick < 0.08) {
        v = low;
    } else if (pick < 0.16) {
        v = high;
    } else if (pick < 0.3) {
        const double span = std::max(1.0, display_high - display_low) * 1000.0;
        v = std::clamp(display_low + (draw.unit() * 2.0 - 0.5) * span, low, high);
    } else {
        v = display_low + draw.unit() * (display_high - display_low);
    }
    return whole ? std::clamp(std::round(v), std::ceil(low), std::floor(high)) : v;
}

}  // namespace

std::string set_random_parameters(testhost::Instance& instance,
                                  const testhost::ContextDescription& context,
                                  std::uint32_t seed)
{
    Draw draw(seed);
    std::ostringstream settings;
    settings.precision(17);
    for (const testhost::ParamDescription& p : context.params) {
        if (!p.has_value() || p.type == kOfxParamTypeString ||
            p.type == kOfxParamTypeCustom || !instance.has_param(p.name))
            continue;
        testhost::ParamValue value;
        if (p.type == kOfxParamTypeBoolean) {
            value.numbers = {draw.chance(0.5) ? 1.0 : 0.0};
        } else if (p.type == kOfxParamTypeChoice) {
            value.numbers = {double(draw.index(std::max<int>(1, int(p.options.size()))))};
        } else if (p.type == kOfxParamTypeStrChoice) {
            if (p.options.empty())
                continue;
            value.text = p.options[std::size_t(draw.index(int(p.options.size())))];
        } else {
            const bool whole = p.type == kOfxParamTypeInteger ||
                               p.type == kOfxParamTypeInteger2D ||
                               p.type == kOfxParamTypeInteger3D;
            for (std::size_t i = 0; i < p.default_numbers.size(); ++i)
                value.numbers.push_back(draw_number(draw, p, i, whole));
        }
        settings << p.name << "=";
        for (std::size_t i = 0; i < value.numbers.size(); ++i)
            settings << (i ? "," : "") << value.numbers[i];
        settings << value.text << "\n";
        EXPECT_EQ(instance.set_value(p.name, value), kOfxStatOK) << p.name;
    }
    return settings.str();
}

}  // namespace window_render

// Blend modes and the composite store.
//
// The golden tables were computed by tests/imaging/blend_mode_golden.py from each mode's formula
// on fractions of full scale in exact rational arithmetic, not by this code. The 8-bit table also
// serves 16-bit (channel values times 257 are the same fractions) and float (values / 255).

#include "imaging/blend_mode.h"

#include "imaging/composite_lanes.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace {

struct BlendCase {
    int mode;
    double source[4];  // r, g, b, a in channel units
    double effect[4];
    double result[4];
};

// clang-format off
const BlendCase kGolden8[] = {
    {1, {200, 100, 50, 180}, {60, 220, 140, 150},
     {106.2992125984252, 180.31496062992127, 110.23622047244095, 224.11764705882354}},
    {1, {30, 160, 240, 255}, {250, 40, 90, 255},
     {250.0, 40.0, 90.0, 255.0}},
    {1, {120, 120, 120, 90}, {10, 200, 30, 40},
     {82.03045685279187, 147.61421319796955, 88.93401015228426, 115.88235294117646}},
    {2, {200, 100, 50, 180}, {60, 220, 140, 150},
     {123.87543252595155, 142.29142637447137, 83.83314109957709, 180.0}},
    {2, {30, 160, 240, 255}, {250, 40, 90, 255},
     {245.68627450980392, 42.35294117647059, 92.94117647058823, 255.0}},
    {2, {120, 120, 120, 90}, {10, 200, 30, 40},
     {105.7832457601777, 116.17241232004784, 106.87684224016404, 90.0}},
    {3, {200, 100, 50, 180}, {60, 220, 140, 150},
     {222.318339100346, 232.5836216839677, 150.5190311418685, 180.0}},
    {3, {30, 160, 240, 255}, {250, 40, 90, 255},
     {250.58823529411765, 174.90196078431373, 245.2941176470588, 255.0}},
    {3, {120, 120, 120, 90}, {10, 200, 30, 40},
     {123.70626682045368, 194.12533640907344, 131.11880046136102, 90.0}},
    {4, {200, 100, 50, 180}, {60, 220, 140, 150},
     {164.48961937716263, 196.59746251441754, 87.19723183391004, 180.0}},
    {4, {30, 160, 240, 255}, {250, 40, 90, 255},
     {58.8235294117647, 94.80392156862744, 235.58823529411765, 255.0}},
    {4, {120, 120, 120, 90}, {10, 200, 30, 40},
     {105.52864282968089, 188.21991541714726, 114.23298731257209, 90.0}},
    {5, {200, 100, 50, 180}, {60, 220, 140, 150},
     {225.0, 255.0, 150.0, 200.0}},
    {5, {30, 160, 240, 255}, {250, 40, 90, 255},
     {280.0, 200.0, 330.0, 255.0}},
    {5, {120, 120, 120, 90}, {10, 200, 30, 40},
     {124.44444444444444, 208.88888888888889, 133.33333333333334, 90.0}},
    {6, {200, 100, 50, 180}, {60, 220, 140, 150},
     {150.0, 0.0, 0.0, 180.0}},
    {6, {30, 160, 240, 255}, {250, 40, 90, 255},
     {0.0, 120.0, 150.0, 255.0}},
    {6, {120, 120, 120, 90}, {10, 200, 30, 40},
     {115.55555555555556, 31.11111111111111, 106.66666666666667, 90.0}},
    {7, {200, 100, 50, 180}, {60, 220, 140, 150},
     {100.18527095877721, 117.13756368689208, 57.0634553033812, 224.11764705882354}},
    {7, {30, 160, 240, 255}, {250, 40, 90, 255},
     {29.41176470588235, 25.098039215686274, 84.70588235294117, 255.0}},
    {7, {120, 120, 120, 90}, {10, 200, 30, 40},
     {81.38548820543446, 134.71484025082114, 86.99910421021201, 115.88235294117646}},
    {8, {200, 100, 50, 180}, {60, 220, 140, 150},
     {657.6983008668971, 110.86780703811348, 78.79868680751044, 255.0}},
    {8, {30, 160, 240, 255}, {250, 40, 90, 255},
     {30.59687911832993, 1019.3501642702777, 679.8073879067598, 255.0}},
    {8, {120, 120, 120, 90}, {10, 200, 30, 40},
     {1098.4334340483058, 89.66548633244405, 393.7691062162444, 255.0}},
    {9, {200, 100, 50, 180}, {60, 220, 140, 150},
     {150.0, 83.33333333333333, 66.66666666666667, 180.0}},
    {9, {30, 160, 240, 255}, {250, 40, 90, 255},
     {220.0, 120.0, 150.0, 255.0}},
    {9, {120, 120, 120, 90}, {10, 200, 30, 40},
     {115.55555555555556, 31.11111111111111, 106.66666666666667, 90.0}},
    {10, {200, 100, 50, 180}, {60, 220, 140, 150},
     {194.63667820069205, 181.83391003460207, 134.37139561707036, 180.0}},
    {10, {30, 160, 240, 255}, {250, 40, 90, 255},
     {221.1764705882353, 149.80392156862746, 160.58823529411765, 255.0}},
    {10, {120, 120, 120, 90}, {10, 200, 30, 40},
     {122.9680891964629, 179.36178392925797, 128.9042675893887, 90.0}},
    {11, {200, 100, 50, 180}, {60, 220, 140, 150},
     {200.0, 183.33333333333334, 116.66666666666667, 180.0}},
    {11, {30, 160, 240, 255}, {250, 40, 90, 255},
     {250.0, 160.0, 240.0, 255.0}},
    {11, {120, 120, 120, 90}, {10, 200, 30, 40},
     {120.0, 120.0, 120.0, 90.0}},
    {12, {200, 100, 50, 180}, {60, 220, 140, 150},
     {111.76470588235294, 100.0, 50.0, 180.0}},
    {12, {30, 160, 240, 255}, {250, 40, 90, 255},
     {30.0, 40.0, 90.0, 255.0}},
    {12, {120, 120, 120, 90}, {10, 200, 30, 40},
     {101.87363834422658, 115.119825708061, 103.26797385620915, 90.0}},
    {13, {200, 100, 50, 180}, {60, 220, 140, 150},
     {60.0, 220.0, 140.0, 150.0}},
    {13, {30, 160, 240, 255}, {250, 40, 90, 255},
     {30.0, 160.0, 240.0, 255.0}},
    {13, {120, 120, 120, 90}, {10, 200, 30, 40},
     {120.0, 120.0, 120.0, 90.0}},
    {14, {200, 100, 50, 180}, {60, 220, 140, 150},
     {200.0, 100.0, 50.0, 180.0}},
    {14, {30, 160, 240, 255}, {250, 40, 90, 255},
     {250.0, 40.0, 90.0, 255.0}},
    {14, {120, 120, 120, 90}, {10, 200, 30, 40},
     {10.0, 200.0, 30.0, 40.0}},
    {15, {200, 100, 50, 180}, {60, 220, 140, 150},
     {101.57480293840874, 170.86614088749323, 103.1496057712187, 224.11764705882354}},
    {15, {30, 160, 240, 255}, {250, 40, 90, 255},
     {240.00000089406967, 30.00000011175871, 80.00000283122063, 255.0}},
    {15, {120, 120, 120, 90}, {10, 200, 30, 40},
     {95.43147221283259, 137.86802043618283, 99.89847728897472, 115.88235294117646}},
    {16, {200, 100, 50, 180}, {60, 220, 140, 150},
     {170.75365205684045, 124.1844791772328, 69.40382465896175, 224.11764705882354}},
    {16, {30, 160, 240, 255}, {250, 40, 90, 255},
     {20.454545617103577, 162.2727245092392, 249.54545348882675, 255.0}},
    {16, {120, 120, 120, 90}, {10, 200, 30, 40},
     {108.65844865135735, 124.64104416160868, 86.67150101440056, 115.88235294117646}},
    {17, {200, 100, 50, 180}, {60, 220, 140, 150},
     {103.26209237549718, 169.17884890723417, 103.1496057712187, 224.11764705882354}},
    {17, {30, 160, 240, 255}, {250, 40, 90, 255},
     {249.54545348882675, 20.454545617103577, 75.00000312924385, 255.0}},
    {17, {120, 120, 120, 90}, {10, 200, 30, 40},
     {82.20449593825842, 151.09499687470762, 89.4561275726345, 115.88235294117646}},
    {18, {200, 100, 50, 180}, {60, 220, 140, 150},
     {100.00000048106111, 164.5669310581027, 99.21259962784963, 224.11764705882354}},
    {18, {30, 160, 240, 255}, {250, 40, 90, 255},
     {241.24999701976776, 48.75000089406967, 94.58333149552345, 255.0}},
    {18, {120, 120, 120, 90}, {10, 200, 30, 40},
     {86.49746205298429, 128.93401027633453, 90.96446712912642, 115.88235294117646}},
    {19, {200, 100, 50, 180}, {60, 220, 140, 150},
     {200.0, 100.0, 50.0, 255.0}},
    {19, {30, 160, 240, 255}, {250, 40, 90, 255},
     {30.0, 160.0, 240.0, 255.0}},
    {19, {120, 120, 120, 90}, {10, 200, 30, 40},
     {120.0, 120.0, 120.0, 108.51163672156862}},
    {20, {200, 100, 50, 180}, {60, 220, 140, 150},
     {200.0, 100.0, 50.0, 85.43708894117647}},
    {20, {30, 160, 240, 255}, {250, 40, 90, 255},
     {30.0, 160.0, 240.0, 145.77743654}},
    {20, {120, 120, 120, 90}, {10, 200, 30, 40},
     {120.0, 120.0, 120.0, 71.48836327843138}},
    {21, {200, 100, 50, 180}, {60, 220, 140, 150},
     {200.0, 100.0, 50.0, 66.75029015916955}},
    {21, {30, 160, 240, 255}, {250, 40, 90, 255},
     {30.0, 160.0, 240.0, 109.22256346}},
    {21, {120, 120, 120, 90}, {10, 200, 30, 40},
     {120.0, 120.0, 120.0, 6.533518842906575}},
    {22, {200, 100, 50, 180}, {60, 220, 140, 150},
     {200.0, 100.0, 50.0, 94.56291105882353}},
    {22, {30, 160, 240, 255}, {250, 40, 90, 255},
     {30.0, 160.0, 240.0, 109.22256346}},
    {22, {120, 120, 120, 90}, {10, 200, 30, 40},
     {120.0, 120.0, 120.0, 18.511636721568628}},
    {23, {200, 100, 50, 180}, {60, 220, 140, 150},
     {60.0, 220.0, 140.0, 150.0}},
    {23, {30, 160, 240, 255}, {250, 40, 90, 255},
     {250.0, 40.0, 90.0, 255.0}},
    {23, {120, 120, 120, 90}, {10, 200, 30, 40},
     {10.0, 200.0, 30.0, 40.0}},
};
const BlendCase kGoldenFloatAboveFullScale[] = {
    {1, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {1.22, 0.24, 0.46, 1.0}},
    {2, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.86, 0.192, 0.292, 1.0}},
    {3, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.98, 0.384, 0.478, 1.0}},
    {4, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.92, 0.192, 0.124, 1.0}},
    {5, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {1.7, 0.42, 0.52, 1.0}},
    {6, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.0, 0.18, 0.0, 1.0}},
    {7, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {1.04, 0.156, 0.082, 1.0}},
    {8, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.8532740806577047, 1.618751040799334, 0.18282313734825043, 1.0}},
    {9, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.1, 0.18, 0.32, 1.0}},
    {10, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.26, 0.348, 0.436, 1.0}},
    {11, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.9, 0.3, 0.42, 1.0}},
    {12, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.8, 0.192, 0.1, 1.0}},
    {13, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.8, 0.3, 0.1, 1.0}},
    {14, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {1.5, 0.2, 0.7, 0.6}},
    {15, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.8000000071525574, 0.18000000089406967, 0.26153846621513366, 1.0}},
    {16, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.8048979711532592, 0.2979008746147156, 0.09510204136371612, 1.0}},
    {17, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.8048979711532592, 0.17510204136371613, 0.2604081654548645, 1.0}},
    {18, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.8546666812896728, 0.1973333340883255, 0.29323076844215396, 1.0}},
    {19, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.8, 0.3, 0.1, 1.0}},
    {20, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.8, 0.3, 0.1, 0.60515475652}},
    {21, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.8, 0.3, 0.1, 0.39484524348}},
    {22, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {0.8, 0.3, 0.1, 0.39484524348}},
    {23, {0.8, 0.3, 0.1, 1.0}, {1.5, 0.2, 0.7, 0.6},
     {1.5, 0.2, 0.7, 0.6}},
};
const BlendCase kGoldenFloatSuperwhite[] = {
    {1, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {1, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {3.0, 3.0, 3.0, 1.0}},
    {1, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {1.5, 1.5, 1.5, 1.0}},
    {1, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {4.0, 1.5, 2.5, 1.0}},
    {1, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {2.6, 2.25, 2.25, 1.0}},
    {1, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {2, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {2, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {3.0, 3.0, 3.0, 1.0}},
    {2, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {1.5, 1.5, 1.5, 1.0}},
    {2, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {4.0, 1.5, 2.5, 1.0}},
    {2, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {1.6, 1.875, 1.625, 1.0}},
    {2, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {3, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {4.0, 4.0, 4.0, 1.0}},
    {3, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {4.0, 4.0, 4.0, 1.0}},
    {3, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {4.44, 4.44, 4.44, 1.0}},
    {3, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {4.2, 3.5, 3.5, 1.0}},
    {3, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {2.2, 3.0, 2.25, 1.0}},
    {3, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {2.5, 2.25, 2.0, 1.0}},
    {4, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {1.0, 1.0, 1.0, 1.0}},
    {4, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {1.0, 1.0, 1.0, 1.0}},
    {4, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {1.0, 1.0, 1.0, 1.0}},
    {4, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {1.0, 1.0, 1.0, 1.0}},
    {4, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {1.1, 2.0, 1.5, 1.0}},
    {4, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {4.0, 4.0, 4.0, 0.5}},
    {5, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {5.0, 5.0, 5.0, 1.0}},
    {5, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {5.0, 5.0, 5.0, 1.0}},
    {5, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {5.44, 5.44, 5.44, 1.0}},
    {5, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {5.2, 4.5, 4.5, 1.0}},
    {5, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {3.2, 3.75, 3.25, 1.0}},
    {5, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {3.5, 3.25, 3.0, 1.0}},
    {6, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {1.0, 1.0, 1.0, 1.0}},
    {6, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {0.0, 0.0, 0.0, 1.0}},
    {6, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {2.44, 2.44, 2.44, 1.0}},
    {6, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {0.0, 1.5, 0.0, 1.0}},
    {6, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {0.0, 2.25, 0.75, 1.0}},
    {6, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {0.0, 0.0, 0.0, 0.5}},
    {7, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {6.0, 6.0, 6.0, 1.0}},
    {7, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {6.0, 6.0, 6.0, 1.0}},
    {7, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {5.91, 5.91, 5.91, 1.0}},
    {7, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {4.8, 4.5, 5.0, 1.0}},
    {7, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {3.0, 3.75, 3.5, 1.0}},
    {7, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {4.0, 3.5, 3.0, 1.0}},
    {8, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {1.4999250037498124, 1.4999250037498124, 1.4999250037498124, 1.0}},
    {8, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {0.6666444451851605, 0.6666444451851605, 0.6666444451851605, 1.0}},
    {8, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {2.6264915672288516, 2.6264915672288516, 2.6264915672288516, 1.0}},
    {8, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {0.2999925001874953, 1.999866675554963, 0.7999680012799488, 1.0}},
    {8, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {0.8999850007499625, 3.499733368884149, 1.7999360051195905, 1.0}},
    {8, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {1.0, 0.8333333333333334, 0.6666666666666666, 0.7499625018749062}},
    {9, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {1.0, 1.0, 1.0, 1.0}},
    {9, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {1.0, 1.0, 1.0, 1.0}},
    {9, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {2.44, 2.44, 2.44, 1.0}},
    {9, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {2.8, 1.5, 0.5, 1.0}},
    {9, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {0.8, 2.25, 0.75, 1.0}},
    {9, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {0.5, 0.75, 1.0, 1.0}},
    {10, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {-7.0, -7.0, -7.0, 1.0}},
    {10, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {-7.0, -7.0, -7.0, 1.0}},
    {10, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {-6.38, -6.38, -6.38, 1.0}},
    {10, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {-4.4, -4.5, -5.5, 1.0}},
    {10, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {-1.6, -0.75, -1.75, 1.0}},
    {10, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {-5.0, -3.5, -2.0, 0.5}},
    {11, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {3.0, 3.0, 3.0, 1.0}},
    {11, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {3.0, 3.0, 3.0, 1.0}},
    {11, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {3.94, 3.94, 3.94, 1.0}},
    {11, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {4.0, 3.0, 2.5, 1.0}},
    {11, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {2.0, 3.0, 2.0, 1.0}},
    {11, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {12, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {12, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {12, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {1.5, 1.5, 1.5, 1.0}},
    {12, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {1.2, 1.5, 2.0, 1.0}},
    {12, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {1.2, 1.875, 1.625, 1.0}},
    {12, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {1.5, 1.25, 1.0, 1.0}},
    {13, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {3.0, 3.0, 3.0, 1.0}},
    {13, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {3.0, 3.0, 3.0, 1.0}},
    {13, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {3.94, 3.94, 3.94, 1.0}},
    {13, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {4.0, 1.5, 2.5, 1.0}},
    {13, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {1.2, 3.0, 2.0, 1.0}},
    {13, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {14, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {14, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {14, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {1.5, 1.5, 1.5, 1.0}},
    {14, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {1.2, 3.0, 2.0, 1.0}},
    {14, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {4.0, 1.5, 2.5, 0.5}},
    {14, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {3.0, 2.5, 2.0, 0.5}},
    {15, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {3.0, 3.0, 3.0, 1.0}},
    {15, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {15, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {3.940000057220459, 3.940000057220459, 3.940000057220459, 1.0}},
    {15, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {3.0, 1.2000000476837158, 1.9199999570846558, 1.0}},
    {15, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {2.1, 2.100000023841858, 1.9599999785423279, 1.0}},
    {15, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {2.25, 2.25, 2.25, 1.0}},
    {16, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {3.0, 3.0, 3.0, 1.0}},
    {16, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {16, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {3.940000057220459, 3.940000057220459, 3.940000057220459, 1.0}},
    {16, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {1.3142857551574707, 2.885714292526245, 2.0126984119415283, 1.0}},
    {16, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {0.7333333402872085, 3.4666666984558105, 1.9481481313705444, 1.0}},
    {16, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {2.25, 2.25, 2.25, 1.0}},
    {17, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {3.0, 3.0, 3.0, 1.0}},
    {17, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {17, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {3.940000057220459, 3.940000057220459, 3.940000057220459, 1.0}},
    {17, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {2.885714292526245, 1.3142857551574707, 1.9428571462631226, 1.0}},
    {17, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {2.5666666984558106, 1.6333333402872086, 1.8666666746139526, 1.0}},
    {17, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {2.25, 2.25, 2.25, 1.0}},
    {18, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {18, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {3.0, 3.0, 3.0, 1.0}},
    {18, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {1.5, 1.5, 1.5, 1.0}},
    {18, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {4.181818008422852, 1.3181818723678589, 2.4636363983154297, 1.0}},
    {18, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {1.4409090638160706, 2.0340909361839294, 1.6568182110786438, 1.0}},
    {18, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {4.0, 2.0, 2.0, 1.0}},
    {19, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {3.0, 3.0, 3.0, 1.0}},
    {19, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {19, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {3.94, 3.94, 3.94, 1.0}},
    {19, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {1.2, 3.0, 2.0, 1.0}},
    {19, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {1.2, 3.0, 2.0, 1.0}},
    {19, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {3.0, 2.5, 2.0, 1.0}},
    {20, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {3.0, 3.0, 3.0, 0.0}},
    {20, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {2.0, 2.0, 2.0, 0.0}},
    {20, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {3.94, 3.94, 3.94, 0.0}},
    {20, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {1.2, 3.0, 2.0, 0.0}},
    {20, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {1.2, 3.0, 2.0, 0.0}},
    {20, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {3.0, 2.5, 2.0, 0.0}},
    {21, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {3.0, 3.0, 3.0, 1.0}},
    {21, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {21, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {3.94, 3.94, 3.94, 1.0}},
    {21, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {1.2, 3.0, 2.0, 1.0}},
    {21, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {1.2, 3.0, 2.0, 1.0}},
    {21, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {3.0, 2.5, 2.0, 1.0}},
    {22, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {3.0, 3.0, 3.0, 1.0}},
    {22, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {22, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {3.94, 3.94, 3.94, 1.0}},
    {22, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {1.2, 3.0, 2.0, 1.0}},
    {22, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {1.2, 3.0, 2.0, 1.0}},
    {22, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {3.0, 2.5, 2.0, 1.0}},
    {23, {3.0, 3.0, 3.0, 1.0}, {2.0, 2.0, 2.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
    {23, {2.0, 2.0, 2.0, 1.0}, {3.0, 3.0, 3.0, 1.0},
     {3.0, 3.0, 3.0, 1.0}},
    {23, {3.94, 3.94, 3.94, 1.0}, {1.5, 1.5, 1.5, 1.0},
     {1.5, 1.5, 1.5, 1.0}},
    {23, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 1.0},
     {4.0, 1.5, 2.5, 1.0}},
    {23, {1.2, 3.0, 2.0, 1.0}, {4.0, 1.5, 2.5, 0.5},
     {4.0, 1.5, 2.5, 0.5}},
    {23, {3.0, 2.5, 2.0, 0.5}, {2.0, 2.0, 2.0, 1.0},
     {2.0, 2.0, 2.0, 1.0}},
};
// clang-format on

template <int Max>
ArithPixel<Max> arith(const double (&v)[4], double scale = 1.0)
{
    ArithPixel<Max> p;
    p.r = v[0] * scale;
    p.g = v[1] * scale;
    p.b = v[2] * scale;
    p.a = v[3] * scale;
    return p;
}

template <int Max>
ArithPixel<Max> arith(double r, double g, double b, double a)
{
    const double v[4] = {r, g, b, a};
    return arith<Max>(v);
}

template <int Max>
ArithPixel<Max> blended(ArithPixel<Max> source, const ArithPixel<Max>& effect, BlendMode mode)
{
    blend_pixel(source, effect, mode);
    return source;
}

// Channel values agree with the golden value to 1e-7 of full scale (or of the value, when it is
// larger): the modes mix in hsl_to_rgb results rounded to single precision, so the last bits
// of those modes may differ from the rational evaluation; a wrong formula misses by far more.
void expect_near_golden(double actual, double golden, double max, const char* channel)
{
    const double tolerance = 1e-7 * std::fmax(max, std::fabs(golden));
    EXPECT_NEAR(actual, golden, tolerance) << channel;
}

template <int Max>
void expect_pixel_near(const ArithPixel<Max>& p, const double (&golden)[4], double scale)
{
    expect_near_golden(p.r, golden[0] * scale, Max, "r");
    expect_near_golden(p.g, golden[1] * scale, Max, "g");
    expect_near_golden(p.b, golden[2] * scale, Max, "b");
    expect_near_golden(p.a, golden[3] * scale, Max, "a");
}

// What the integer store may hold for an exact value v: v clamped to [0, max] and truncated, or
// the next whole code where v lies within store_noise_bound of it, allowing for v lying within
// 1e-6 of an integer (the evaluation may land on either side).
template <class T>
void expect_integer_store(T stored, double v, double max, const char* channel)
{
    const auto store_rule = [max](double x) {
        if (x < 0)
            return 0.0;
        if (x > max)
            return max;
        const double next = std::trunc(x) + 1.0;
        return next - x <= next * store_noise_bound ? next : next - 1.0;
    };
    const double low = store_rule(v - 1e-6);
    const double high = store_rule(v + 1e-6);
    EXPECT_GE(double(stored), low) << channel << " exact " << v;
    EXPECT_LE(double(stored), high) << channel << " exact " << v;
}

template <class Pixel>
Pixel stored(const ArithPixelOf<Pixel>& result, bool premultiplied)
{
    Pixel out;
    store_composite_pixel(result, out, premultiplied);
    return out;
}

// The option texts themselves belong to the "blend mode" parameter and are checked where it is
// described to the host; here, only which mode a stored value behaves as.
TEST(BlendModeOptions, OutOfRangeValuesActAsNoneReplace)
{
    for (int mode = 1; mode <= blend_mode_count; ++mode)
        EXPECT_EQ(effective_blend_mode(mode), mode);
    for (int mode : {0, -1, 24, 1000, std::numeric_limits<int>::min(),
                     std::numeric_limits<int>::max()})
        EXPECT_EQ(effective_blend_mode(mode), blend_mode_none_replace) << mode;

    // The compile-time pick hands the body the mode the value behaves as.
    const auto picked = [](int mode) {
        return with_blend_mode(mode, [](auto fixed) { return decltype(fixed)::value; });
    };
    for (int mode = 1; mode <= blend_mode_count; ++mode)
        EXPECT_EQ(picked(mode), mode);
    for (int mode : {0, -1, 24, std::numeric_limits<int>::max()})
        EXPECT_EQ(picked(mode), blend_mode_none_replace) << mode;
}

TEST(BlendPixel, GoldenTableAt8Bit)
{
    for (const BlendCase& c : kGolden8) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " source " << c.source[0]
                                          << "," << c.source[1] << "," << c.source[2] << ","
                                          << c.source[3]);
        const ArithPixel<255> effect = arith<255>(c.effect);
        const ArithPixel<255> effect_before = effect;
        const ArithPixel<255> r = blended(arith<255>(c.source), effect, c.mode);
        expect_pixel_near(r, c.result, 1.0);

        // The effect pixel is left as it was.
        EXPECT_EQ(std::memcmp(&effect, &effect_before, sizeof effect), 0);

        // Straight output: colour clamped into [0, 255], every channel truncated.
        const Pixel8 out = stored<Pixel8>(r, false);
        expect_integer_store(out.r, c.result[0], 255, "stored r");
        expect_integer_store(out.g, c.result[1], 255, "stored g");
        expect_integer_store(out.b, c.result[2], 255, "stored b");
        expect_integer_store(out.a, c.result[3], 255, "stored a");
    }
}

TEST(BlendPixel, GoldenTableAt16Bit)
{
    for (const BlendCase& c : kGolden8) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " source " << c.source[0]);
        const ArithPixel<65535> r =
            blended(arith<65535>(c.source, 257.0), arith<65535>(c.effect, 257.0), c.mode);
        expect_pixel_near(r, c.result, 257.0);
        const Pixel16 out = stored<Pixel16>(r, false);
        expect_integer_store(out.r, c.result[0] * 257.0, 65535, "stored r");
        expect_integer_store(out.a, c.result[3] * 257.0, 65535, "stored a");
    }
}

TEST(BlendPixel, GoldenTableAtFloat)
{
    for (const BlendCase& c : kGolden8) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " source " << c.source[0]);
        const ArithPixel<1> r =
            blended(arith<1>(c.source, 1 / 255.0), arith<1>(c.effect, 1 / 255.0), c.mode);
        expect_pixel_near(r, c.result, 1 / 255.0);
    }
    // An effect colour above full scale is carried through the float formulas.
    for (const BlendCase& c : kGoldenFloatAboveFullScale) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", effect red 1.5");
        const ArithPixel<1> r = blended(arith<1>(c.source), arith<1>(c.effect), c.mode);
        expect_pixel_near(r, c.result, 1.0);
        // The float store keeps colour above 1 and rounds to single precision.
        const PixelFloat out = stored<PixelFloat>(r, false);
        EXPECT_EQ(out.r, static_cast<float>(r.r < 0 ? 0.0 : r.r));
        EXPECT_EQ(out.a, static_cast<float>(r.a));
    }
}

// Light above full scale over light above full scale, every mode. The modes that lighten, mix or
// choose never give a colour darker than both inputs (by luminance, opaque pixels); the others
// may, by their formulas, as they do within full scale: overlay caps at full scale, subtraction,
// divide, difference and exclusion take one light from the other, darken takes the smaller of
// each channel, and the hue, saturation, color and luminosity modes keep a lightness that is not
// the luminance.
TEST(BlendPixel, EveryModeOverLightAboveFullScaleAtFloat)
{
    const auto may_darken = [](int mode) {
        switch (mode) {
        case blend_mode_overlay:
        case blend_mode_subtraction:
        case blend_mode_divide:
        case blend_mode_difference:
        case blend_mode_exclusion:
        case blend_mode_darken:
        case blend_mode_hue:
        case blend_mode_saturation:
        case blend_mode_color:
        case blend_mode_luminosity:
            return true;
        default:
            return false;
        }
    };
    const auto colour_luminance = [](const ArithPixel<1>& p) {
        return (0.292687786 * p.r + 0.552149646 * p.g) + 0.155162568 * p.b;
    };
    for (const BlendCase& c : kGoldenFloatSuperwhite) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << c.mode << " source " << c.source[0] << "," << c.source[1]
                     << "," << c.source[2] << "," << c.source[3] << " effect " << c.effect[0]
                     << "," << c.effect[1] << "," << c.effect[2] << "," << c.effect[3]);
        const ArithPixel<1> S = arith<1>(c.source);
        const ArithPixel<1> E = arith<1>(c.effect);
        const ArithPixel<1> r = blended(S, E, c.mode);
        expect_pixel_near(r, c.result, 1.0);
        if (c.source[3] == 1.0 && c.effect[3] == 1.0 && !may_darken(c.mode)) {
            const double darker = std::fmin(colour_luminance(S), colour_luminance(E));
            EXPECT_GE(colour_luminance(r), darker * (1 - 1e-12));
        }
    }
}

// "max weight" and "screen" at float at the ends of the range and beyond: black, full scale,
// light above full scale, infinities and NaN in the effect, over an ordinary, a superwhite, a
// transparent and a half-covering source. Straight output; the float store keeps it finite.
TEST(BlendPixel, MaxWeightAndScreenFromBlackToInfinityAtFloat)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<float>::max();  // infinity, as the float store holds it
    struct Case {
        const char* what;
        int mode;
        double source[4];
        double effect[4];
        double stored[4];
    };
    const Case cases[] = {
        {"max weight, black effect", 2, {0.5, 0.25, 0.125, 1}, {0, 0, 0, 1},
         {0.5, 0.25, 0.125, 1}},
        {"max weight, full scale", 2, {0.5, 0.25, 0.125, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
        // Fully weighted from full scale up: the effect replaces the source, never 2 e' - s'.
        {"max weight, superwhite", 2, {0.5, 0.25, 0.125, 1}, {2, 0.5, 0.25, 1}, {2, 0.5, 0.25, 1}},
        {"max weight, superwhite over the disc", 2, {3.94, 3.94, 3.94, 1}, {2, 0.5, 0.25, 1},
         {2, 0.5, 0.25, 1}},
        {"max weight, full scale over the disc", 2, {3.94, 3.94, 3.94, 1}, {1, 1, 1, 1},
         {1, 1, 1, 1}},
        // Half covering: k = 1 - 0.5, the mix halfway.
        {"max weight, half-covering superwhite", 2, {0.5, 0.25, 0.125, 1}, {2, 2, 2, 0.5},
         {0.75, 0.625, 0.5625, 1}},
        {"max weight, infinite", 2, {0.5, 0.25, 0.125, 1}, {inf, inf, inf, 1}, {big, big, big, 1}},
        {"max weight, half-covering infinite", 2, {3.94, 3.94, 3.94, 1}, {inf, inf, inf, 0.5},
         {big, big, big, 1}},
        {"max weight, one channel infinite", 2, {3.94, 3.94, 3.94, 1}, {inf, 0.5, 0.25, 1},
         {big, 0.5, 0.25, 1}},
        // A NaN channel stays in its channel; the largest of the others weighs.
        {"max weight, one channel NaN", 2, {0.5, 0.25, 0.125, 1}, {nan, 0.5, 0.5, 1},
         {0, 0.375, 0.3125, 1}},
        {"screen, black effect over the disc", 3, {3.94, 3.94, 3.94, 1}, {0, 0, 0, 1},
         {3.94, 3.94, 3.94, 1}},
        {"screen, full scale", 3, {0.5, 0.25, 0.125, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
        // Light over light above full scale stays at least the brighter of the two.
        {"screen, full scale over the disc", 3, {3.94, 3.94, 3.94, 1}, {1, 1, 1, 1},
         {3.94, 3.94, 3.94, 1}},
        {"screen, superwhite over the disc", 3, {3.94, 3.94, 3.94, 1}, {2, 0.5, 0.25, 1},
         {4.94, 3.94, 3.94, 1}},
        {"screen, superwhite", 3, {0.5, 0.25, 0.125, 1}, {2, 2, 2, 1}, {2, 2, 2, 1}},
        {"screen, half-covering superwhite over the disc", 3, {3.94, 3.94, 3.94, 1},
         {2, 2, 2, 0.5}, {3.94, 3.94, 3.94, 1}},
        // Infinite light is infinite light, not NaN (which stores as a transparent hole).
        {"screen, infinite", 3, {0.5, 0.25, 0.125, 1}, {inf, inf, inf, 1}, {big, big, big, 1}},
        {"screen, infinite over the disc", 3, {3.94, 3.94, 3.94, 1}, {inf, 0.5, 0.25, 1},
         {big, 3.94, 3.94, 1}},
        {"screen, infinite over transparent", 3, {0, 0, 0, 0}, {inf, 0.5, 0.25, 1},
         {big, 0.5, 0.25, 1}},
        {"screen, half-covering infinite over half-covering", 3, {0.5, 0.25, 0.125, 0.5},
         {inf, inf, inf, 0.5}, {big, big, big, 1}},
        {"screen, one channel NaN over the disc", 3, {3.94, 3.94, 3.94, 1}, {nan, 0.5, 0.5, 1},
         {0, 3.94, 3.94, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PixelFloat out =
            stored<PixelFloat>(blended(arith<1>(c.source), arith<1>(c.effect), c.mode), false);
        const float got[4] = {out.r, out.g, out.b, out.a};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], c.stored[i], 1e-6 * std::fmax(1.0, c.stored[i])) << "channel " << i;
    }

    // 8 bits, an effect lifted above full scale by the highlight bloom's channel weights: green
    // and blue keep the effect's, where a negative weight used to take them to 0.
    const Pixel8 out8 = stored<Pixel8>(
        blended(arith<255>(100, 100, 100, 255), arith<255>(510, 50, 60, 255), blend_mode_max_weight),
        false);
    EXPECT_EQ(out8.r, 255);
    EXPECT_EQ(out8.g, 50);
    EXPECT_EQ(out8.b, 60);
    EXPECT_EQ(out8.a, 255);
}

// "screen" over sources above full scale at the integer depths (a premultiplied source whose
// colour exceeds its alpha unpremultiplies to above Max; the highlight bloom's channel weights
// lift the effect there). Each factor of the product counts at most Max, so light over light
// never comes out darker than the source; hand-worked. Every case runs alone (blend_pixel) and
// among others in a group of pixels side by side (blend_lanes, the composite's form), and both
// give the same values.
template <int Max>
void expect_screen_cases(const double (&cases)[4][3][4])
{
    SpanChannels<4> S, E;
    for (int k = 0; k < 4; ++k) {
        S.set_pixel(k, arith<Max>(cases[k][0]));
        E.set_pixel(k, arith<Max>(cases[k][1]));
    }
    for (int k = 0; k < 4; k += composite_group_size) {
        PixelLanes<CompositeLanes> s = S.lanes<CompositeLanes>(k);
        blend_lanes<blend_mode_screen, Max>(s, E.lanes<CompositeLanes>(k));
        S.set_lanes(k, s);
    }
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(::testing::Message() << "case " << k);
        const ArithPixel<Max> alone =
            blended(arith<Max>(cases[k][0]), arith<Max>(cases[k][1]), blend_mode_screen);
        const ArithPixel<Max> among = S.pixel<Max>(k);
        const double got[2][4] = {{alone.r, alone.g, alone.b, alone.a},
                                  {among.r, among.g, among.b, among.a}};
        for (const auto& p : got)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(p[c], cases[k][2][c], 1e-9 * Max) << "channel " << c;
    }
}

TEST(BlendPixel, ScreenOverSourcesAboveFullScaleAtIntegerDepths)
{
    // {source, effect, result}, unpremultiplied channel values.
    const double at8[4][3][4] = {
        // 510 + 200 - 255 x 200 / 255; uncapped, 510 x 200 / 255 would take it down to 310.
        {{510, 100, 300, 255}, {200, 255, 100, 255}, {510, 255, 300, 255}},
        // Both above: 300 + 300 - 255 x 255 / 255 = 345 (uncapped, 247).
        {{300, 300, 300, 255}, {300, 0, 0, 255}, {345, 300, 300, 255}},
        // A half-covering source: s' = 600 x 128/255 stays whole under an opaque full red, and
        // alpha rises to full with the colour kept.
        {{600, 60, 0, 128}, {255, 0, 0, 255}, {600 * 128.0 / 255, 60 * 128.0 / 255, 0, 255}},
        // Over a transparent source the effect above full scale is kept.
        {{0, 0, 0, 0}, {400, 200, 0, 255}, {400, 200, 0, 255}},
    };
    expect_screen_cases<255>(at8);
    const double at16[4][3][4] = {
        // 131070 + 65535 - 65535 (uncapped, the source's double is taken away: 65535).
        {{131070, 0, 65535, 65535}, {65535, 65535, 0, 65535}, {131070, 65535, 65535, 65535}},
        {{98302.5, 98302.5, 0, 65535}, {98302.5, 0, 0, 65535}, {131070, 98302.5, 0, 65535}},
        {{131070, 0, 0, 32767.5}, {65535, 0, 0, 65535}, {65535, 0, 0, 65535}},
        {{0, 0, 0, 0}, {70000, 100, 0, 65535}, {70000, 100, 0, 65535}},
    };
    expect_screen_cases<65535>(at16);
}

TEST(BlendPixel, OutOfRangeModesReplaceBySourceIndependentEffect)
{
    const ArithPixel<255> source = arith<255>(200, 100, 50, 180);
    const ArithPixel<255> effect = arith<255>(60, 220, 140, 150);
    const ArithPixel<255> none = blended(source, effect, blend_mode_none_replace);
    for (int mode : {0, -3, 24, 99}) {
        const ArithPixel<255> r = blended(source, effect, mode);
        EXPECT_EQ(std::memcmp(&r, &none, sizeof r), 0) << mode;
    }
    EXPECT_EQ(none.r, 60);
    EXPECT_EQ(none.a, 150);
}

// The behaviours the composites rely on, at 8 bits, straight (not premultiplied) output.
TEST(BlendPixel, EdgeCasesAt8Bit)
{
    struct Case {
        const char* what;
        int mode;
        double source[4];
        double effect[4];
        bool premultiplied_output;
        int stored[4];  // r, g, b, a
    };
    const Case cases[] = {
        // Both alphas 0: the unpremultiply step is skipped, giving transparent black.
        {"normal, both transparent", 1, {200, 100, 50, 0}, {10, 20, 30, 0}, false, {0, 0, 0, 0}},
        {"normal, opaque effect", 1, {200, 100, 50, 180}, {10, 20, 30, 255}, false,
         {10, 20, 30, 255}},
        // Over a transparent source the premultiplied effect colour raises alpha to its
        // largest channel: 200 x 128/255 = 100.39 and colour 255, 127.5, 0.
        {"screen over transparent", 3, {0, 0, 0, 0}, {200, 100, 0, 128}, false, {255, 127, 0, 100}},
        {"addition over transparent", 5, {0, 0, 0, 0}, {200, 100, 0, 128}, false,
         {255, 127, 0, 100}},
        // Dividing by black lifts every non-zero channel far above full scale; alpha rises to
        // full and the store clamps the colour.
        {"divide by opaque black", 8, {100, 50, 0, 255}, {0, 0, 0, 255}, false, {255, 255, 0, 255}},
        // Equal luminances keep the source.
        {"maximum, transparent effect over black", 13, {0, 0, 0, 255}, {250, 250, 250, 0}, false,
         {0, 0, 0, 255}},
        {"minimum, transparent effect over black", 14, {0, 0, 0, 255}, {250, 250, 250, 0}, false,
         {0, 0, 0, 255}},
        {"minimum, transparent effect over colour", 14, {90, 80, 70, 255}, {250, 250, 250, 0},
         false, {250, 250, 250, 0}},
        {"maximum, brighter effect", 13, {90, 80, 70, 255}, {100, 90, 80, 255}, false,
         {100, 90, 80, 255}},
        // Opaque: a grey effect's hue gives a grey of the source's lightness ((255 + 0) / 2).
        {"hue, grey effect", 15, {255, 0, 0, 255}, {40, 40, 40, 255}, false, {127, 127, 127, 255}},
        {"luminosity, red source, blue effect", 18, {255, 0, 0, 255}, {0, 0, 255, 255}, false,
         {0, 0, 255, 255}},
        // The alpha modes keep the source colour, which a premultiplied output then scales.
        {"alpha replace, transparent effect", 22, {90, 80, 70, 255}, {250, 250, 250, 0}, false,
         {90, 80, 70, 0}},
        {"alpha replace, black effect, premultiplied", 22, {90, 80, 70, 255}, {0, 0, 0, 255}, true,
         {0, 0, 0, 0}},
        {"alpha add, white effect", 19, {90, 80, 70, 100}, {255, 255, 255, 255}, false,
         {90, 80, 70, 255}},
        {"alpha sub, white effect", 20, {90, 80, 70, 100}, {255, 255, 255, 255}, false,
         {90, 80, 70, 0}},
        // 200 x 100/255 = 78.4.
        {"alpha mult, faint white", 21, {90, 80, 70, 200}, {255, 255, 255, 100}, false,
         {90, 80, 70, 78}},
        // Over a transparent source the effect's own colour returns, premultiplied by the store:
        // 200 x 128/255 = 100.4.
        {"normal, premultiplied output", 1, {0, 0, 0, 0}, {200, 100, 50, 128}, true,
         {100, 50, 25, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Pixel8 out =
            stored<Pixel8>(blended(arith<255>(c.source), arith<255>(c.effect), c.mode),
                           c.premultiplied_output);
        EXPECT_EQ(out.r, c.stored[0]);
        EXPECT_EQ(out.g, c.stored[1]);
        EXPECT_EQ(out.b, c.stored[2]);
        EXPECT_EQ(out.a, c.stored[3]);
    }
}

TEST(BlendPixel, TransparentEffectUnderNormalKeepsSourceWithinOneUnit)
{
    // Every 8-bit source value through the premultiplied round trip.
    for (int v = 0; v <= 255; v += 3) {
        for (int alpha : {1, 77, 254, 255}) {
            const double s[4] = {double(v), double(255 - v), double(v / 2), double(alpha)};
            const Pixel8 out = stored<Pixel8>(
                blended(arith<255>(s), arith<255>(12, 34, 56, 0), blend_mode_normal), false);
            EXPECT_NEAR(out.r, v, 1) << v << " alpha " << alpha;
            EXPECT_NEAR(out.g, 255 - v, 1) << v << " alpha " << alpha;
            EXPECT_NEAR(out.a, alpha, 1) << v << " alpha " << alpha;
        }
    }
}

TEST(StoreCompositePixel, ClampsColourPerDepthAndTruncatesIntegers)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double value[4];
        int stored8[4];
        float stored_float[4];
    };
    const Case cases[] = {
        // 0.001 below is a real fraction (the rounding noise the store takes for a whole code
        // lies within 255 x 2^-19 = 0.0005 of it), 0.0001 below is noise.
        {"just below an integer", {254.999, 0.5, 1.0, 254.9999}, {254, 0, 1, 255},
         {254.999f, 0.5f, 1.0f, 254.9999f}},
        {"above full scale", {300, 1.5, 256, 255}, {255, 1, 255, 255}, {300.0f, 1.5f, 256.0f, 255.0f}},
        {"negative colour", {-4, -0.25, 0, 0}, {0, 0, 0, 0}, {0.0f, 0.0f, 0.0f, 0.0f}},
        // Float output stays finite: infinity stores as the largest float.
        {"infinities", {inf, -inf, 3, inf}, {255, 0, 3, 255},
         {std::numeric_limits<float>::max(), 0.0f, 3.0f, std::numeric_limits<float>::max()}},
        // An effect alpha lifted above full scale (highlight bloom channel alpha) or NaN is
        // brought into range by the integer store rather than converted out of range.
        {"alpha above full scale", {10, 20, 30, 400}, {10, 20, 30, 255},
         {10.0f, 20.0f, 30.0f, 400.0f}},
        {"negative alpha", {10, 20, 30, -5}, {10, 20, 30, 0}, {10.0f, 20.0f, 30.0f, -5.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Pixel8 out8 = stored<Pixel8>(arith<255>(c.value), false);
        EXPECT_EQ(out8.r, c.stored8[0]);
        EXPECT_EQ(out8.g, c.stored8[1]);
        EXPECT_EQ(out8.b, c.stored8[2]);
        EXPECT_EQ(out8.a, c.stored8[3]);
        const PixelFloat outf = stored<PixelFloat>(arith<1>(c.value), false);
        EXPECT_EQ(outf.r, c.stored_float[0]);
        EXPECT_EQ(outf.g, c.stored_float[1]);
        EXPECT_EQ(outf.b, c.stored_float[2]);
        EXPECT_EQ(outf.a, c.stored_float[3]);
    }

    // NaN: the integer colour clamp makes a colour full scale and the integer store an alpha 0;
    // the float store makes both 0.
    const Pixel8 nan8 = stored<Pixel8>(arith<255>(nan, 5, 5, nan), false);
    EXPECT_EQ(nan8.r, 255);
    EXPECT_EQ(nan8.a, 0);
    const PixelFloat nanf = stored<PixelFloat>(arith<1>(nan, 0.5, 0.5, nan), false);
    EXPECT_EQ(nanf.r, 0.0f);
    EXPECT_EQ(nanf.a, 0.0f);

    // 16-bit: the same clamp at 65535.
    const Pixel16 out16 = stored<Pixel16>(arith<65535>(70000, -3, 65534.8, 65534.9), false);
    EXPECT_EQ(out16.r, 65535);
    EXPECT_EQ(out16.g, 0);
    EXPECT_EQ(out16.b, 65534);
    EXPECT_EQ(out16.a, 65535);
}

TEST(StoreCompositePixel, PremultipliesBeforeClampingForPremultipliedOutput)
{
    // 8-bit: 255 x 128/255 = 128 exactly; colour above full scale is premultiplied first and
    // only then clamped (400 x 0.5019... = 200.8 stays below 255).
    const Pixel8 out8 = stored<Pixel8>(arith<255>(255, 400, 100, 128), true);
    EXPECT_EQ(out8.r, 128);
    EXPECT_EQ(out8.g, 200);
    EXPECT_EQ(out8.b, 50);
    EXPECT_EQ(out8.a, 128);
    const PixelFloat outf = stored<PixelFloat>(arith<1>(1.5, 0.5, -1, 0.5), true);
    EXPECT_EQ(outf.r, 0.75f);
    EXPECT_EQ(outf.g, 0.25f);
    EXPECT_EQ(outf.b, 0.0f);
    EXPECT_EQ(outf.a, 0.5f);
}

}  // namespace

// Names shared by the support-layer fixture plug-in and its tests.
//
// The fixture reports what it observed through the host's message suite (type
// "OfxMessageLog", id kFixtureMessageId), so tests see it through the real C entry points only.
#pragma once

namespace fixture {

constexpr const char* kIdentifier = "org.quorvane.test.SupportFixture";
constexpr const char* kLabel = "Support Fixture";
constexpr const char* kLabelV2 = "Support Fixture Two";
constexpr const char* kGrouping = "Quorvane Tests";
constexpr const char* kMessageId = "fixture";

// Parameters, one of each type the layer defines, plus hooks for the tests.
constexpr const char* kGain = "gain";            // double: output = source x gain
constexpr const char* kEcho = "echo";            // double: the fixture writes 2 x gain here
constexpr const char* kCenter = "center";        // 2-D double: the overlay's point
constexpr const char* kSteps = "steps";          // int
constexpr const char* kInvert = "invert";        // boolean: disables "gain" while on
constexpr const char* kFault = "renderFault";    // choice: what the render throws (Fault)
constexpr const char* kTint = "tint";            // RGB
constexpr const char* kTintA = "tintAlpha";      // RGBA
constexpr const char* kNote = "note";            // string
constexpr const char* kRodGrow = "rodGrow";      // double: 0 = default region of definition
constexpr const char* kRoiGrow = "roiGrow";      // double: 0 = default regions of interest
constexpr const char* kGroup = "advanced";       // group holding the region parameters
constexpr const char* kPage = "Controls";        // page
constexpr const char* kMatte = "Matte";          // optional clip

// Keys the overlay answers by throwing (X11 key symbols of "m" and "s").
constexpr int kKeyThrowMemory = 0x6d;
constexpr int kKeyThrowSuite = 0x73;

// Choice options of "renderFault", in order.
enum Fault {
    kNoFault,
    kThrowBadAlloc,        // std::bad_alloc after both images were fetched
    kThrowSuiteFormat,     // Exception::Suite(kOfxStatErrFormat)
    kThrowRuntimeError,    // std::runtime_error
    kThrowUnknownProperty, // Exception::PropertyUnknownToHost
    kThrowHostInadequate,  // Exception::HostInadequate
    kThrowTypeRequest,     // fetching "gain" as an int parameter
    kThrowInt,             // a thrown int (no std::exception)
    kThrowInWorker,        // std::bad_alloc inside multiThreadFunction on a host thread
    kFetchWrongHostType,   // fetching "tint" (never fetched before) as a double parameter
    kFaultCount
};

}  // namespace fixture

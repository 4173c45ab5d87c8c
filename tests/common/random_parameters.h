#pragma once
// Random settings of every parameter at once, as a user dragging every slider to odd places
// would leave them, for the end-to-end tests of every plug-in: each value is one the host
// accepts (inside the parameter's hard range), mostly inside the slider's display range, now
// and then at a hard limit (the largest double, 0, a negative limit) or far beyond the display
// range. The same seed gives the same settings on every run.

#include <cstdint>
#include <string>

#include "host/testhost/test_host.h"

namespace window_render {

// Sets every parameter of `context` that holds a value (not groups, pages, buttons or strings)
// on `instance`, in definition order, and returns the settings as "name=value" lines for a
// test's trace. A value the instance refuses fails the current test.
std::string set_random_parameters(testhost::Instance& instance,
                                  const testhost::ContextDescription& context,
                                  std::uint32_t seed);

}  // namespace window_render

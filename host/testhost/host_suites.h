// The suites the test host hands a plug-in (property_suite.cpp, image_effect_suite.cpp,
// parameter_suite.cpp, and the smaller ones in host_suites.cpp), and what the instance and the
// plug-in binary ask of them. Internal to the host library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testhost {

class EffectObject;

const void* property_suite();
const void* image_effect_suite();
const void* parameter_suite();
const void* memory_suite();
const void* multithread_suite();
const void* message_suite();  // serves versions 1 and 2 (same leading member)
const void* progress_suite_v1();
const void* progress_suite_v2();
const void* timeline_suite();
const void* interact_suite();

// Image memory blocks still allocated for `owner` (an effect handle or null), as byte counts;
// the blocks are freed.
std::vector<std::int64_t> take_leaked_image_memory(const void* owner);

// Forgets the images an action left fetched, so a later release of them is refused.
void forget_fetched_images(EffectObject& effect);

// Reports a misuse of a suite against the instance the handle belongs to (or the host).
void report_bad_call(EffectObject* effect, const std::string& message);

}  // namespace testhost

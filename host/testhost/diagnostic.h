// What the test host noticed a plug-in do wrong, as clear messages for tests and `qvhost`.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace testhost {

struct Diagnostic {
    enum class Kind {
        ActionFailed,        // an action answered a failure status
        ExceptionEscaped,    // a C++ exception came out of a C entry point
        WriteOutsideWindow,  // the render wrote output pixels outside the render window
        ImageMemoryLeak,     // image memory still allocated when its owner went away
        MemoryLeak,          // memory-suite memory still allocated when its owner went away
        ImageNotReleased,    // a clip image still fetched when the action returned
        BadSuiteCall,        // a suite call with a bad handle, wrong type or out of place
        LoadFailed,          // a binary or plug-in could not be loaded or described
    };
    Kind kind;
    std::string message;
};

const char* kind_name(Diagnostic::Kind kind);

// "kOfxStatFailed (1)" and so on, for messages.
std::string status_text(int status);

// True when any diagnostic of that kind is in the list.
bool has_kind(const std::vector<Diagnostic>& list, Diagnostic::Kind kind);

// Thrown by the C++ API when the host cannot go on (a binary that is not a plug-in, a failed
// describe, an unknown context or parameter); `what()` says which and why.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace testhost

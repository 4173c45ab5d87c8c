/*
 * Turns diagnostic kinds and OpenFX status codes into readable text, and searches a diagnostic
 * list by kind.
 */
#include "host/testhost/diagnostic.h"

namespace testhost {

const char* kind_name(Diagnostic::Kind kind)
{
    switch (kind) {
    case Diagnostic::Kind::ActionFailed: return "action failed";
    case Diagnostic::Kind::ExceptionEscaped: return "exception escaped";
    case Diagnostic::Kind::WriteOutsideWindow: return "write outside render window";
    case Diagnostic::Kind::ImageMemoryLeak: return "image memory leaked";
    case Diagnostic::Kind::MemoryLeak: return "memory leaked";
    case Diagnostic::Kind::ImageNotReleased: return "image not released";
    case Diagnostic::Kind::BadSuiteCall: return "bad suite call";
    case Diagnostic::Kind::LoadFailed: return "load failed";
    }
    // Reached only for a value outside the enumerators, since every case returns.
    return "unknown";
}

std::string status_text(int status)
{
    // Indexed by status value from 0, so status 1 gives "kOfxStatFailed (1)".
    static const char* const kNames[] = {
        "kOfxStatOK", "kOfxStatFailed", "kOfxStatErrFatal", "kOfxStatErrUnknown",
        "kOfxStatErrMissingHostFeature", "kOfxStatErrUnsupported", "kOfxStatErrExists",
        "kOfxStatErrFormat", "kOfxStatErrMemory", "kOfxStatErrBadHandle", "kOfxStatErrBadIndex",
        "kOfxStatErrValue", "kOfxStatReplyYes", "kOfxStatReplyNo", "kOfxStatReplyDefault",
        "kOfxStatUnlicensed"};
    const char* name = "unknown status";
    // Any code outside the table other than 1000 keeps "unknown status", so -1 gives "unknown
    // status (-1)".
    if (status >= 0 && status < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])))
        name = kNames[status];
    else if (status == 1000)
        name = "kOfxStatErrImageFormat";
    return std::string(name) + " (" + std::to_string(status) + ")";
}

// A linear scan; an empty list gives false.
bool has_kind(const std::vector<Diagnostic>& list, Diagnostic::Kind kind)
{
    for (const Diagnostic& d : list)
        if (d.kind == kind)
            return true;
    return false;
}

}  // namespace testhost

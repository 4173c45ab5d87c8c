// The file `write_image` writes a picture to, and how the picture reaches its name: an
// interrupted write never leaves a truncated picture under that name, nor destroys the picture
// an earlier run left there.
#pragma once

#include <cstdio>
#include <string>

#include "host/image_io/image_io.h"

// Where a picture's bytes go until the picture is whole: a file without a name in the target's
// folder where the file system can make one, so that an end of the process at any moment (even
// by SIGKILL) leaves nothing behind; else a hidden named file beside the target.
struct PendingFile {
    std::FILE* stream = nullptr;
    std::string partial;  // the hidden name; empty while the file has no name
};

// Opens the file the picture `path` is written to: without a name unless the options or the
// file system rule it out, else under a hidden name told to `before_partial_file` first.
bool open_pending_file(const std::string& path, const ImageWriteOptions& options,
                       PendingFile& pending, std::string& error);

// Closes a file whose write failed; a named one goes, an unnamed one goes with its descriptor.
void discard_pending_file(PendingFile& pending);

// Gives the complete picture its name and closes the file; on failure nothing new is left
// under any name.
bool name_pending_file(const std::string& path, const ImageWriteOptions& options,
                       PendingFile& pending, std::string& error);

// How a picture gets to where its output name leads (output_name.h): the file `write_image`
// encodes it into, and what becomes of that file.
//
// Contract:
// - A fifo, a device or a stream is written into, as image tools write into one, and never
//   replaced. The picture is encoded in memory first, so one that fails to encode writes nothing
//   into it.
// - A file there already is replaced only if this process may write it, by the system's answer
//   for its effective ids, as for a tool that opens the file to write it (root may write a
//   read-only file); else it is refused and left as it was. The new file takes its permission
//   bits, and its owner and group where this process may set them.
// - That file, or none, is replaced whole or not at all: the picture goes to a file without a
//   name in the file's folder (or, where the file system cannot make one, to a hidden
//   ".NAME.qvhost-PID-N" beside it, NAME cut short where the whole would pass the file system's
//   bound on a name) and takes the name only once complete, so an end of the process at any
//   moment leaves no part of it under the name and a failed write keeps the earlier picture.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "host/image_io/image_io.h"
#include "host/image_io/output_name.h"

// What a file the picture replaces keeps.
struct ReplacedFile {
    bool exists = false;
    mode_t permissions = 0;  // its permission bits (setuid, setgid and sticky are not kept)
    uid_t owner = 0;
    gid_t group = 0;
};

// A picture file being written, and where the picture goes.
struct OutputFile : OutputPlace {
    std::FILE* stream = nullptr;  // where the picture is encoded
    std::string partial;          // the hidden name; empty while the file has no name
    ReplacedFile replaced;        // the file at a file's target, which the picture replaces
};

// Opens the file the picture for the place in `file` is encoded into, or refuses the place.
// The hidden name, where one is made, is told to `before_partial_file` first.
bool open_output_file(const ImageWriteOptions& options, OutputFile& file, std::string& error);

// Closes a file whose picture failed to encode; a named one goes, an unnamed one goes with its
// descriptor, and nothing reaches the target.
void discard_output_file(OutputFile& file);

// Puts the complete picture where it goes and closes the file: gives it the target's name, or
// writes it into the fifo, device or stream. On failure nothing new is left under any name.
bool finish_output_file(const ImageWriteOptions& options, OutputFile& file, std::string& error);

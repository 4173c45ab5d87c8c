// Where an output name leads: what `write_image` puts the picture into, found before anything is
// made or opened for writing.
//
// Contract:
// - A name is followed through symbolic links, a chain of any length, to the file they name. A
//   link's relative target is read from the link's own folder, as the system reads it. A link to
//   nothing names the file to create; a chain that never ends (a loop) is refused.
// - A name in a process's descriptor folder (/proc/PID/fd/N, /proc/PID/task/TID/fd/N, where
//   /dev/fd/N, /dev/stdout, /dev/stderr and /proc/self/fd/N lead) names a descriptor, not a
//   file: the text of its link tells what the descriptor was opened from, which is no file to
//   replace. One of this process's own descriptors is a stream, written into as it stands (at
//   its place, or at its end where it appends); one it does not have open, or another process's,
//   is refused.
// - A name that leads to anything but a file or a folder (a fifo, a device) is written into; a
//   socket, which cannot be opened as a file, is refused.
// - Messages name the output as the caller did and, for a file reached through links, the file
//   too: "NAME -> TARGET".
#pragma once

#include <string>

enum class OutputKind {
    file,      // replaced whole by a new file
    existing,  // a fifo or device, written into
    stream,    // a descriptor of this process, written into
};

struct OutputPlace {
    OutputKind kind = OutputKind::file;
    std::string target;   // a file: the name its links lead to; a fifo or device: the name given
    std::string shown;    // the output as messages name it
    int descriptor = -1;  // a stream's descriptor
};

// The folder part of `path` with its slash ("" for a bare name).
std::string folder_of(const std::string& path);

// Finds where the picture `path` names goes, or refuses the name. A `held` descriptor (0 or
// more) is the stream already, the name serving only for messages.
bool find_output_place(const std::string& path, int held, OutputPlace& place, std::string& error);

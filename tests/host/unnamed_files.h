#pragma once
// Whether a folder's file system makes files without a name (O_TMPFILE). Where it does not, the
// image writer takes its named partial file instead, and the tests of the unnamed way skip.

#include <fcntl.h>
#include <unistd.h>

#include <string>

inline bool makes_unnamed_files(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

#include "host/image_io/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The folder part of `path` with its slash ("" for a bare name).
std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A hidden name beside `path` for this process: ".NAME.qvhost-PID-N".
std::string hidden_name(const std::string& path, int n)
{
    const std::string folder = folder_of(path);
    return folder + "." + path.substr(folder.size()) + ".qvhost-" + std::to_string(::getpid()) +
           "-" + std::to_string(n);
}

// Hidden names tried before giving up: others are taken only by files an earlier process of
// the same id left behind.
constexpr int hidden_name_attempts = 100;


// An unnamed file takes its name through its entry in /proc/self/fd (linking the descriptor
// itself needs a privilege); without /proc, the picture goes through a named file.
bool unnamed_file_can_be_named() { return ::access("/proc/self/fd", X_OK) == 0; }

// The answers of a file system, or a kernel, that cannot make a file without a name: the file
// is then made with a name. Other failures (no folder, no permission) fail the write.
bool unnamed_file_refused(int cause)
{
    return cause == EOPNOTSUPP || cause == ENOTSUP || cause == EISDIR || cause == EINVAL;
}

// Creates a hidden file for the picture `path` in the same folder (so a rename moves it there
// without copying), named ".NAME.qvhost-PID-N". Made exclusively, so an existing file or link of
// that name is never written through. `before_creating` (when set) hears each name just before
// the attempt to create it. Returns the open descriptor, or -1 with errno set.
int create_partial_file(const std::string& path,
                        const std::function<void(const std::string&)>& before_creating,
                        std::string& partial)
{
    for (int n = 0; n < hidden_name_attempts; ++n) {
        partial = hidden_name(path, n);
        if (before_creating)
            before_creating(partial);
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives the whole picture in the unnamed file behind `fd` the name `path`. An absent target
// takes the name at once; an existing one is replaced by a rename from a hidden name, which
// stays the earlier picture until that moment, so the hidden name exists only between the link
// and the rename.
bool link_unnamed_file(int fd, const std::string& path, const ImageWriteOptions& options,
                       std::string& error)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST) {
        for (int n = 0; n < hidden_name_attempts; ++n) {
            const std::string partial = hidden_name(path, n);
            if (options.before_partial_file)
                options.before_partial_file(partial);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, partial.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                if (std::rename(partial.c_str(), path.c_str()) == 0)
                    return true;
                error = path + ": cannot replace it with the written picture (" +
                        std::strerror(errno) + ")";
                ::unlink(partial.c_str());
                return false;
            }
            if (errno != EEXIST)
                break;
        }
    }
    error = path + ": cannot give the written picture its name (" + std::strerror(errno) + ")";
    return false;
}

}  // namespace

bool open_pending_file(const std::string& path, const ImageWriteOptions& options,
                       PendingFile& pending, std::string& error)
{
    int fd = -1;
    if (options.unnamed_file && unnamed_file_can_be_named()) {
        const std::string folder = folder_of(path);
        fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && !unnamed_file_refused(errno)) {
            error = path + ": cannot open for writing (" + std::strerror(errno) + ")";
            return false;
        }
    }
    if (fd < 0) {
        fd = create_partial_file(path, options.before_partial_file, pending.partial);
        if (fd < 0) {
            error = path + ": cannot open for writing (" + std::strerror(errno) + ")";
            return false;
        }
    }
    pending.stream = ::fdopen(fd, "wb");
    if (!pending.stream) {
        error = path + ": cannot open for writing (" + std::strerror(errno) + ")";
        ::close(fd);
        if (!pending.partial.empty())
            ::unlink(pending.partial.c_str());
        return false;
    }
    return true;
}

void discard_pending_file(PendingFile& pending)
{
    std::fclose(pending.stream);
    if (!pending.partial.empty())
        ::unlink(pending.partial.c_str());
}

bool name_pending_file(const std::string& path, const ImageWriteOptions& options,
                       PendingFile& pending, std::string& error)
{
    if (std::fflush(pending.stream) != 0 || std::ferror(pending.stream)) {
        error = path + ": writing the picture failed (" + std::strerror(errno) + ")";
        discard_pending_file(pending);
        return false;
    }
    if (pending.partial.empty()) {
        if (options.before_naming)
            options.before_naming();
        const bool named = link_unnamed_file(::fileno(pending.stream), path, options, error);
        // The bytes went to the system with the flush above; this only lets the descriptor go.
        std::fclose(pending.stream);
        return named;
    }
    if (std::fclose(pending.stream) != 0) {
        error = path + ": writing the picture failed (" + std::strerror(errno) + ")";
        ::unlink(pending.partial.c_str());
        return false;
    }
    if (options.before_naming)
        options.before_naming();
    if (std::rename(pending.partial.c_str(), path.c_str()) != 0) {
        error = path + ": cannot replace it with the written picture (" + std::strerror(errno) +
                ")";
        ::unlink(pending.partial.c_str());
        return false;
    }
    return true;
}

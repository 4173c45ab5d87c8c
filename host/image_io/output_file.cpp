#include "host/image_io/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// The longest name the file system of `folder` takes for one file (the system's usual bound
// where it does not say).
std::size_t longest_name_in(const std::string& folder)
{
    const long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}

// Whether `byte` continues a UTF-8 character rather than starting one.
bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xc0) == 0x80; }

// A hidden name beside `path` for this process: ".NAME.qvhost-PID-N". Where that would pass the
// longest name the folder takes, or the longest path, NAME is cut short (at a whole character,
// so the name still reads): the suffix alone makes it this writer's, and the file is made
// exclusively, so a shortened name that another file holds is passed over. A folder that leaves
// no room even for the suffix keeps the whole name, which the system then refuses.
std::string hidden_name(const std::string& path, int n)
{
    const std::string folder = folder_of(path);
    const std::string suffix = ".qvhost-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    std::string name = path.substr(folder.size());
    const std::size_t path_room = folder.size() < PATH_MAX - 1 ? PATH_MAX - 1 - folder.size() : 0;
    const std::size_t room = std::min(longest_name_in(folder), path_room);
    const std::size_t fixed = 1 + suffix.size();  // the leading dot and the suffix
    if (fixed + name.size() > room && room >= fixed) {
        std::size_t kept = room - fixed;
        while (kept > 0 && continues_character(name[kept]))
            --kept;
        name.resize(kept);
    }
    return folder + "." + name + suffix;
}

// Hidden names tried before giving up: others are taken only by files an earlier process of
// the same id left behind, or by this process's own write to another long name cut alike.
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
// without copying), named ".NAME.qvhost-PID-N", with permission bits `mode`. Made exclusively, so
// an existing file or link of that name is never written through. `before_creating` (when set)
// hears each name just before the attempt to create it. Returns the open descriptor, or -1 with
// errno set.
int create_partial_file(const std::string& path, mode_t mode,
                        const std::function<void(const std::string&)>& before_creating,
                        std::string& partial)
{
    for (int n = 0; n < hidden_name_attempts; ++n) {
        partial = hidden_name(path, n);
        if (before_creating)
            before_creating(partial);
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives the whole picture in the unnamed file behind `fd` the name of `file.target`. An absent
// target takes the name at once; an existing one is replaced by a rename from a hidden name,
// which stays the earlier picture until that moment, so the hidden name exists only between the
// link and the rename. The rename replaces the target itself, never a link to it.
bool link_unnamed_file(int fd, const OutputFile& file, const ImageWriteOptions& options,
                       std::string& error)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const char* target = file.target.c_str();
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST) {
        for (int n = 0; n < hidden_name_attempts; ++n) {
            const std::string partial = hidden_name(file.target, n);
            if (options.before_partial_file)
                options.before_partial_file(partial);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, partial.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                if (std::rename(partial.c_str(), target) == 0)
                    return true;
                error = file.shown + ": cannot replace it with the written picture (" +
                        std::strerror(errno) + ")";
                ::unlink(partial.c_str());
                return false;
            }
            if (errno != EEXIST)
                break;
        }
    }
    error = file.shown + ": cannot give the written picture its name (" + std::strerror(errno) +
            ")";
    return false;
}

// Looks at the file the picture is to replace, if there is one, through a descriptor that
// follows no link, so that the file checked is the file noted: refused unless this process may
// write it, else its permission bits, owner and group noted. Anything but a regular file there
// (a folder, or a link put in place since the links were followed) is the naming's to refuse or
// replace, as before.
bool note_replaced_file(OutputFile& file, std::string& error)
{
    const int fd = ::open(file.target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return true;  // nothing there yet, or nothing this process may see: creating reports it
    struct stat info;
    bool allowed = true;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        allowed = ::faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
        if (!allowed)
            error = file.shown + ": no permission to write it (" + std::strerror(errno) +
                    "); left as it was";
        else
            file.replaced = {true, info.st_mode & 0777, info.st_uid, info.st_gid};
    }
    ::close(fd);
    return allowed;
}

// Gives the new file behind `fd` what the file it replaces keeps: its owner and group where this
// process may set them (root may; another process keeps its own owner, and the group too unless
// it is one of that group), then its permission bits, which a change of owner may clear.
bool keep_replaced_permissions(const OutputFile& file, int fd, std::string& error)
{
    const ReplacedFile& kept = file.replaced;
    if (!kept.exists)
        return true;
    if (::fchown(fd, kept.owner, kept.group) != 0)
        ::fchown(fd, static_cast<uid_t>(-1), kept.group);  // may fail too: the writer's stays
    if (::fchmod(fd, kept.permissions) != 0) {
        error = file.shown + ": cannot give the written picture the permissions of the file it "
                             "replaces (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

// Opens the file that takes the target's name once the picture is whole: without a name unless
// the options or the file system rule it out, else under a hidden name told first. A file that
// replaces another is made with no more permissions than that one has, so the picture is never
// open to more users than the earlier one was.
bool open_pending_file(const ImageWriteOptions& options, OutputFile& file, std::string& error)
{
    const mode_t mode = file.replaced.exists ? file.replaced.permissions : 0666;
    int fd = -1;
    if (options.unnamed_file && unnamed_file_can_be_named()) {
        const std::string folder = folder_of(file.target);
        fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd < 0 && !unnamed_file_refused(errno)) {
            error = file.shown + ": cannot open for writing (" + std::strerror(errno) + ")";
            return false;
        }
    }
    if (fd < 0) {
        fd = create_partial_file(file.target, mode, options.before_partial_file, file.partial);
        if (fd < 0) {
            error = file.shown + ": cannot open for writing (" + std::strerror(errno) + ")";
            return false;
        }
    }
    file.stream = ::fdopen(fd, "wb");
    if (!file.stream) {
        error = file.shown + ": cannot open for writing (" + std::strerror(errno) + ")";
        ::close(fd);
        if (!file.partial.empty())
            ::unlink(file.partial.c_str());
        return false;
    }
    return true;
}

// Gives the complete picture, flushed, the target's name and closes the file.
bool name_pending_file(const ImageWriteOptions& options, OutputFile& file, std::string& error)
{
    if (file.partial.empty()) {
        if (options.before_naming)
            options.before_naming();
        const bool named = link_unnamed_file(::fileno(file.stream), file, options, error);
        // The bytes went to the system with the flush before; this only lets the descriptor go.
        std::fclose(file.stream);
        return named;
    }
    if (std::fclose(file.stream) != 0) {
        error = file.shown + ": writing the picture failed (" + std::strerror(errno) + ")";
        ::unlink(file.partial.c_str());
        return false;
    }
    if (options.before_naming)
        options.before_naming();
    if (std::rename(file.partial.c_str(), file.target.c_str()) != 0) {
        error = file.shown + ": cannot replace it with the written picture (" +
                std::strerror(errno) + ")";
        ::unlink(file.partial.c_str());
        return false;
    }
    return true;
}

// A fifo, a device or a stream is given the picture only once it is whole, so the picture is
// encoded into memory first: a file without a name on any file system, which no end of the
// process leaves behind.
bool open_memory_file(OutputFile& file, std::string& error)
{
    const int fd = ::memfd_create("qvhost-picture", MFD_CLOEXEC);
    file.stream = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (!file.stream) {
        error = file.shown + ": cannot make room to encode the picture (" +
                std::strerror(errno) + ")";
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    return true;
}

// Holds SIGPIPE back from this thread while a picture goes into a fifo or a pipe, so that a
// reader which leaves early fails the write with a message instead of ending the process (which
// qvhost could only report as a writer stopped by a signal). A SIGPIPE the write raised is taken
// back before the signal is let through again; one that was waiting already is left waiting.
class BrokenPipeHeld {
public:
    BrokenPipeHeld()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        held_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
        sigset_t waiting;
        was_waiting_ = ::sigpending(&waiting) == 0 && sigismember(&waiting, SIGPIPE) == 1;
    }
    ~BrokenPipeHeld()
    {
        if (!held_)
            return;
        const int cause = errno;
        const timespec now{0, 0};
        if (!was_waiting_)
            while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = cause;
    }
    BrokenPipeHeld(const BrokenPipeHeld&) = delete;
    BrokenPipeHeld& operator=(const BrokenPipeHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool held_ = false;
    bool was_waiting_ = false;
};

// Bytes moved at a time into a fifo, device or stream: a pipe's whole buffer by default.
constexpr std::size_t copy_chunk_bytes = 1 << 16;

// Copies all that `from` holds, from its start, into `to`; false with errno set on failure.
bool copy_whole_file(int from, int to)
{
    if (::lseek(from, 0, SEEK_SET) != 0)
        return false;
    std::vector<char> chunk(copy_chunk_bytes);
    for (;;) {
        const ssize_t got = ::read(from, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::write(to, chunk.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                if (put == 0)
                    errno = EIO;
                return false;
            }
            done += put;
        }
    }
}

// Copies the encoded picture behind `encoded` into `fd`, a fifo, device or stream, and leaves it
// open.
bool copy_picture_into(const OutputFile& file, int encoded, int fd, std::string& error)
{
    bool copied = false;
    {
        BrokenPipeHeld held;
        copied = copy_whole_file(encoded, fd);
    }
    if (!copied)
        error = file.shown + ": writing the picture failed (" + std::strerror(errno) + ")";
    return copied;
}

// Writes the encoded picture behind `encoded` into the fifo or device `file.target` (a fifo
// waits for its reader). It is written only if it is still no regular file once open, so that a
// file put in its place since it was looked at is never overwritten in place.
bool write_into_existing(const OutputFile& file, int encoded, std::string& error)
{
    const int fd = ::open(file.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = file.shown + ": cannot open for writing (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISREG(info.st_mode)) {
        error = file.shown + ": was replaced while the picture was written; nothing written";
        ::close(fd);
        return false;
    }
    const bool copied = copy_picture_into(file, encoded, fd, error);
    if (::close(fd) != 0 && copied) {
        error = file.shown + ": writing the picture failed (" + std::strerror(errno) + ")";
        return false;
    }
    return copied;
}

}  // namespace

bool open_output_file(const ImageWriteOptions& options, OutputFile& file, std::string& error)
{
    if (file.kind != OutputKind::file)
        return open_memory_file(file, error);
    return note_replaced_file(file, error) && open_pending_file(options, file, error);
}

void discard_output_file(OutputFile& file)
{
    std::fclose(file.stream);
    if (!file.partial.empty())
        ::unlink(file.partial.c_str());
}

bool finish_output_file(const ImageWriteOptions& options, OutputFile& file, std::string& error)
{
    if (std::fflush(file.stream) != 0 || std::ferror(file.stream)) {
        error = file.shown + ": writing the picture failed (" + std::strerror(errno) + ")";
        discard_output_file(file);
        return false;
    }
    const int encoded = ::fileno(file.stream);
    bool written = false;
    switch (file.kind) {
    case OutputKind::file:
        if (!keep_replaced_permissions(file, encoded, error)) {
            discard_output_file(file);
            return false;
        }
        return name_pending_file(options, file, error);
    case OutputKind::existing:
        written = write_into_existing(file, encoded, error);
        break;
    case OutputKind::stream:
        written = copy_picture_into(file, encoded, file.descriptor, error);
        break;
    }
    std::fclose(file.stream);
    return written;
}

#include "host/image_io/output_name.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "host/image_io/image_io.h"

namespace {

// Links followed before a chain counts as endless: the system's own bound on the links one
// lookup of a path follows, so no chain the system would follow is refused.
constexpr int max_links_followed = 40;

// The text of the symbolic link `link`; false with errno set when it cannot be read.
bool read_link(const std::string& link, std::string& text)
{
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0)
        return false;
    if (static_cast<std::size_t>(length) == buffer.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    text.assign(buffer.data(), static_cast<std::size_t>(length));
    return true;
}

// The number `text` is, written in decimal digits alone and within an int; -1 for any other text.
long long whole_number(const std::string& text)
{
    constexpr std::size_t most_digits = 10;  // INT_MAX has 10
    if (text.empty() || text.size() > most_digits)
        return -1;
    long long number = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return -1;
        number = number * 10 + (digit - '0');
    }
    return number <= INT_MAX ? number : -1;
}

// Whose descriptor folder a folder is.
enum class DescriptorFolder { none, this_process, another_process };

// Whether `folder` is a process's descriptor folder, and whose. The folder is opened as the
// system finds it (links among its parts followed: /dev/fd leads to /proc/self/fd, /proc/self to
// /proc/PID) and must be on the process file system, where the path the system gives for it
// reads ".../PID/fd" or ".../PID/task/TID/fd".
DescriptorFolder descriptor_folder(const std::string& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return DescriptorFolder::none;
    struct statfs system;
    std::string where;
    const bool on_proc = ::fstatfs(fd, &system) == 0 && system.f_type == PROC_SUPER_MAGIC &&
                         read_link("/proc/self/fd/" + std::to_string(fd), where);
    ::close(fd);
    if (!on_proc)
        return DescriptorFolder::none;
    std::vector<std::string> parts;
    for (std::size_t start = 0, slash = 0; slash != std::string::npos; start = slash + 1) {
        slash = where.find('/', start);
        parts.push_back(where.substr(start, slash - start));
    }
    const std::size_t n = parts.size();
    if (n < 3 || parts[n - 1] != "fd")
        return DescriptorFolder::none;
    const bool of_task = n >= 5 && parts[n - 3] == "task" && whole_number(parts[n - 2]) >= 0;
    const long long process = whole_number(parts[of_task ? n - 4 : n - 2]);
    if (process < 0)
        return DescriptorFolder::none;
    return process == ::getpid() ? DescriptorFolder::this_process
                                 : DescriptorFolder::another_process;
}

// A name that lies in a descriptor folder: whose folder, and the descriptor's number (-1 when the
// name is no number).
struct DescriptorName {
    DescriptorFolder folder = DescriptorFolder::none;
    long long number = -1;
};

// Follows `path` through symbolic links to the file they name, its `target`, which need not
// exist yet. Only the last part of each name is followed here: links among the folders on the way
// are the system's to follow, and a relative link joined to its own folder part resolves as the
// system resolves it, from the folder the link is in. A name in a descriptor folder ends the
// chain before its link is read: `descriptor` then says whose and which.
bool follow_links(const std::string& path, std::string& target, DescriptorName& descriptor,
                  std::string& error)
{
    target = path;
    for (int followed = 0;; ++followed) {
        const std::string folder = folder_of(target);
        descriptor.folder = descriptor_folder(folder);
        if (descriptor.folder != DescriptorFolder::none) {
            descriptor.number = whole_number(target.substr(folder.size()));
            return true;
        }
        struct stat info;
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return true;  // a failure to look is the open's to report
        if (followed == max_links_followed) {
            error = path + ": cannot follow its links to a file (" + std::strerror(ELOOP) + ")";
            return false;
        }
        std::string link;
        if (!read_link(target, link)) {
            error = path + ": cannot read the link " + target + " (" + std::strerror(errno) + ")";
            return false;
        }
        target = !link.empty() && link.front() == '/' ? link : folder_of(target) + link;
    }
}

// Makes `place` this process's descriptor that `descriptor` names, or refuses it.
bool place_in_descriptor(const std::string& path, const std::string& target,
                         const DescriptorName& descriptor, OutputPlace& place, std::string& error)
{
    const std::string named = target == path ? path : path + " -> " + target;
    if (descriptor.folder == DescriptorFolder::another_process) {
        error = named + ": is another process's descriptor; nothing written";
        return false;
    }
    if (descriptor.number < 0 || ::fcntl(static_cast<int>(descriptor.number), F_GETFD) < 0) {
        error = named + ": names no descriptor this process has open; nothing written";
        return false;
    }
    place.kind = OutputKind::stream;
    place.descriptor = static_cast<int>(descriptor.number);
    return true;
}

}  // namespace

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool find_output_place(const std::string& path, int held, OutputPlace& place, std::string& error)
{
    place = OutputPlace{};
    place.target = place.shown = path;
    if (held >= 0) {
        place.kind = OutputKind::stream;
        place.descriptor = held;
        return true;
    }
    DescriptorName descriptor;
    std::string target;
    if (!follow_links(path, target, descriptor, error))
        return false;
    if (descriptor.folder != DescriptorFolder::none)
        return place_in_descriptor(path, target, descriptor, place, error);
    // What the name leads to, as the system follows it (links and all): anything other than a
    // file or a folder is written into.
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        if (S_ISSOCK(info.st_mode)) {
            error = path + ": cannot write a picture into a socket; nothing written";
            return false;
        }
        place.kind = OutputKind::existing;
        return true;
    }
    place.target = target;
    place.shown = target == path ? path : path + " -> " + target;
    return true;
}

bool hold_output_stream(const std::string& path, int& held, std::string& error)
{
    held = -1;
    OutputPlace place;
    if (!find_output_place(path, -1, place, error))
        return false;
    if (place.kind != OutputKind::stream)
        return true;
    // Above the standard streams, so that pointing any of them elsewhere leaves this one be.
    constexpr int first_free = 3;
    held = ::fcntl(place.descriptor, F_DUPFD_CLOEXEC, first_free);
    if (held < 0) {
        error = path + ": cannot hold the stream it names (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

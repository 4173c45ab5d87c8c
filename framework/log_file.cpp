#include "framework/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace {

// Four spaces per nesting level.
constexpr char indent_unit[] = "    ";

std::string home_folder()
{
    for (const char* variable : {"HOME", "HOMEPATH"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return {};
}

// Opens an existing file for appending. Without O_CREAT a missing file stays missing: there is
// no window between a test for existence and the open in which a file could appear or vanish.
std::FILE* open_existing_for_append(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    std::FILE* file = ::fdopen(descriptor, "a");
    if (!file)
        ::close(descriptor);
    return file;
}

}  // namespace

LogFile::LogFile(std::string log_name) : name_(std::move(log_name))
{
    CriticalSectionLock lock(lock_);
    if (lock)
        locate_and_open();
}

LogFile::~LogFile()
{
    if (file_)
        std::fclose(file_);
}

void LogFile::set_name(const std::string& log_name)
{
    CriticalSectionLock lock(lock_);
    if (!lock || log_name == name_)
        return;
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    name_ = log_name;
    path_.clear();
    locate_and_open();
}

void LogFile::locate_and_open()
{
    if (path_.empty() && !name_.empty()) {
        const std::string home = home_folder();
        if (!home.empty())
            path_ = home + "/" + name_;
    }
    if (!file_ && !path_.empty())
        file_ = open_existing_for_append(path_);
}

void LogFile::write(const std::ostringstream& message, int level)
{
    write(message.str(), level);
}

void LogFile::write(const std::string& message, int level)
{
    // A line that cannot get the lock within its wait is dropped: the log is diagnostic only and
    // must never hold up or fail a render.
    CriticalSectionLock lock(lock_);
    if (!lock)
        return;
    locate_and_open();
    if (level < minimum_level_ || !file_)
        return;
    const int depth = indent();
    for (int i = 0; i < depth; ++i)
        std::fputs(indent_unit, file_);
    std::fwrite(message.data(), 1, message.size(), file_);
    std::fflush(file_);
}

void LogFile::raise()
{
    indent_.fetch_add(1, std::memory_order_relaxed);
}

void LogFile::lower()
{
    int depth = indent_.load(std::memory_order_relaxed);
    while (depth > 0 &&
           !indent_.compare_exchange_weak(depth, depth - 1, std::memory_order_relaxed)) {
    }
}

int LogFile::indent() const
{
    return indent_.load(std::memory_order_relaxed);
}

std::string LogFile::path()
{
    CriticalSectionLock lock(lock_);
    return lock ? path_ : std::string();
}

bool LogFile::is_open()
{
    CriticalSectionLock lock(lock_);
    return lock && file_ != nullptr;
}

LogFile& log_file()
{
    // Never destroyed before the objects that log from their destructors at exit: the pool
    // asks for the log before it is built itself, so the log is destroyed after it.
    static LogFile log;
    return log;
}

LogScope::LogScope(LogFile& log, const std::string& entry_line) : log_(log)
{
    log_.write(entry_line);
    log_.raise();
}

LogScope::~LogScope()
{
    log_.lower();
}

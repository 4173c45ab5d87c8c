#include "tests/common/plugin_test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

std::string run_command(const std::string& command, int* status)
{
    std::string text;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return text;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int raw = ::pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return text;
}

LogHome::LogHome(const std::string& file_name)
{
    char folder[] = "/tmp/qv_log_home_XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return;
    const std::string home = folder;
    if (::mkdir((home + "/quorvane").c_str(), 0700) != 0)
        return;
    path_ = home + "/quorvane/" + file_name;
    std::FILE* created = std::fopen(path_.c_str(), "w");
    if (created == nullptr)
        return;
    std::fclose(created);
    const char* previous = std::getenv("HOME");
    had_home_ = previous != nullptr;
    saved_home_ = previous ? previous : "";
    ::setenv("HOME", home.c_str(), 1);
    ready_ = true;
}

LogHome::~LogHome()
{
    if (!ready_)
        return;
    if (had_home_)
        ::setenv("HOME", saved_home_.c_str(), 1);
    else
        ::unsetenv("HOME");
}

std::string LogHome::text() const
{
    std::string text;
    std::FILE* log = std::fopen(path_.c_str(), "r");
    if (log == nullptr)
        return text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, log))
        text += buffer;
    std::fclose(log);
    return text;
}

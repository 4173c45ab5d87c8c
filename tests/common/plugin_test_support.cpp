/*
 * Runs the qvhost command-line tool through the shell for end-to-end plug-in tests and turns what
 * it prints, exits with or writes into gtest assertion results. Every check builds a command line,
 * passes it to run_command and inspects the captured text and exit status. qvhost_renders_alike
 * also compares the bytes of the output files of two runs. LogHome points HOME at a temporary
 * folder holding an empty log file for as long as it lives, and restores the previous value when
 * destroyed.
 */
#include "tests/common/plugin_test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

std::string run_command(const std::string& command, int* status)
{
    std::string text;
    // Only standard output is captured; the render checks append 2>&1 so error text and timing
    // lines land in the returned string too.
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return text;
    }
    char buffer[4096];
    std::size_t n;
    // Reads until fread returns 0, which covers both end of file and a read error.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int raw = ::pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return text;
}

LogHome::LogHome(const std::string& file_name)
{
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array.
    char folder[] = "/tmp/qv_log_home_XXXXXX";
    // Each early return leaves ready_ false, so the destructor leaves HOME untouched.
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
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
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
    // fgets returns chunks of at most 255 characters, and appending them in order rebuilds lines
    // longer than the buffer.
    while (std::fgets(buffer, sizeof buffer, log))
        text += buffer;
    std::fclose(log);
    return text;
}

::testing::AssertionResult qvhost_describes(const std::string& qvhost, const std::string& bundle,
                                            const std::vector<std::string>& texts,
                                            const std::vector<std::string>& parameters)
{
    int status = 0;
    const std::string described = run_command(qvhost + " describe '" + bundle + "'", &status);
    if (status != 0)
        return ::testing::AssertionFailure() << "exit status " << status << ": " << described;
    for (const std::string& text : texts)
        if (described.find(text) == std::string::npos)
            return ::testing::AssertionFailure() << "no " << text << " in " << described;
    // Parameter names are searched only after this key, so a matching string earlier in the output
    // does not count.
    std::size_t at = described.find("\"parameters\"");
    if (at == std::string::npos)
        return ::testing::AssertionFailure() << "no parameters in " << described;
    for (const std::string& name : parameters) {
        // Each search starts at the previous match, which enforces order. For {"a", "b"}, output
        // naming b before a fails. A duplicated name matches the same spot and passes.
        at = described.find("\"name\": \"" + name + "\"", at);
        if (at == std::string::npos)
            return ::testing::AssertionFailure()
                   << "parameter " << name << " missing or out of order";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult qvhost_renders(const std::string& qvhost, const std::string& bundle,
                                          const std::string& arguments)
{
    const std::string out = ::testing::TempDir() + "qv_plugin_check_render.exr";
    int status = 0;
    const std::string rendered =
        run_command(qvhost + " render '" + bundle + "' --in pattern:96x64 --out '" + out +
                        "' --depth 8 --threads 8 --repeat 3 " + arguments + " 2>&1",
                    &status);
    // The output file is removed whatever the status, since only the printed timing is checked.
    std::remove(out.c_str());
    if (status != 0)
        return ::testing::AssertionFailure() << "exit status " << status << ": " << rendered;
    if (rendered.find("median") == std::string::npos)
        return ::testing::AssertionFailure() << "no timing in " << rendered;
    return ::testing::AssertionSuccess();
}

namespace {

// The bytes of the file at `path` (empty when it cannot be read).
std::string file_bytes(const std::string& path)
{
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

}  // namespace

::testing::AssertionResult qvhost_renders_alike(const std::string& qvhost,
                                                const std::string& bundle,
                                                const std::string& first,
                                                const std::string& second,
                                                const std::string& input)
{
    const std::string arguments[2] = {first, second};
    std::string outputs[2];
    for (int k = 0; k < 2; ++k) {
        // Named by the process too: the plug-ins' test programs run side by side.
        const std::string out = ::testing::TempDir() + "qv_plugin_alike_" +
                                 std::to_string(getpid()) + "_" + std::to_string(k) + ".exr";
        int status = 0;
        const std::string rendered =
            run_command(qvhost + " render '" + bundle + "' --in " + input + " --out '" + out +
                            "' " + arguments[k] + " 2>&1",
                        &status);
        // The bytes are read before removal. A missing file yields an empty string, which fails
        // below once the status is zero.
        outputs[k] = file_bytes(out);
        std::remove(out.c_str());
        if (status != 0)
            return ::testing::AssertionFailure()
                   << arguments[k] << ": exit status " << status << ": " << rendered;
        if (outputs[k].empty())
            return ::testing::AssertionFailure() << arguments[k] << ": no output file";
    }
    // Whole files are compared byte for byte, headers included.
    if (outputs[0] != outputs[1])
        return ::testing::AssertionFailure()
               << "the files of \"" << first << "\" and \"" << second << "\" differ";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult qvhost_renders_alike_on_one_and_eight_threads(
    const std::string& qvhost, const std::string& bundle, const std::string& arguments)
{
    // Both runs share the depth and arguments and differ only in thread count, so any difference
    // traces to threading.
    return qvhost_renders_alike(qvhost, bundle, "--depth 32 --threads 1 " + arguments,
                                "--depth 32 --threads 8 " + arguments);
}

#include "host/qvhost/qvhost_isolation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qvhost::IsolationOptions;
using qvhost::WorkChannel;

struct Outcome {
    int status;
    std::string out, err;
};

template <class Work>
Outcome run(Work work, double timeout = 0)
{
    IsolationOptions options;
    options.timeout_seconds = timeout;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = qvhost::run_isolated(work, options);
    Outcome outcome{status, ::testing::internal::GetCapturedStdout(),
                    ::testing::internal::GetCapturedStderr()};
    return outcome;
}

TEST(QvhostIsolation, WorkStatusAndTextComeBackFromTheChild)
{
    for (int code : {qvhost::exit_ok, qvhost::exit_bad_input, qvhost::exit_plugin_failed}) {
        SCOPED_TRACE(code);
        const Outcome o = run([code](WorkChannel& channel) {
            channel.step("a step");
            channel.output("to stdout\n");
            channel.error("to stderr\n");
            return code;
        });
        EXPECT_EQ(o.status, code);
        EXPECT_EQ(o.out, "to stdout\n");
        EXPECT_EQ(o.err, "to stderr\n");
    }
}

TEST(QvhostIsolation, WhatThePluginPrintsNeverReachesStandardOutput)
{
    const Outcome o = run([](WorkChannel& channel) {
        std::printf("plug-in chatter\n");
        std::fflush(stdout);
        channel.output("{}\n");
        return 0;
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "{}\n");
    EXPECT_NE(o.err.find("plug-in chatter"), std::string::npos);
}

TEST(QvhostIsolation, AChildThatDiesIsReportedWithTheStepItWasIn)
{
    // A signal, a bad write (a signal, or a sanitizer report and exit), and a plug-in that
    // ends the process itself, even with status 0: none may pass for success.
    struct Case {
        const char* name;
        void (*die)();
    };
    const Case cases[] = {
        {"abort", [] { std::abort(); }},
        // The pointer is read through a volatile too: a store through a null the compiler can
        // see may be dropped as undefined.
        {"null write", [] {
             volatile int* volatile nowhere = nullptr;
             *nowhere = 1;
         }},
        {"exit 0", [] { std::exit(0); }},
        {"_exit 7", [] { ::_exit(7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run([&c](WorkChannel& channel) {
            channel.output("partial ");
            channel.step("the render action");
            c.die();
            return 0;
        });
        EXPECT_EQ(o.status, qvhost::exit_plugin_crashed);
        EXPECT_NE(o.err.find("during the render action"), std::string::npos) << o.err;
    }
}

TEST(QvhostIsolation, AChildEndedWhileItWritesIsReportedAsTheWriterStopped)
{
    // Writing comes after the plug-in is unloaded: a signal then, from outside or the system,
    // stopped the writer, and the plug-in is not blamed. A step after the writer's is its own
    // again.
    struct Case {
        const char* name;
        bool step_after;
        int status;
        const char* mentions;
    };
    const Case cases[] = {
        {"killed while writing", false, qvhost::exit_bad_input,
         "the writer was stopped by signal 9 (Killed) during writing out.png"},
        {"killed in a step after the writer's", true, qvhost::exit_plugin_crashed,
         "crashed (signal 9, Killed) during unloading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run([&c](WorkChannel& channel) {
            channel.writing_step("writing out.png");
            if (c.step_after)
                channel.step("unloading");
            std::raise(SIGKILL);
            return 0;
        });
        EXPECT_EQ(o.status, c.status);
        EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("writer") == std::string::npos, c.step_after) << o.err;
    }
}

TEST(QvhostIsolation, AChildThatFailsAtExitAfterItsWorkIsNotASuccess)
{
    // As a sanitizer does when it finds a leak at exit: the work succeeded, the process not.
    const Outcome o = run([](WorkChannel&) {
        std::atexit([] { ::_exit(23); });
        return 0;
    });
    EXPECT_EQ(o.status, qvhost::exit_plugin_crashed);
    EXPECT_NE(o.err.find("ended with status 23 after its work finished"), std::string::npos)
        << o.err;
}

TEST(QvhostIsolation, AHangingChildIsStoppedAfterTheTimeout)
{
    const Outcome o = run(
        [](WorkChannel& channel) {
            channel.step("the render action");
            channel.plugin_code(true);
            for (;;)
                ::pause();
            return 0;
        },
        0.3);
    EXPECT_EQ(o.status, qvhost::exit_plugin_crashed);
    EXPECT_NE(o.err.find("did not finish within"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("during the render action"), std::string::npos) << o.err;
}

TEST(QvhostIsolation, TheTimeoutCountsOnlyPluginCode)
{
    // Plug-in code twice, each stretch well within the limit, and host work between and after
    // them that takes longer than the limit (a large picture written, say): the work finishes.
    const Outcome o = run(
        [](WorkChannel& channel) {
            for (int i = 0; i < 2; ++i) {
                channel.plugin_code(true);
                ::usleep(50 * 1000);
                channel.plugin_code(false);
                channel.step("writing the output");
                ::usleep(400 * 1000);
            }
            channel.output("written\n");
            return 0;
        },
        0.3);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "written\n");
}

// Whether process `pid` still runs (a zombie waiting to be reaped has ended).
bool process_runs(pid_t pid)
{
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr)
        return false;
    char state = '?';
    const int read = std::fscanf(stat, "%*d (%*[^)]) %c", &state);
    std::fclose(stat);
    return read == 1 && state != 'Z' && state != 'X';
}

TEST(QvhostIsolation, ATimeoutEndsTheProcessesThePluginStarted)
{
    // A plug-in that starts a process of its own and then hangs: the timeout ends both, so
    // nothing is left holding the command's output open.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const Outcome o = run(
        [&](WorkChannel& channel) {
            channel.plugin_code(true);
            const pid_t helper = ::fork();
            if (helper == 0) {
                for (;;)
                    ::pause();
            }
            ::write(fds[1], &helper, sizeof helper);
            for (;;)
                ::pause();
            return 0;
        },
        0.3);
    ::close(fds[1]);
    pid_t helper = 0;
    ASSERT_EQ(::read(fds[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
    ::close(fds[0]);
    EXPECT_EQ(o.status, qvhost::exit_plugin_crashed);
    // The kill is sent before the command returns; give the system a moment to carry it out.
    bool runs = process_runs(helper);
    for (int i = 0; runs && i < 100; ++i) {
        ::usleep(20 * 1000);
        runs = process_runs(helper);
    }
    EXPECT_FALSE(runs) << "process " << helper << " started by the plug-in still runs";
    if (runs)
        ::kill(helper, SIGKILL);
}

// A command whose work is writing a file: run_isolated runs in a process of its own, so that an
// interrupt ends that process rather than the test. The work names its partial file, creates
// it, tells the test the process it runs in, then waits for a byte from the test and finishes
// (without removing the file, so that the file shows who removed it).
class WritingCommand {
public:
    WritingCommand(const std::string& partial, bool isolate, int ignored_signal = 0)
    {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0)
            return;
        command_ = ::fork();
        if (command_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            for (int s : {SIGINT, SIGTERM, SIGHUP})
                ::signal(s, s == ignored_signal ? SIG_IGN : SIG_DFL);
            IsolationOptions options;
            options.isolate = isolate;
            const int status = qvhost::run_isolated(
                [&](WorkChannel& channel) {
                    channel.partial_file(partial);
                    ::close(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
                    const pid_t self = ::getpid();
                    if (::write(ready[1], &self, sizeof self) != sizeof self)
                        return 1;
                    char byte = 0;
                    return ::read(go[0], &byte, 1) == 1 ? 0 : 1;
                },
                options);
            ::_exit(status);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        if (command_ > 0 && ::read(ready[0], &worker_, sizeof worker_) != sizeof worker_)
            worker_ = 0;
        ::close(ready[0]);
    }
    ~WritingCommand()
    {
        if (go_ >= 0)
            ::close(go_);
        if (command_ > 0 && !reaped_) {
            ::kill(command_, SIGKILL);
            ::waitpid(command_, nullptr, 0);
        }
    }
    WritingCommand(const WritingCommand&) = delete;
    WritingCommand& operator=(const WritingCommand&) = delete;

    // The process the work runs in, once the file exists (0 when it never got that far).
    pid_t worker() const { return worker_; }
    void signal(int signal_number) const { ::kill(command_, signal_number); }
    // Lets the work finish, if it still runs.
    void finish_work()
    {
        const char byte = 1;
        if (::write(go_, &byte, 1) != 1)
            ADD_FAILURE() << "the work no longer reads";
    }
    // The command's wait status once it has ended.
    int wait()
    {
        int status = 0;
        while (::waitpid(command_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status;
    }

private:
    pid_t command_ = -1;
    pid_t worker_ = 0;
    int go_ = -1;
    bool reaped_ = false;
};

bool file_exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::string temporary_folder()
{
    std::string pattern = ::testing::TempDir() + "qvhost_isolation_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

TEST(QvhostIsolation, AnInterruptEndsTheCommandAndRemovesTheFileItsWorkLeftHalfWritten)
{
    const std::string folder = temporary_folder();
    ASSERT_FALSE(folder.empty());
    const std::string partial = folder + "/.out.png.qvhost-1-0";
    for (bool isolate : {true, false})
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(isolate ? "child process, " : "in process, ") +
                         ::strsignal(signal_number));
            WritingCommand command(partial, isolate);
            const pid_t worker = command.worker();
            ASSERT_GT(worker, 0);
            ASSERT_TRUE(file_exists(partial));
            command.signal(signal_number);
            const int status = command.wait();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
            EXPECT_FALSE(file_exists(partial));
            // The child's whole group was ended and reaped before the command ended.
            EXPECT_FALSE(process_runs(worker));
            ::unlink(partial.c_str());
        }
    ::rmdir(folder.c_str());
}

TEST(QvhostIsolation, AnInterruptTheCommandWasStartedIgnoringEndsNothing)
{
    // As under nohup: a hangup leaves the work to finish, its status the command's.
    const std::string folder = temporary_folder();
    ASSERT_FALSE(folder.empty());
    const std::string partial = folder + "/.out.png.qvhost-1-0";
    for (bool isolate : {true, false}) {
        SCOPED_TRACE(isolate ? "child process" : "in process");
        WritingCommand command(partial, isolate, SIGHUP);
        ASSERT_GT(command.worker(), 0);
        command.signal(SIGHUP);
        command.finish_work();
        const int status = command.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(file_exists(partial)) << "the work finished; the file is its to remove";
        ::unlink(partial.c_str());
    }
    ::rmdir(folder.c_str());
}

TEST(QvhostIsolation, ExceptionsFromTheWorkBecomeAFailureMessage)
{
    const Outcome o = run([](WorkChannel&) -> int { throw std::runtime_error("broken binary"); });
    EXPECT_EQ(o.status, qvhost::exit_plugin_failed);
    EXPECT_NE(o.err.find("broken binary"), std::string::npos) << o.err;
}

}  // namespace

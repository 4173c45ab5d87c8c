#include "host/qvhost_isolation.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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
        {"null write", [] { *static_cast<volatile int*>(nullptr) = 1; }},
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

TEST(QvhostIsolation, ExceptionsFromTheWorkBecomeAFailureMessage)
{
    const Outcome o = run([](WorkChannel&) -> int { throw std::runtime_error("broken binary"); });
    EXPECT_EQ(o.status, qvhost::exit_plugin_failed);
    EXPECT_NE(o.err.find("broken binary"), std::string::npos) << o.err;
}

}  // namespace

#include "host/qvhost_isolation.h"

#include <gtest/gtest.h>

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
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = run(
        [](WorkChannel& channel) {
            channel.step("the render action");
            for (;;)
                ::pause();
            return 0;
        },
        0.3);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.status, qvhost::exit_plugin_crashed);
    EXPECT_NE(o.err.find("did not finish within"), std::string::npos) << o.err;
    EXPECT_LT(spent.count(), 5.0);
}

TEST(QvhostIsolation, ExceptionsFromTheWorkBecomeAFailureMessage)
{
    const Outcome o = run([](WorkChannel&) -> int { throw std::runtime_error("broken binary"); });
    EXPECT_EQ(o.status, qvhost::exit_plugin_failed);
    EXPECT_NE(o.err.find("broken binary"), std::string::npos) << o.err;
}

}  // namespace

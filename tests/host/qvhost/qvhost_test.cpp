// qvhost end to end: the command runs as a subprocess, as a user or a script runs it.
//
// QVHOST_EXE is the command, QVHOST_FAULTY_BUNDLE a plug-in that misbehaves on request (see
// qvhost_faulty_plugin.cpp); QV_FIXTURE_BUNDLE, when defined, is the test host's fixture
// plug-in with one parameter of every type and an optional extra clip.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/image_io/image_io.h"
#include "tests/host/image_io/special_files.h"
#include "tests/host/unnamed_files.h"

extern char** environ;

namespace {

struct Outcome {
    bool exited = false;  // false: qvhost itself died of a signal
    int status = -1;
    int signal = 0;       // the signal it died of
    std::string out, err;
};

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How the command's standard output and error are opened: the test folder's stdout.txt and
// stderr.txt, made afresh (as `>` opens them) or appended to (as `>>` does); standard output goes
// into a pipe instead when `out_pipe` is the writing end of one.
struct Streams {
    bool append = false;
    int out_pipe = -1;
};

class QvhostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "qvhost_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir_ = name.data();
    }
    void TearDown() override
    {
        const std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs qvhost with `args`; `env` entries ("NAME=value") are added to the environment.
    Outcome qvhost(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   const Streams& streams = {})
    {
        const pid_t pid = start(args, env, streams);
        return pid > 0 ? finish(pid) : Outcome{};
    }

    // Starts qvhost as `qvhost` runs it, with the interrupts at their defaults whatever the test
    // was started with; returns its process id (0 when it could not start).
    pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                const Streams& streams = {})
    {
        std::vector<std::string> argv_text = {QVHOST_EXE};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const std::string& extra : env) {
                const std::size_t name_length = extra.find('=') + 1;
                replaced |= entry.compare(0, name_length, extra, 0, name_length) == 0;
            }
            if (!replaced)
                env_text.push_back(entry);
        }
        env_text.insert(env_text.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (std::string& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const int opened = O_WRONLY | O_CREAT | (streams.append ? O_APPEND : O_TRUNC);
        if (streams.out_pipe >= 0)
            posix_spawn_file_actions_adddup2(&actions, streams.out_pipe, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, path("stdout.txt").c_str(), opened,
                                             0644);
        posix_spawn_file_actions_addopen(&actions, 2, path("stderr.txt").c_str(), opened, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t interrupts, none;
        sigemptyset(&interrupts);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&interrupts, s);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &interrupts);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        pid_t pid = 0;
        const int spawned =
            posix_spawn(&pid, QVHOST_EXE, &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        return spawned == 0 ? pid : 0;
    }

    // Waits for the qvhost that `start` started and collects what it did.
    Outcome finish(pid_t pid)
    {
        Outcome run;
        int wait_status = 0;
        while (::waitpid(pid, &wait_status, 0) < 0) {
        }
        run.exited = WIFEXITED(wait_status);
        run.status = run.exited ? WEXITSTATUS(wait_status) : -1;
        run.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
        run.out = read_file(path("stdout.txt"));
        run.err = read_file(path("stderr.txt"));
        return run;
    }

    // As `finish`, taking meanwhile what the command writes into the fifo or pipe behind the
    // non-blocking `reader` into `bytes` (then closing it), so that a command that writes more
    // than the pipe holds is never left waiting for its reader.
    Outcome finish_reading(pid_t pid, int reader, std::string& bytes);

    std::string dir_;
};

std::string trace(const Outcome& run)
{
    return "exit " + std::to_string(run.status) + ", signal " + std::to_string(run.signal) +
           "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

// Waits for `happened` to come true, looking every few milliseconds; false if it has not after a
// minute, far longer than any step a test waits for takes even under a sanitizer on a busy
// machine (this measures nothing: it only keeps a broken test from waiting for ever).
bool wait_until(const std::function<bool()>& happened)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!happened()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The fields of /proc/PID/stat after the command name: state, parent, ... ("" when gone).
std::string process_stat(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos ? std::string() : stat.substr(name_end + 2);
}

// Whether process `pid` still runs (a zombie waiting to be reaped has ended).
bool process_runs(pid_t pid)
{
    const std::string stat = process_stat(pid);
    return !stat.empty() && stat[0] != 'Z' && stat[0] != 'X';
}

Outcome QvhostTest::finish_reading(pid_t pid, int reader, std::string& bytes)
{
    const bool ended = wait_until([&] {
        take_fifo_bytes(reader, bytes);
        return !process_runs(pid);
    });
    if (!ended)
        ::kill(pid, SIGKILL);
    take_fifo_bytes(reader, bytes);
    ::close(reader);
    return finish(pid);
}

// A child process of `parent` (0 when it has none).
pid_t child_of(pid_t parent)
{
    pid_t child = 0;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0)
                continue;
            char state = 0;
            int ppid = 0;
            if (std::sscanf(process_stat(pid).c_str(), "%c %d", &state, &ppid) == 2 &&
                ppid == parent)
                child = pid;
        }
        ::closedir(proc);
    }
    return child;
}

// ---------------------------------------------------------------- a plug-in that misbehaves

TEST_F(QvhostTest, APluginThatFailsOrDiesGivesAClearErrorNotACrash)
{
    struct Case {
        const char* fault;
        const char* command;
        int status;
        std::vector<const char*> mentions;
    };
    const Case cases[] = {
        {"render-crash", "render", 3, {"during the render action"}},
        {"render-abort", "render", 3, {"crashed (signal 6", "during the render action"}},
        {"render-exit", "render", 3, {"ended the process", "during the render action"}},
        {"render-hang", "render", 3, {"did not finish within 2 seconds", "render action"}},
        {"render-fail", "render", 2, {"render action failed with status 1"}},
        {"create-fail", "render", 2, {"create"}},
        {"describe-crash", "describe", 3, {"during the describe action"}},
        {"describe-crash", "list", 3, {"during describing"}},
        {"describe-untrapped", "describe", 2, {"describe action failed", "ReplyDefault"}},
        {"sethost-fetch", "describe", 2, {"\"OfxPropertySuite\", 1) called from setHost"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " with " + c.fault);
        std::vector<std::string> args;
        const std::string command = c.command;
        if (command == "render")
            args = {"render", QVHOST_FAULTY_BUNDLE, "--in", "pattern:32x16",
                    "--out", path("out.png"), "--timeout", "2"};
        else if (command == "describe")
            args = {"describe", QVHOST_FAULTY_BUNDLE};
        else
            args = {"list", QVHOST_FAULTY_BUNDLE_DIR};
        const Outcome run = qvhost(args, {std::string("QVHOST_TEST_FAULT=") + c.fault});
        ASSERT_TRUE(run.exited) << trace(run);
        EXPECT_EQ(run.status, c.status) << trace(run);
        for (const char* text : c.mentions)
            EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << trace(run);
        struct stat info;
        EXPECT_NE(::stat(path("out.png").c_str(), &info), 0) << "no output after a failure";
    }
}

TEST_F(QvhostTest, ThePluginsProcessEndsWithTheCommandEvenWhenTheCommandIsKilled)
{
    // A plug-in that never returns from its render action, and no timeout: only the command's
    // end can end it, and SIGKILL leaves the command no chance to pass anything on.
    const pid_t command = start({"render", QVHOST_FAULTY_BUNDLE, "--in", "pattern:32x16", "--out",
                                 path("out.png")},
                                {"QVHOST_TEST_FAULT=render-hang"});
    ASSERT_GT(command, 0);
    pid_t child = 0;
    const bool loaded = wait_until([&] {
        child = child_of(command);
        return child > 0 && read_file("/proc/" + std::to_string(child) + "/maps")
                                    .find("QvhostFaulty.ofx") != std::string::npos;
    });
    if (!loaded)
        ::kill(command, SIGKILL);
    ASSERT_TRUE(loaded) << "the plug-in never loaded";

    ::kill(command, SIGKILL);
    const Outcome run = finish(command);
    EXPECT_EQ(run.signal, SIGKILL) << trace(run);
    const bool ended = wait_until([&] { return !process_runs(child); });
    EXPECT_TRUE(ended) << "the plug-in's process " << child << " outlived the command";
    if (!ended)
        ::kill(child, SIGKILL);
}

// The names in `folder`, sorted.
std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether process `pid` holds open a file of `folder` that has no name there.
bool holds_unnamed_file(pid_t pid, const std::string& folder)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const std::string deleted = " (deleted)";
    bool holds = false;
    if (DIR* dir = ::opendir(fds.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            char target[4096];
            const ssize_t length = ::readlink((fds + "/" + entry->d_name).c_str(), target,
                                              sizeof target - 1);
            const std::string link(target, length > 0 ? static_cast<std::size_t>(length) : 0);
            holds |= link.compare(0, folder.size() + 1, folder + "/") == 0 &&
                     link.size() > deleted.size() &&
                     link.compare(link.size() - deleted.size(), deleted.size(), deleted) == 0;
        }
        ::closedir(dir);
    }
    return holds;
}

// The process that writes the output of `command` (the command itself in process, else its
// child), once QVHOST_TEST_HOLD_WRITE has stopped it with the whole picture in its file and
// before the file takes its name; 0 when that never happens.
pid_t held_writer(pid_t command, bool in_process)
{
    pid_t writer = 0;
    bool stopped = false;
    wait_until([&] {
        writer = in_process ? command : child_of(command);
        const std::string stat = writer > 0 ? process_stat(writer) : std::string();
        stopped = !stat.empty() && stat[0] == 'T';
        return stopped || !process_runs(command);
    });
    return stopped ? writer : 0;
}

TEST_F(QvhostTest, AKillDuringTheWriteLeavesTheEarlierOutputOrNothing)
{
    // The writer is held at the last moment a kill can come too early, however fast the write:
    // the whole picture is in its file, which does not yet have its name. Then the command is
    // killed by SIGKILL, which nothing in it can see (its child goes with it), or the writing
    // child alone is, which the command reports as the writer stopped, or it is let go on.
    const std::string folder = path("out");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    if (!makes_unnamed_files(folder))
        GTEST_SKIP() << "the test folder's file system makes no file without a name";
    const std::string out = folder + "/out.png";
    enum class Killed { command, writer, none };
    for (bool in_process : {false, true}) {
        for (bool replacing : {false, true}) {
            for (Killed killed : {Killed::command, Killed::writer, Killed::none}) {
                if (in_process && killed == Killed::writer)
                    continue;  // the writer is the command
                SCOPED_TRACE(::testing::Message()
                             << (in_process ? "in process" : "child process")
                             << (replacing ? ", replacing an output" : ", a new output")
                             << (killed == Killed::command  ? ", the command killed"
                                 : killed == Killed::writer ? ", the writer killed"
                                                            : ", let go on"));
                std::string earlier;
                if (replacing) {
                    const Outcome first = qvhost({"render", QVHOST_FAULTY_BUNDLE, "--in",
                                                  "pattern:8x8", "--out", out});
                    ASSERT_EQ(first.status, 0) << trace(first);
                    earlier = read_file(out);
                }
                const std::vector<std::string> before = files_in(folder);
                std::vector<std::string> args = {"render", QVHOST_FAULTY_BUNDLE, "--in",
                                                 "pattern:64x48", "--out", out};
                if (in_process)
                    args.push_back("--in-process");
                const pid_t command = start(args, {"QVHOST_TEST_HOLD_WRITE=1"});
                ASSERT_GT(command, 0);
                const pid_t writer = held_writer(command, in_process);
                if (writer == 0) {
                    ::kill(command, SIGKILL);
                    FAIL() << "the write was never held\n" << trace(finish(command));
                }
                EXPECT_TRUE(holds_unnamed_file(writer, folder));
                EXPECT_EQ(files_in(folder), before);

                ::kill(killed == Killed::command ? command : writer,
                       killed == Killed::none ? SIGCONT : SIGKILL);
                const Outcome run = finish(command);
                if (killed == Killed::writer) {
                    EXPECT_EQ(run.status, 1) << trace(run);
                    EXPECT_NE(run.err.find("the writer was stopped by signal 9 (Killed) during "
                                           "writing " + out),
                              std::string::npos)
                        << trace(run);
                    EXPECT_EQ(run.err.find("crashed"), std::string::npos) << trace(run);
                }
                if (killed != Killed::none) {
                    if (killed == Killed::command) {
                        EXPECT_EQ(run.signal, SIGKILL) << trace(run);
                    }
                    EXPECT_TRUE(wait_until([&] { return !process_runs(writer); }));
                    EXPECT_EQ(files_in(folder), before);
                    EXPECT_EQ(read_file(out), earlier);
                } else {
                    EXPECT_EQ(run.status, 0) << trace(run);
                    EXPECT_EQ(files_in(folder), std::vector<std::string>{"out.png"});
                    RgbaPicture written;
                    std::string error;
                    ASSERT_TRUE(read_image(out, written, error)) << error;
                    EXPECT_EQ(written.width, 64);
                }
                std::remove(out.c_str());
            }
        }
    }
}

TEST_F(QvhostTest, AnInterruptDuringTheWriteLeavesNoPartialFile)
{
    // The writer is held as above, with its picture complete and not yet named, while the
    // command is interrupted. Where the file system cannot make a file without a name, the
    // picture waits under a hidden name, which the command removes on its way out.
    const std::string folder = path("out");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string out = folder + "/out.png";
    for (bool named : {true, false}) {
        if (!named && !makes_unnamed_files(folder))
            continue;
        for (bool in_process : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (named ? "named" : "unnamed") << ", "
                                              << (in_process ? "in process" : "child process"));
            std::vector<std::string> args = {"render", QVHOST_FAULTY_BUNDLE, "--in",
                                             "pattern:64x48", "--out", out};
            if (in_process)
                args.push_back("--in-process");
            std::vector<std::string> env = {"QVHOST_TEST_HOLD_WRITE=1"};
            if (named)
                env.push_back("QVHOST_TEST_NAMED_PARTIAL=1");
            const pid_t command = start(args, env);
            ASSERT_GT(command, 0);
            const pid_t writer = held_writer(command, in_process);
            if (writer == 0) {
                ::kill(command, SIGKILL);
                FAIL() << "the write was never held\n" << trace(finish(command));
            }
            const std::vector<std::string> held =
                named ? std::vector<std::string>{".out.png.qvhost-" + std::to_string(writer) +
                                                 "-0"}
                      : std::vector<std::string>{};
            EXPECT_EQ(files_in(folder), held);

            ::kill(command, SIGTERM);
            ::kill(command, SIGCONT);  // in process, the stopped writer is the command
            const Outcome run = finish(command);
            EXPECT_EQ(run.signal, SIGTERM) << trace(run);
            EXPECT_TRUE(wait_until([&] { return !process_runs(writer); }));
            // A child is ended before the command cleans up. In process, the interrupt may
            // reach a thread other than the writer, which can then finish naming the whole
            // picture before the process ends: that picture is complete.
            const std::vector<std::string> left = files_in(folder);
            if (in_process && left == std::vector<std::string>{"out.png"}) {
                RgbaPicture written;
                std::string error;
                EXPECT_TRUE(read_image(out, written, error)) << error;
                EXPECT_EQ(written.width, 64);
            } else {
                EXPECT_EQ(left, std::vector<std::string>{}) << trace(run);
            }
            for (const std::string& name : left)
                std::remove((folder + "/" + name).c_str());
        }
    }
}

TEST_F(QvhostTest, TheOutputGoesWhereItsLinksLeadOrIntoAFifoAndIsNeverPutInTheirPlace)
{
    // A link stays, and the picture lands in the file it leads to: here through a relative link
    // to a picture not there yet, in another folder.
    ASSERT_EQ(::mkdir(path("links").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("pictures").c_str(), 0755), 0);
    const std::string link = path("links/out.png");
    ASSERT_EQ(::symlink("../pictures/out.png", link.c_str()), 0);
    const Outcome linked =
        qvhost({"render", QVHOST_FAULTY_BUNDLE, "--in", "pattern:32x16", "--out", link});
    EXPECT_EQ(linked.status, 0) << trace(linked);
    EXPECT_EQ(link_text(link), "../pictures/out.png");
    EXPECT_EQ(files_in(path("links")), std::vector<std::string>{"out.png"});
    RgbaPicture picture;
    std::string error;
    EXPECT_TRUE(read_image(path("pictures/out.png"), picture, error)) << error;
    EXPECT_EQ(picture.width, 32);

    // A fifo is written into, its reader there first as in a pipeline, and stays a fifo.
    const std::string fifo = path("pipe.exr");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int reader = open_fifo_reader(fifo);
    ASSERT_GE(reader, 0);
    const pid_t command =
        start({"render", QVHOST_FAULTY_BUNDLE, "--in", "pattern:24x8", "--out", fifo});
    ASSERT_GT(command, 0);
    std::string bytes;
    const Outcome piped = finish_reading(command, reader, bytes);
    EXPECT_EQ(piped.status, 0) << trace(piped);
    struct stat info;
    EXPECT_TRUE(::lstat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
    const std::string received = path("received.exr");
    std::ofstream(received, std::ios::binary) << bytes;
    EXPECT_TRUE(read_image(received, picture, error)) << error;
    EXPECT_EQ(picture.width, 24);

    // A socket and a link loop are refused by name, and stay as they were.
    ASSERT_TRUE(make_socket_file(path("socket.png")));
    ASSERT_EQ(::symlink("loop_b.png", path("loop_a.png").c_str()), 0);
    ASSERT_EQ(::symlink("loop_a.png", path("loop_b.png").c_str()), 0);
    const std::vector<std::string> names = files_in(dir_);
    for (const char* refused : {"socket.png", "loop_a.png"}) {
        SCOPED_TRACE(refused);
        const Outcome run = qvhost(
            {"render", QVHOST_FAULTY_BUNDLE, "--in", "pattern:8x8", "--out", path(refused)});
        EXPECT_EQ(run.status, 1) << trace(run);
        EXPECT_NE(run.err.find(path(refused)), std::string::npos) << trace(run);
        EXPECT_EQ(files_in(dir_), names);
    }
    EXPECT_TRUE(::lstat(path("socket.png").c_str(), &info) == 0 && S_ISSOCK(info.st_mode));
    EXPECT_EQ(link_text(path("loop_a.png")), "loop_b.png");
}

TEST_F(QvhostTest, AnOutputThatLeadsToStandardOutputPutsTheWholePictureThereAndNothingElse)
{
    // The picture goes into the stream the command was given, not into the file behind it nor
    // down standard error (where the rendering child's own standard output goes): after what a
    // file opened to append held, or down a pipe, the very bytes a file of that render holds.
    // Standard error keeps its messages, the times of --repeat among them, and no picture.
    ASSERT_EQ(::symlink("/dev/stdout", path("so.png").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/stdout", path("so.exr").c_str()), 0);
    struct Case {
        const char* what;
        std::string out;
        std::vector<std::string> extra;
        bool piped;
        const char* as;  // the type of file whose bytes the stream gets
    };
    const Case cases[] = {
        {"/dev/stdout, appended", "/dev/stdout", {}, false, ".png"},
        {"/dev/stdout as OpenEXR, in process, repeated, appended", "/dev/stdout",
         {"--type", "exr", "--in-process", "--repeat", "2"}, false, ".exr"},
        {"a link to /dev/stdout, repeated, piped", path("so.png"), {"--repeat", "2"}, true,
         ".png"},
        {"a link to /dev/stdout, in process, piped", path("so.exr"), {"--in-process"}, true,
         ".exr"},
    };
    const std::string earlier_out = "earlier output\n", earlier_err = "earlier messages\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"render", QVHOST_FAULTY_BUNDLE, "--in", "pattern:32x16",
                                         "--out", c.out, "--depth", "16"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Streams streams;
        streams.append = true;
        int reader = -1;
        if (c.piped) {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            reader = ends[0];
            ASSERT_EQ(::fcntl(reader, F_SETFL, O_NONBLOCK), 0);
            streams.out_pipe = ends[1];
        }
        std::ofstream(path("stdout.txt"), std::ios::binary) << earlier_out;
        std::ofstream(path("stderr.txt"), std::ios::binary) << earlier_err;
        const pid_t command = start(args, {}, streams);
        if (c.piped)
            ::close(streams.out_pipe);
        ASSERT_GT(command, 0);
        std::string piped;
        const Outcome run = c.piped ? finish_reading(command, reader, piped) : finish(command);
        EXPECT_EQ(run.status, 0) << trace(run);

        args[5] = path(std::string("as_file") + c.as);
        const Outcome as_file = qvhost(args);
        ASSERT_EQ(as_file.status, 0) << trace(as_file);
        const std::string picture = read_file(args[5]);
        ASSERT_GT(picture.size(), 4u);
        if (c.piped) {
            EXPECT_EQ(piped, picture);
            EXPECT_EQ(run.out, earlier_out) << "the file behind no stream of the command";
        } else {
            EXPECT_EQ(run.out, earlier_out + picture);
        }
        EXPECT_EQ(run.err.compare(0, earlier_err.size(), earlier_err), 0) << trace(run);
        EXPECT_EQ(run.err.find(picture.substr(0, 4)), std::string::npos) << "a picture in it";
        const bool repeated =
            std::find(c.extra.begin(), c.extra.end(), "--repeat") != c.extra.end();
        EXPECT_EQ(run.err.find("render action: min ") != std::string::npos, repeated)
            << trace(run);
    }
    EXPECT_EQ(link_text(path("so.png")), "/dev/stdout");
    EXPECT_EQ(link_text(path("so.exr")), "/dev/stdout");
}

TEST_F(QvhostTest, BadInputGetsAClearErrorAndExitStatusOne)
{
    const std::string garbage = path("garbage.png"), not_plugin = path("broken.ofx");
    std::ofstream(garbage) << "not a picture";
    std::ofstream(not_plugin) << "not a shared object";
    const std::string bundle = QVHOST_FAULTY_BUNDLE, out = path("out.png");
    const std::vector<std::string> render = {"render", bundle, "--in", "pattern:32x16", "--out",
                                             out};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = render;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* mentions;
    };
    const Case cases[] = {
        {{}, 1, "no command"},
        {{"render", path("missing.ofx.bundle"), "--in", "pattern:8x8", "--out", out}, 1,
         "no such file"},
        {{"describe", not_plugin}, 2, "broken.ofx"},
        {{"render", bundle, "--in", path("missing.png"), "--out", out}, 1, "missing.png"},
        {{"render", bundle, "--in", garbage, "--out", out}, 1, "not a PNG or OpenEXR"},
        {{"render", bundle, "--in", "pattern:8", "--out", out}, 1, "pattern:WIDTHxHEIGHT"},
        {{"render", bundle, "--in", "pattern:8x8", "--out", path("out.tif")}, 1, "out.tif"},
        {with({"--depth", "24"}), 1, "8, 16 or 32"},
        {with({"--depth", "32", "--host", "mlt"}), 1,
         "--depth 32: --host mlt hands images over at 8 and 16 bits only"},
        {with({"--threads", "0"}), 1, "--threads"},
        {with({"--in", "pattern:64x64"}), 1, "option --in given more than once"},
        {with({"--in-process", "--timeout", "5"}), 1,
         "--timeout cannot be used with --in-process"},
        {with({"--set", "radius=3"}), 1, "unknown parameter 'radius'"},
        {with({"--layer", "Matte=pattern:8x8"}), 1, "unknown extra clip 'Matte'"},
        {with({"--layer", "Matte=" + path("missing.exr")}), 1, "missing.exr"},
        {{"render", bundle, "--in", "pattern:8x8", "--out", path("no/folder/out.png")}, 1,
         "no/folder/out.png"},
        {{"list", path("missing")}, 1, "not a folder"},
        {{"describe", "org.example.NoSuchEffect"}, 1, "no plug-in with identifier"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        // An empty plug-in path, so identifier searches look nowhere but there.
        const Outcome run = qvhost(c.args, {"OFX_PLUGIN_PATH=" + path("empty")});
        ASSERT_TRUE(run.exited) << trace(run);
        EXPECT_EQ(run.status, c.status) << trace(run);
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << trace(run);
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(QvhostTest, ListFindsBundlesAndDescribeFindsIdentifiersOnThePluginPath)
{
    const Outcome list = qvhost({"list", QVHOST_FAULTY_BUNDLE_DIR});
    EXPECT_EQ(list.status, 0) << trace(list);
    EXPECT_NE(list.out.find("org.quorvane.test.QvhostFaulty\t1.0\tqvhost faulty\tQuorvane Tests\t"),
              std::string::npos)
        << trace(list);

    const Outcome by_id = qvhost({"describe", "org.quorvane.test.QvhostFaulty"},
                             {std::string("OFX_PLUGIN_PATH=") + QVHOST_FAULTY_BUNDLE_DIR});
    EXPECT_EQ(by_id.status, 0) << trace(by_id);
    EXPECT_NE(by_id.out.find("\"identifier\": \"org.quorvane.test.QvhostFaulty\""),
              std::string::npos)
        << trace(by_id);
}

TEST_F(QvhostTest, RepeatPrintsMinimumAndMedianOfTheRenderAction)
{
    const Outcome run = qvhost({"render", QVHOST_FAULTY_BUNDLE, "--in", "pattern:64x32", "--out",
                            path("out.exr"), "--repeat", "3"});
    EXPECT_EQ(run.status, 0) << trace(run);
    EXPECT_NE(run.out.find("render action: min "), std::string::npos) << trace(run);
    EXPECT_NE(run.out.find(" over 3 runs"), std::string::npos) << trace(run);
    RgbaPicture picture;
    std::string error;
    ASSERT_TRUE(read_image(path("out.exr"), picture, error)) << error;
    EXPECT_EQ(picture.width, 64);
    EXPECT_EQ(picture.height, 32);
}


// ---------------------------------------------------------------- the fixture plug-in

#ifdef QV_FIXTURE_BUNDLE

// The fixture multiplies the source colour by "gain" and adds the "Extra" clip (all four
// samples) when it is connected, at the render depth, in the images' alpha state. This is that
// arithmetic on a picture, for the output qvhost must write.
struct Expectation {
    int bits;
    bool straight;
    float gain;
    const RgbaPicture* layer;  // null: "Extra" not connected
    int x1, y1, x2, y2;        // render window in pixel coordinates
};

float at_depth(float v, int bits)
{
    if (bits == 32)
        return v;
    const float scale = bits == 8 ? 255.0f : 65535.0f;
    if (!(v > 0.0f))
        return 0.0f;
    if (v > 1.0f)
        return 1.0f;
    return std::floor(v * scale + 0.5f) / scale;
}

// What reading the written OpenEXR file gives: premultiplied float, rows top down.
RgbaPicture expected_output(const RgbaPicture& source_file, const Expectation& e)
{
    RgbaPicture source = source_file, layer;
    set_premultiplied(source, !e.straight);
    if (e.layer) {
        layer = *e.layer;
        set_premultiplied(layer, !e.straight);
    }
    RgbaPicture out;
    out.width = e.x2 - e.x1;
    out.height = e.y2 - e.y1;
    out.premultiplied = !e.straight;
    out.samples.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0.0f);
    for (int row = 0; row < out.height; ++row) {
        const int y = e.y2 - 1 - row;  // pixel row of the frame, counted upwards
        for (int column = 0; column < out.width; ++column) {
            const int x = e.x1 + column;
            float v[4] = {0, 0, 0, 0};
            const int source_row = source.height - 1 - y;
            if (x >= 0 && x < source.width && source_row >= 0 && source_row < source.height) {
                for (int c = 0; c < 4; ++c)
                    v[c] = at_depth(source.pixel(x, source_row)[c], e.bits);
                for (int c = 0; c < 3; ++c)
                    v[c] *= e.gain;
            }
            const int layer_row = layer.height - 1 - y;
            if (e.layer && x >= 0 && x < layer.width && layer_row >= 0 && layer_row < layer.height)
                for (int c = 0; c < 4; ++c)
                    v[c] += at_depth(layer.pixel(x, layer_row)[c], e.bits);
            for (int c = 0; c < 4; ++c)
                out.pixel(column, row)[c] = at_depth(v[c], e.bits);
        }
    }
    set_premultiplied(out, true);
    return out;
}

// Largest difference between two pictures of the same size (infinity when sizes differ).
float largest_difference(const RgbaPicture& a, const RgbaPicture& b)
{
    if (a.width != b.width || a.height != b.height || a.samples.size() != b.samples.size())
        return HUGE_VALF;
    float largest = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        const float d = std::fabs(a.samples[i] - b.samples[i]);
        if (!(d <= largest))
            largest = std::isnan(d) ? HUGE_VALF : d;
    }
    return largest;
}

TEST_F(QvhostTest, OpenExrOutputsAreFiniteWhenTheAlphaStatesAreConverted)
{
    // The fixture adds the "Extra" clip's alpha of 1 to the source's. Straight colour near the
    // largest float over the summed alpha of 2 leaves the float range when the output file is
    // premultiplied; premultiplied colour over an alpha near 0 leaves it when the source is
    // handed over straight. An ordinary pixel shows that the rest is untouched.
    const float tiny = 1e-39f;  // a float below the normal range, which float samples keep
    const RgbaPicture source{3, 1, true,
                             {FLT_MAX, -FLT_MAX, 1.0f, 1.0f,  // colour near the largest float
                              1.0f, -1.0f, 0.5f, tiny,        // alpha near 0
                              0.5f, 0.25f, 0.125f, 0.5f}};
    const RgbaPicture extra{3, 1, true, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}};
    std::string error;
    const std::string source_file = path("source.exr"), extra_file = path("extra.exr");
    ASSERT_TRUE(write_image(source_file, source, ImageWriteOptions{}, error)) << error;
    ASSERT_TRUE(write_image(extra_file, extra, ImageWriteOptions{}, error)) << error;
    struct Case {
        bool straight;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {false, {FLT_MAX, -FLT_MAX, 1.0f, 2.0f, 1.0f, -1.0f, 0.5f, 1.0f + tiny,
                 0.5f, 0.25f, 0.125f, 1.5f}},
        {true, {FLT_MAX, -FLT_MAX, 2.0f, 2.0f, FLT_MAX, -FLT_MAX, FLT_MAX, 1.0f + tiny,
                1.5f, 0.75f, 0.375f, 1.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.straight ? "straight" : "premultiplied");
        const std::string out = path("out.exr");
        std::vector<std::string> args = {"render", QV_FIXTURE_BUNDLE, "--in", source_file,
                                         "--layer", "Extra=" + extra_file, "--out", out};
        if (c.straight)
            args.push_back("--straight");
        const Outcome run = qvhost(args);
        ASSERT_EQ(run.status, 0) << trace(run);
        RgbaPicture written;
        ASSERT_TRUE(read_image(out, written, error)) << error;
        ASSERT_EQ(written.samples.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(written.samples[i], c.expected[i]) << "sample " << i;
    }
}

TEST_F(QvhostTest, FixtureRendersAtEveryDepthAlphaStateLayerAndThreadCount)
{
    const int width = 48, height = 32;
    const RgbaPicture source = make_test_pattern(width, height);
    // The extra clip comes from an OpenEXR file (premultiplied), small values so sums stay
    // below white; the source from a 16-bit PNG, to read both kinds of file.
    RgbaPicture layer;
    layer.width = width;
    layer.height = height;
    layer.premultiplied = true;
    for (int i = 0; i < width * height; ++i) {
        const float a = 0.25f + 0.5f * static_cast<float>(i % width) / width;
        layer.samples.insert(layer.samples.end(), {0.1f * a, 0.05f * a, 0.2f * a, a * 0.2f});
    }
    std::string error;
    const std::string layer_file = path("layer.exr"), source_file = path("source.png");
    ASSERT_TRUE(write_image(layer_file, layer, ImageWriteOptions{}, error)) << error;
    ASSERT_TRUE(write_image(source_file, source, ImageWriteOptions{16}, error)) << error;
    RgbaPicture source_read;  // the pattern at 16-bit precision, as qvhost reads it
    ASSERT_TRUE(read_image(source_file, source_read, error)) << error;

    for (int bits : {8, 16, 32})
        for (bool straight : {false, true})
            for (bool with_layer : {false, true})
                for (const char* threads : {"1", "8"}) {
                    SCOPED_TRACE(::testing::Message()
                                 << bits << " bits, straight " << straight << ", layer "
                                 << with_layer << ", threads " << threads);
                    const std::string out = path("out.exr");
                    std::vector<std::string> args = {"render", QV_FIXTURE_BUNDLE, "--in",
                                                     source_file, "--out", out, "--depth",
                                                     std::to_string(bits), "--set", "gain=0.5",
                                                     "--threads", threads};
                    if (straight)
                        args.push_back("--straight");
                    if (with_layer)
                        args.insert(args.end(), {"--layer", "Extra=" + layer_file});
                    const Outcome run = qvhost(args);
                    ASSERT_EQ(run.status, 0) << trace(run);
                    RgbaPicture written;
                    ASSERT_TRUE(read_image(out, written, error)) << error;
                    const RgbaPicture expected = expected_output(
                        source_read, {bits, straight, 0.5f, with_layer ? &layer : nullptr, 0, 0,
                                      width, height});
                    // Half a step of the render depth: rounding ties may fall either way.
                    const float tolerance =
                        bits == 8 ? 0.5f / 255 : bits == 16 ? 0.5f / 65535 : 1e-6f;
                    EXPECT_LE(largest_difference(written, expected), tolerance + 1e-6f);
                }
}

TEST_F(QvhostTest, BoundsRenderThatPartOfTheFrameEvenBeyondItsEdges)
{
    const RgbaPicture source = make_test_pattern(40, 30);
    struct Case {
        int x1, y1, x2, y2;
    };
    for (const Case& c : {Case{8, 4, 32, 26}, Case{-6, -5, 12, 9}, Case{30, 20, 50, 40}}) {
        const std::string bounds = std::to_string(c.x1) + "," + std::to_string(c.y1) + "," +
                                   std::to_string(c.x2) + "," + std::to_string(c.y2);
        SCOPED_TRACE(bounds);
        const Outcome run = qvhost({"render", QV_FIXTURE_BUNDLE, "--in", "pattern:40x30", "--out",
                                    path("out.exr"), "--bounds", bounds, "--depth", "32"});
        ASSERT_EQ(run.status, 0) << trace(run);
        RgbaPicture written;
        std::string error;
        ASSERT_TRUE(read_image(path("out.exr"), written, error)) << error;
        const RgbaPicture expected =
            expected_output(source, {32, false, 1.0f, nullptr, c.x1, c.y1, c.x2, c.y2});
        EXPECT_LE(largest_difference(written, expected), 1e-6f);
    }
}

TEST_F(QvhostTest, HelpSaysHowBoundsCountAndItsExampleRendersWhatItSays)
{
    const Outcome help = qvhost({"--help"});
    ASSERT_EQ(help.status, 0) << trace(help);
    std::string text = help.out;  // as one line: the help wraps where it likes
    std::replace(text.begin(), text.end(), '\n', ' ');
    for (const char* says : {"OpenFX frame coordinates", "x counts from the left",
                             "y up from the bottom row",
                             "For a 640x480 --in, --bounds 0,240,320,480 renders its top left "
                             "quarter"})
        EXPECT_NE(text.find(says), std::string::npos) << says << "\n" << help.out;

    // The fixture passes the picture through, so the example's output is the picture's top left
    // quarter (pictures are stored top row first).
    const Outcome whole = qvhost({"render", QV_FIXTURE_BUNDLE, "--in", "pattern:640x480", "--out",
                                  path("whole.exr")});
    ASSERT_EQ(whole.status, 0) << trace(whole);
    const Outcome quarter = qvhost({"render", QV_FIXTURE_BUNDLE, "--in", "pattern:640x480",
                                    "--out", path("quarter.exr"), "--bounds", "0,240,320,480"});
    ASSERT_EQ(quarter.status, 0) << trace(quarter);
    RgbaPicture all, part;
    std::string error;
    ASSERT_TRUE(read_image(path("whole.exr"), all, error)) << error;
    ASSERT_TRUE(read_image(path("quarter.exr"), part, error)) << error;
    ASSERT_EQ(part.width, 320);
    ASSERT_EQ(part.height, 240);
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(part.pixel(x, y)[c], all.pixel(x, y)[c]) << x << "," << y;
}

TEST_F(QvhostTest, ScaleHandsThePicturesOverAtTheRenderScale)
{
    // The fixture passes the source through: at scale 0.5 the output is the picture with every
    // block of 2 x 2 pixels averaged (in premultiplied colour), its bounds halved; --bounds
    // counts pixels at that scale.
    const int width = 40, height = 30;
    RgbaPicture source = make_test_pattern(width, height);
    set_premultiplied(source, true);
    struct Case {
        std::vector<std::string> extra;
        int x1, y1, x2, y2;  // the output, in pixels at scale 0.5 (y upwards)
    };
    const Case cases[] = {
        {{}, 0, 0, 20, 15},
        {{"--bounds", "4,2,12,9"}, 4, 2, 12, 9},
        {{"--pixel-aspect", "2"}, 0, 0, 20, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.empty() ? std::string("whole frame") : c.extra[0]);
        std::vector<std::string> args = {"render", QV_FIXTURE_BUNDLE, "--in", "pattern:40x30",
                                         "--out", path("out.exr"), "--scale", "0.5"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome run = qvhost(args);
        ASSERT_EQ(run.status, 0) << trace(run);
        RgbaPicture written;
        std::string error;
        ASSERT_TRUE(read_image(path("out.exr"), written, error)) << error;
        ASSERT_EQ(written.width, c.x2 - c.x1);
        ASSERT_EQ(written.height, c.y2 - c.y1);
        for (int row = 0; row < written.height; ++row) {
            const int y = c.y2 - 1 - row;  // scaled pixel row, counted upwards
            for (int column = 0; column < written.width; ++column) {
                const int x = c.x1 + column;
                for (int ch = 0; ch < 4; ++ch) {
                    // The four full-resolution pixels under (x, y); picture rows run downwards.
                    double sum = 0.0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            sum += source.pixel(2 * x + dx, height - 1 - (2 * y + dy))[ch];
                    ASSERT_NEAR(written.pixel(column, row)[ch], sum / 4.0, 1e-6)
                        << x << "," << y << " channel " << ch;
                }
            }
        }
    }
}

TEST_F(QvhostTest, PngOutputTakesTheBitsOfTheRenderDepth)
{
    struct Case {
        std::vector<std::string> options;
        int bits;
    };
    // Without --depth a render takes the deepest depth its host offers: under mlt, 16 bits.
    const Case cases[] = {{{"--depth", "8"}, 8},
                          {{"--depth", "16"}, 16},
                          {{"--host", "mlt"}, 16},
                          {{"--host", "mlt", "--depth", "8"}, 8}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", QV_FIXTURE_BUNDLE, "--in", "pattern:32x16",
                                         "--out", path("out.png")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options.back());
        const Outcome run = qvhost(args);
        ASSERT_EQ(run.status, 0) << trace(run);
        // Byte 24 of a PNG is the bit depth in the header chunk.
        const std::string bytes = read_file(path("out.png"));
        ASSERT_GT(bytes.size(), 24u);
        EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(bytes[24])), c.bits);
    }
}

TEST_F(QvhostTest, FixtureValuesOfTheWrongTypeAndHostFaultsAreReported)
{
    struct Case {
        std::vector<std::string> extra;
        int status;
        const char* mentions;
    };
    const Case cases[] = {
        {{"--set", "gain=abc"}, 1, "expected a number"},
        {{"--set", "offset=1"}, 1, "x,y"},
        {{"--set", "tint=1,0"}, 1, "r,g,b"},
        {{"--set", "invert=maybe"}, 1, "true or false"},
        {{"--set", "count=2.5"}, 1, "whole number"},
        {{"--set", "mode=Fourth"}, 1, "\"Third\""},
        {{"--set", "advanced=1"}, 1, "takes no value"},
        {{"--set", "Gain=2"}, 1, "unknown parameter 'Gain'"},
        {{"--layer", "Output=pattern:8x8"}, 1, "unknown extra clip 'Output'"},
        {{"--set", "misbehave=Fail render"}, 2, "render action failed"},
        {{"--set", "misbehave=3"}, 2, "outside the render window"},
        {{"--set", "misbehave=Leak memory"}, 2, "512 bytes"},
        {{"--set", "misbehave=Keep image fetched"}, 2, "fault"},
        {{"--set", "misbehave=Leave render untrapped"}, 2, "kOfxStatReplyDefault"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", QV_FIXTURE_BUNDLE, "--in", "pattern:16x8",
                                         "--out", path("out.png")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(c.extra.back());
        const Outcome run = qvhost(args);
        ASSERT_TRUE(run.exited) << trace(run);
        EXPECT_EQ(run.status, c.status) << trace(run);
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << trace(run);
    }
    // Every kind of value, set together, renders.
    const Outcome all = qvhost({"render", QV_FIXTURE_BUNDLE, "--in", "pattern:16x8", "--out",
                                path("out.png"), "--set", "gain=2", "--set", "offset=1.5,-2",
                                "--set", "tint=1,0.5,0", "--set", "colour=0,0,1", "--set",
                                "invert=true", "--set", "count=4", "--set", "mode=2", "--set",
                                "label=text with spaces", "--time", "3"});
    EXPECT_EQ(all.status, 0) << trace(all);
}

TEST_F(QvhostTest, DescribeListsEverythingAHostNeeds)
{
    const Outcome run = qvhost({"describe", QV_FIXTURE_BUNDLE, "--context", "general", "--host",
                                "nuke", "--pages", "5,10,2"});
    ASSERT_EQ(run.status, 0) << trace(run);
    for (const char* expected : {
             "\"identifier\": \"org.quorvane.tests.FixtureC\"",
             "\"context\": \"OfxImageEffectContextGeneral\"",
             "\"host\": \"uk.co.thefoundry.nuke\"",
             "\"pixel_depths\": [\"OfxBitDepthByte\", \"OfxBitDepthShort\", \"OfxBitDepthFloat\"]",
             "\"render_thread_safety\": \"OfxImageEffectRenderFullySafe\"",
             "\"overlay\": true",
             "\"name\": \"Extra\",\n      \"label\": \"Extra\",\n      \"optional\": true",
             "\"type\": \"double\",\n      \"name\": \"gain\"",
             "\"min\": 0,\n      \"max\": 100,\n"
             "      \"display_min\": 0,\n      \"display_max\": 4",
             "\"type\": \"double2d\"", "\"type\": \"rgb\"", "\"type\": \"rgba\"",
             "\"type\": \"boolean\"", "\"type\": \"integer\"", "\"type\": \"choice\"",
             "\"type\": \"string\"", "\"type\": \"group\"", "\"type\": \"page\"",
             "\"default\": \"Second\"", "\"options\": [\"First\", \"Second\", \"Third\"]",
             "\"parent\": \"advanced\"", "\"page\": \"Main\"", "\"animates\": false"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    EXPECT_EQ(run.out.back(), '\n');
}

#endif  // QV_FIXTURE_BUNDLE

}  // namespace

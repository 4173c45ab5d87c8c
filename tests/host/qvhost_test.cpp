// qvhost end to end: the command runs as a subprocess, as a user or a script runs it.
//
// QVHOST_EXE is the command, QVHOST_FAULTY_BUNDLE a plug-in that misbehaves on request (see
// qvhost_faulty_plugin.cpp); QV_FIXTURE_BUNDLE, when defined, is the test host's fixture
// plug-in with one parameter of every type and an optional extra clip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/image_io.h"

// The parent's environment, which the child's envp is built from.
extern char** environ;

namespace {

// exited is false when qvhost died of a signal, and then status stays -1. It also stays false when
// the spawn itself failed.
struct Outcome {
    bool exited = false;  // false: qvhost itself died of a signal
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, because the unopened buffer supplies no
// characters.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets a fresh temporary folder for its outputs and captured streams, and the folder is
// removed afterwards.
class QvhostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, null-terminated
        // buffer rather than the string's own data.
        std::string pattern = ::testing::TempDir() + "qvhost_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir_ = name.data();
    }
    void TearDown() override
    {
        // The path is single-quoted for the shell. It comes from mkdtemp under TempDir.
        const std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs qvhost with `args`; `env` entries ("NAME=value") are added to the environment.
    Outcome qvhost(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        // argv[0] is the executable itself, followed by the arguments. The list ends with the null
        // pointer that posix_spawn requires.
        std::vector<std::string> argv_text = {QVHOST_EXE};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        // Copies the inherited environment but drops each entry whose NAME= prefix matches an
        // extra. An extra such as OFX_PLUGIN_PATH=... therefore replaces the inherited one instead
        // of appearing twice.
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const std::string& extra : env)
                replaced |= entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
            if (!replaced)
                env_text.push_back(entry);
        }
        // The extras go last, after the surviving inherited entries.
        env_text.insert(env_text.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (std::string& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        // stdout and stderr go to files that are truncated on every run. They are read only after
        // the child has ended, so no pipe has to be drained while it runs.
        const std::string out = path("stdout.txt"), err = path("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = 0;
        Outcome run;
        // posix_spawn returns an error number rather than setting errno. On failure the Outcome
        // comes back unchanged, with exited false.
        const int spawned =
            posix_spawn(&pid, QVHOST_EXE, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        if (spawned != 0)
            return run;
        int wait_status = 0;
        // Waits again whenever waitpid returns -1, as it does when interrupted, until the child's
        // status is collected.
        while (::waitpid(pid, &wait_status, 0) < 0) {
        }
        run.exited = WIFEXITED(wait_status);
        // WEXITSTATUS is meaningful only for a normal exit, so a signal leaves status at -1.
        run.status = run.exited ? WEXITSTATUS(wait_status) : -1;
        run.out = read_file(out);
        run.err = read_file(err);
        return run;
    }

    std::string dir_;
};

// Puts the exit status and both streams into failure messages, so a wrong status shows what qvhost
// said.
std::string trace(const Outcome& run)
{
    return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "\nstderr:\n" +
           run.err;
}

// ---------------------------------------------------------------- a plug-in that misbehaves

TEST_F(QvhostTest, APluginThatFailsOrDiesGivesAClearErrorNotACrash)
{
    // fault is passed to the misbehaving plug-in in QVHOST_TEST_FAULT. The expected statuses are 3
    // for a crash, exit or hang and 2 for a reported failure.
    struct Case {
        const char* fault;
        const char* command;
        int status;
        std::vector<const char*> mentions;
    };
    // The hang case renders with --timeout 2, so the message must quote 2 seconds. The same
    // describe crash is reported as "during describing" under list.
    const Case cases[] = {
        {"render-crash", "render", 3, {"during the render action"}},
        {"render-abort", "render", 3, {"crashed (signal 6", "during the render action"}},
        {"render-exit", "render", 3, {"ended the process", "during the render action"}},
        {"render-hang", "render", 3, {"did not finish within 2 seconds", "render action"}},
        {"render-fail", "render", 2, {"render action failed with status 1"}},
        {"create-fail", "render", 2, {"create"}},
        {"describe-crash", "describe", 3, {"during the describe action"}},
        {"describe-crash", "list", 3, {"during describing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " with " + c.fault);
        std::vector<std::string> args;
        const std::string command = c.command;
        // render and describe take the bundle itself, while list takes the folder that holds it.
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
        // stat fails when out.png is absent, so this checks on every case that a failure leaves no
        // output file behind.
        EXPECT_NE(::stat(path("out.png").c_str(), &info), 0) << "no output after a failure";
    }
}

TEST_F(QvhostTest, BadInputGetsAClearErrorAndExitStatusOne)
{
    // Text files posing as a picture and as a plug-in binary.
    const std::string garbage = path("garbage.png"), not_plugin = path("broken.ofx");
    std::ofstream(garbage) << "not a picture";
    std::ofstream(not_plugin) << "not a shared object";
    const std::string bundle = QVHOST_FAULTY_BUNDLE, out = path("out.png");
    const std::vector<std::string> render = {"render", bundle, "--in", "pattern:32x16", "--out",
                                             out};
    // Builds a working render command with the extra options appended, so each case varies only
    // one thing.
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
    // Bad input gives status 1. A file that exists but is not a shared object is a plug-in failure
    // and gives 2.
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
        {with({"--threads", "0"}), 1, "--threads"},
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
        // Errors go to stderr only, and nothing reaches stdout.
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(QvhostTest, ListFindsBundlesAndDescribeFindsIdentifiersOnThePluginPath)
{
    // The list output is tab-separated: identifier, version, label, grouping, then a further
    // field.
    const Outcome list = qvhost({"list", QVHOST_FAULTY_BUNDLE_DIR});
    EXPECT_EQ(list.status, 0) << trace(list);
    EXPECT_NE(list.out.find("org.quorvane.test.QvhostFaulty\t1.0\tqvhost faulty\tQuorvane Tests\t"),
              std::string::npos)
        << trace(list);

    // An identifier is looked up on OFX_PLUGIN_PATH, which here is the faulty bundle's folder, and
    // describe prints JSON containing the identifier.
    const Outcome by_id = qvhost({"describe", "org.quorvane.test.QvhostFaulty"},
                             {std::string("OFX_PLUGIN_PATH=") + QVHOST_FAULTY_BUNDLE_DIR});
    EXPECT_EQ(by_id.status, 0) << trace(by_id);
    EXPECT_NE(by_id.out.find("\"identifier\": \"org.quorvane.test.QvhostFaulty\""),
              std::string::npos)
        << trace(by_id);
}

TEST_F(QvhostTest, RepeatPrintsMinimumAndMedianOfTheRenderAction)
{
    // With --repeat 3 the render action runs three times and prints its minimum and median time.
    // The picture is still written, as the 64x32 read-back below checks.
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

}  // namespace

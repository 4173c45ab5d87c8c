/*
 * Tests LogFile, which appends to a log under the user's home folder only when that file already
 * exists, indenting each line by four spaces per raise level. The fixture saves HOME and HOMEPATH,
 * points HOME at a fresh temporary folder for each test, and restores both afterwards. The tests
 * check that the file and its folder are never created, that writes start once the file appears,
 * and how indentation and LogScope behave. They also check that the path comes from HOME before
 * HOMEPATH, that concurrent writers never split lines, and that renaming moves writing to the
 * other file.
 */
#include "framework/log_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Relative to the home folder; the tests build the full path by joining it to home_.
constexpr char log_name[] = "quorvane/radial_blur_ofx.log";

// A temporary home folder; HOME and HOMEPATH are put back afterwards.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An unset variable is stored as nullopt so TearDown unsets it again rather than setting
        // it to an empty string.
        for (const char* variable : {"HOME", "HOMEPATH"}) {
            const char* value = std::getenv(variable);
            saved_.emplace_back(variable, value ? std::optional<std::string>(value)
                                                : std::nullopt);
        }
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/qv_log_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        setenv("HOME", home_.c_str(), 1);
        // With HOMEPATH gone, only the temporary HOME decides where each test's log lives.
        unsetenv("HOMEPATH");
    }

    void TearDown() override
    {
        for (const auto& [variable, value] : saved_) {
            if (value)
                setenv(variable.c_str(), value->c_str(), 1);
            else
                unsetenv(variable.c_str());
        }
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    fs::path log_path() const { return fs::path(home_) / log_name; }

    // Plays the user creating the log by hand, since LogFile itself never creates it.
    void create_log(const std::string& content = {}) const
    {
        fs::create_directories(log_path().parent_path());
        std::ofstream(log_path()) << content;
    }

    std::string read_log() const
    {
        std::ifstream file(log_path());
        // A missing file leaves the stream failed, so the result is then an empty string.
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::string home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LogFileTest, NeverCreatesTheFileOrItsFolder)
{
    LogFile log(log_name);
    log.write("LogFileTest::write()\n");
    EXPECT_FALSE(fs::exists(fs::path(home_) / "quorvane"));

    fs::create_directories(log_path().parent_path());
    log.write("LogFileTest::write()\n");
    EXPECT_FALSE(fs::exists(log_path()));
    EXPECT_FALSE(log.is_open());
}

TEST_F(LogFileTest, AppendsOnceTheUserCreatesTheFile)
{
    LogFile log(log_name);
    log.write("before the file\n");
    // The file appears only after the first write, so "before the file" is lost and later writes
    // are expected to land after the existing content.
    create_log("earlier session\n");

    std::ostringstream entry;
    entry << "ThreadPool::iterate (iterations(" << 12 << "))" << "\n";
    log.write(entry);
    log.raise();
    log.raise();
    log.write("nested twice\n");
    log.lower();
    log.write("nested once\n");
    // The level argument 0 is expected to keep this line out of the file.
    log.write("below the minimum level\n", 0);
    log.lower();
    log.write("done\n");

    // Two raises give eight spaces and one gives four; the indent is written before each line's
    // text.
    EXPECT_EQ(read_log(),
              "earlier session\n"
              "ThreadPool::iterate (iterations(12))\n"
              "        nested twice\n"
              "    nested once\n"
              "done\n");
    EXPECT_EQ(log.path(), log_path().string());
}

TEST_F(LogFileTest, IndentationNeverGoesBelowZero)
{
    create_log();
    LogFile log(log_name);
    // Lowering at level zero must leave the level at zero, so the single raise below gives exactly
    // four spaces.
    log.lower();
    log.lower();
    EXPECT_EQ(log.indent(), 0);
    log.raise();
    log.write("one level\n");
    {
        // The scope writes its line at the current level (four spaces), then the block inside it
        // is one level deeper; leaving the block brings the level back to one.
        LogScope scope(log, "Scope::entered()\n");
        log.write("inside\n");
    }
    log.lower();
    log.write("top\n");
    EXPECT_EQ(log.indent(), 0);
    EXPECT_EQ(read_log(), "    one level\n    Scope::entered()\n        inside\ntop\n");
}

TEST_F(LogFileTest, HomeFolderComesFromHomeThenHomepath)
{
    struct Case {
        const char* home;
        const char* homepath;
        std::string expected;
    };
    // HOME wins whenever it is set, and with neither variable set the path is empty and nothing
    // can be opened.
    const Case cases[] = {
        {"/home/a", nullptr, "/home/a/quorvane/radial_blur_ofx.log"},
        {"/home/a", "/users/b", "/home/a/quorvane/radial_blur_ofx.log"},
        {nullptr, "/users/b", "/users/b/quorvane/radial_blur_ofx.log"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        c.homepath ? setenv("HOMEPATH", c.homepath, 1) : unsetenv("HOMEPATH");
        LogFile log(log_name);
        log.write("no file here\n");
        EXPECT_EQ(log.path(), c.expected);
        EXPECT_FALSE(log.is_open());
    }
}

TEST_F(LogFileTest, LinesFromManyThreadsStayWhole)
{
    create_log();
    LogFile log(log_name);
    constexpr int threads = 4;
    constexpr int lines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        // The indent level is shared by all threads, so a line may carry any positive multiple of
        // four spaces; the regex accepts that, but the text itself must arrive whole.
        writers.emplace_back([&log, t] {
            for (int i = 0; i < lines; ++i) {
                log.raise();
                log.write("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
                log.lower();
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(log.indent(), 0);  // no raise or lower lost

    std::istringstream content(read_log());
    // regex_match must cover the entire line, so two writes interleaved within one line fail the
    // match.
    const std::regex whole("( {4})+thread [0-3] line [0-9]+");
    int count = 0;
    for (std::string line; std::getline(content, line); ++count)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
    EXPECT_EQ(count, threads * lines);
}

TEST_F(LogFileTest, RenamingSwitchesToTheOtherFile)
{
    create_log();
    LogFile log;
    log.write("no name yet\n");
    EXPECT_FALSE(log.is_open());
    log.set_name(log_name);
    log.write("first\n");
    // Switching to a name whose file does not exist stops all writing; the earlier file gets
    // nothing more.
    log.set_name("quorvane/volumetrics_ofx.log");  // not created: nothing more is written
    log.write("second\n");
    EXPECT_EQ(read_log(), "first\n");
    EXPECT_FALSE(fs::exists(fs::path(home_) / "quorvane/volumetrics_ofx.log"));
}

}  // namespace

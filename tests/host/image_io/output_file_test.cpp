// Where `write_image` puts a picture when its name is a link, a fifo, a device or a socket.
#include "host/image_io/image_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/host/image_io/special_files.h"
#include "tests/host/unnamed_files.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed with all it holds at the end.
class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "output_file_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir_ = name.data();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

RgbaPicture two_by_one()
{
    RgbaPicture picture;
    picture.width = 2;
    picture.height = 1;
    picture.samples = {1.0f, 0.5f, 0.0f, 1.0f, 0.0f, 0.25f, 1.0f, 0.5f};
    return picture;
}

std::string read_bytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The type of what is at `file` itself, links not followed.
fs::file_type type_at(const std::string& file)
{
    std::error_code ignored;
    return fs::symlink_status(file, ignored).type();
}

// Every name under `folder` that is neither a folder nor a link, as a path below it.
std::vector<std::string> files_under(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::file_type type = entry.symlink_status().type();
        if (type != fs::file_type::directory && type != fs::file_type::symlink)
            files.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(OutputFileTest, ALinkedNameWritesTheFileTheLinksLeadToAndKeepsTheLinks)
{
    // Each chain starts at links/out.png; relative targets read from the folder their link is
    // in, as the system reads them, and a folder reached through a link is the system's to
    // follow: real/inner/e.png's "../g.png" is real/g.png, not the g.png beside the linked
    // folder's name.
    ASSERT_TRUE(fs::create_directories(path("links")));
    ASSERT_TRUE(fs::create_directories(path("pictures")));
    ASSERT_TRUE(fs::create_directories(path("real/inner")));
    fs::create_directory_symlink("real/inner", path("inner_link"));
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name, text
        std::string written;
    };
    const Case cases[] = {
        {"absolute", {{"links/out.png", path("pictures/a.png")}}, "pictures/a.png"},
        {"relative chain",
         {{"links/out.png", "../pictures/b.png"}, {"pictures/b.png", "c.png"}},
         "pictures/c.png"},
        {"through a linked folder",
         {{"links/out.png", "../inner_link/e.png"}, {"real/inner/e.png", "../g.png"}},
         "real/g.png"},
    };
    for (bool unnamed : {true, false}) {
        if (unnamed && !makes_unnamed_files(dir_))
            continue;
        for (bool earlier : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(::testing::Message()
                             << c.what << (unnamed ? ", unnamed" : ", named")
                             << (earlier ? ", replacing a picture" : ", a new picture"));
                for (const auto& [name, text] : c.links)
                    fs::create_symlink(text, path(name));
                if (earlier)
                    std::ofstream(path(c.written)) << "an earlier picture";
                std::vector<std::string> hidden;
                ImageWriteOptions options;
                options.unnamed_file = unnamed;
                options.before_partial_file = [&](const std::string& partial) {
                    hidden.push_back(partial);
                };
                std::string error;
                EXPECT_TRUE(write_image(path("links/out.png"), two_by_one(), options, error))
                    << error;

                for (const auto& [name, text] : c.links) {
                    EXPECT_EQ(type_at(path(name)), fs::file_type::symlink) << name;
                    EXPECT_EQ(link_text(path(name)), text) << name;
                }
                EXPECT_EQ(files_under(dir_), std::vector<std::string>{c.written});
                RgbaPicture read;
                EXPECT_TRUE(read_image(path(c.written), read, error)) << error;
                EXPECT_EQ(read.width, 2);
                // A hidden file, where one was made, lay beside the file written, so that the
                // rename moved nothing across folders or file systems.
                for (const std::string& partial : hidden)
                    EXPECT_EQ(fs::canonical(fs::path(partial).parent_path()),
                              fs::canonical(fs::path(path(c.written)).parent_path()))
                        << partial;
                EXPECT_EQ(hidden.empty(), unnamed && !earlier);

                for (const auto& [name, text] : c.links)
                    fs::remove(path(name));
                fs::remove(path(c.written));
            }
        }
    }
}

TEST_F(OutputFileTest, ALinkLoopOrASocketIsRefusedAndLeftAsItWas)
{
    ASSERT_TRUE(make_socket_file(path("socket.png"))) << std::strerror(errno);
    fs::create_symlink("socket.png", path("to_socket.exr"));
    fs::create_symlink("self.png", path("self.png"));
    fs::create_symlink("loop_b.png", path("loop_a.png"));
    fs::create_symlink("loop_a.png", path("loop_b.png"));
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"socket.png", "socket"},
        {"to_socket.exr", "socket"},
        {"self.png", "links"},
        {"loop_a.png", "links"},
    };
    const auto types = [&] {
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& entry : fs::directory_iterator(dir_))
            seen.emplace_back(entry.path().string(),
                              std::to_string(static_cast<int>(entry.symlink_status().type())) +
                                  " " + link_text(entry.path().string()));
        std::sort(seen.begin(), seen.end());
        return seen;
    };
    const auto before = types();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(write_image(path(c.name), two_by_one(), ImageWriteOptions{}, error));
        EXPECT_NE(error.find(path(c.name)), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(types(), before);
    }
}

TEST_F(OutputFileTest, FifosAndDevicesAreWrittenIntoAndNeverReplaced)
{
    // A fifo takes the very bytes a file of the same picture holds. Its reader is there before
    // the write, as a pipeline's is, so neither side waits; what the picture fills fits in the
    // fifo's buffer.
    ASSERT_EQ(::mkfifo(path("fifo.png").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(path("fifo.exr").c_str(), 0644), 0);
    fs::create_symlink("fifo.exr", path("to_fifo.exr"));
    fs::create_symlink("/dev/null", path("null.png"));
    fs::create_symlink("/dev/full", path("full.exr"));
    struct Case {
        const char* name;
        const char* fifo;      // the fifo it leads to, or none
        bool written;          // false: the device refuses the bytes
    };
    const Case cases[] = {
        {"fifo.png", "fifo.png", true},
        {"to_fifo.exr", "fifo.exr", true},
        {"null.png", nullptr, true},
        {"full.exr", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::file_type type = type_at(path(c.name));
        const std::string text = link_text(path(c.name));
        const int reader = c.fifo ? open_fifo_reader(path(c.fifo)) : -1;
        ImageWriteOptions options;
        options.png_bits = 16;
        std::string error;
        EXPECT_EQ(write_image(path(c.name), two_by_one(), options, error), c.written) << error;
        if (!c.written) {
            EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
        }
        if (c.fifo) {
            std::string bytes;
            take_fifo_bytes(reader, bytes);
            ::close(reader);
            const std::string file = path("as_file" + fs::path(c.fifo).extension().string());
            ASSERT_TRUE(write_image(file, two_by_one(), options, error)) << error;
            EXPECT_EQ(bytes, read_bytes(file));
            fs::remove(file);
            EXPECT_EQ(type_at(path(c.fifo)), fs::file_type::fifo);
        }
        EXPECT_EQ(type_at(path(c.name)), type);
        EXPECT_EQ(link_text(path(c.name)), text);
    }
    EXPECT_EQ(files_under(dir_), (std::vector<std::string>{"fifo.exr", "fifo.png"}));
}

TEST_F(OutputFileTest, AReaderThatLeavesAFifoEarlyFailsTheWriteNotTheProcess)
{
    // Noise does not compress, so the picture is many times the fifo's buffer: the writer is
    // still writing when the reader goes.
    RgbaPicture noise;
    noise.width = noise.height = 256;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(0.0f, 1.0f);
    noise.samples.resize(static_cast<std::size_t>(noise.width) * noise.height * 4);
    for (float& s : noise.samples)
        s = sample(random);
    const std::string fifo = path("fifo.exr");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int reader = open_fifo_reader(fifo);
    ASSERT_GE(reader, 0);
    std::atomic<bool> writer_done{false};
    std::thread leaving([&] {
        // Reads the first bytes and goes; gives up once the writer returns without writing.
        char first[1024];
        while (!writer_done) {
            pollfd ready{reader, POLLIN, 0};
            if (::poll(&ready, 1, 20) > 0 && ::read(reader, first, sizeof first) > 0)
                break;
        }
        ::close(reader);
    });
    std::string error;
    const bool written = write_image(fifo, noise, ImageWriteOptions{}, error);
    writer_done = true;
    leaving.join();
    EXPECT_FALSE(written);
    EXPECT_NE(error.find(fifo), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(EPIPE)), std::string::npos) << error;
    EXPECT_EQ(type_at(fifo), fs::file_type::fifo);
    // The signal the broken pipe raised was taken back, and SIGPIPE reaches this thread again.
    sigset_t blocked, waiting;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
    ASSERT_EQ(::sigpending(&waiting), 0);
    EXPECT_FALSE(sigismember(&blocked, SIGPIPE));
    EXPECT_FALSE(sigismember(&waiting, SIGPIPE));
}

}  // namespace

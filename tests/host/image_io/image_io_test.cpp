#include "host/image_io/image_io.h"

#include <gtest/gtest.h>

#include <png.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImathBox.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/host/image_io/special_files.h"
#include "tests/host/unnamed_files.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed with all it holds at the end.
class ImageIoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "image_io_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name.data();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string path(const std::string& name)
    {
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }
    std::string dir_;
    std::vector<std::string> files_;
};

RgbaPicture picture_of(int width, int height, bool premultiplied, std::vector<float> samples)
{
    RgbaPicture picture;
    picture.width = width;
    picture.height = height;
    picture.premultiplied = premultiplied;
    picture.samples = std::move(samples);
    return picture;
}

// Two rows so that a flipped row order shows; values chosen on the 8-bit and 16-bit grids.
RgbaPicture small_straight_picture()
{
    return picture_of(2, 2, false,
                      {0.0f, 1.0f, 51 / 255.0f, 1.0f,  // top left
                       1.0f, 0.0f, 0.0f, 204 / 255.0f,  // top right
                       0.2f, 0.4f, 0.6f, 0.0f,  // bottom left: transparent
                       1.0f, 1.0f, 1.0f, 102 / 255.0f});
}

void write_text(const std::string& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary);
    out << text;
}

std::string read_bytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ImageIoTest, PngRoundTripKeepsSamplesAtEightAndSixteenBits)
{
    // A 16-bit value that 8 bits cannot hold tells the two writers apart.
    const float fine = 1000 / 65535.0f;
    for (int bits : {8, 16}) {
        SCOPED_TRACE(::testing::Message() << bits << " bits");
        RgbaPicture picture = small_straight_picture();
        picture.samples[2] = fine;
        const std::string file = path("round_" + std::to_string(bits) + ".png");
        std::string error;
        ImageWriteOptions options;
        options.png_bits = bits;
        ASSERT_TRUE(write_image(file, picture, options, error)) << error;
        RgbaPicture back;
        ASSERT_TRUE(read_image(file, back, error)) << error;
        EXPECT_FALSE(back.premultiplied);
        ASSERT_EQ(back.width, 2);
        ASSERT_EQ(back.height, 2);
        const float step = bits == 8 ? 1 / 255.0f : 1 / 65535.0f;
        for (std::size_t i = 0; i < picture.samples.size(); ++i) {
            const float expected = i == 2 ? std::round(fine / step) * step : picture.samples[i];
            EXPECT_NEAR(back.samples[i], expected, 1e-6f) << "sample " << i;
        }
    }
}

TEST_F(ImageIoTest, ExrRoundTripIsExactInFloatAndCloseInHalf)
{
    // Above white and below black survive OpenEXR, unlike PNG.
    RgbaPicture picture = picture_of(3, 1, true,
                                     {4.0f, -0.5f, 0.1f, 1.0f, 0.3f, 0.2f, 0.1f, 0.5f,
                                      0.0f, 0.0f, 0.0f, 0.0f});
    struct Case {
        ExrSamples samples;
        float tolerance;
    };
    // Half floats keep 11 significant bits: relative error up to 2^-11.
    const Case cases[] = {{ExrSamples::full_float, 0.0f}, {ExrSamples::half_float, 4.0f / 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples == ExrSamples::half_float ? "half" : "float");
        const std::string file = path(c.samples == ExrSamples::half_float ? "h.exr" : "f.exr");
        std::string error;
        ImageWriteOptions options;
        options.exr_samples = c.samples;
        ASSERT_TRUE(write_image(file, picture, options, error)) << error;
        RgbaPicture back;
        ASSERT_TRUE(read_image(file, back, error)) << error;
        EXPECT_TRUE(back.premultiplied);
        ASSERT_EQ(back.samples.size(), picture.samples.size());
        for (std::size_t i = 0; i < picture.samples.size(); ++i)
            EXPECT_NEAR(back.samples[i], picture.samples[i], c.tolerance) << "sample " << i;
    }
}

TEST_F(ImageIoTest, WritersConvertToTheFileAlphaConvention)
{
    // PNG holds straight alpha, OpenEXR premultiplied: the same look survives either way.
    std::string error;
    RgbaPicture premultiplied = picture_of(1, 1, true, {0.25f, 0.5f, 0.0f, 0.5f});
    const std::string png = path("p.png");
    ASSERT_TRUE(write_image(png, premultiplied, ImageWriteOptions{16}, error)) << error;
    RgbaPicture from_png;
    ASSERT_TRUE(read_image(png, from_png, error)) << error;
    EXPECT_FALSE(from_png.premultiplied);
    EXPECT_NEAR(from_png.samples[0], 0.5f, 1e-4f);
    EXPECT_NEAR(from_png.samples[1], 1.0f, 1e-4f);

    RgbaPicture straight = picture_of(1, 1, false, {0.5f, 1.0f, 0.0f, 0.5f});
    const std::string exr = path("s.exr");
    ASSERT_TRUE(write_image(exr, straight, ImageWriteOptions{}, error)) << error;
    RgbaPicture from_exr;
    ASSERT_TRUE(read_image(exr, from_exr, error)) << error;
    EXPECT_TRUE(from_exr.premultiplied);
    EXPECT_FLOAT_EQ(from_exr.samples[0], 0.25f);
    EXPECT_FLOAT_EQ(from_exr.samples[1], 0.5f);
    EXPECT_FLOAT_EQ(from_exr.samples[3], 0.5f);
}

TEST_F(ImageIoTest, NarrowPngKindsAreWidenedToOpaqueRgba)
{
    // Grey, grey with alpha and alpha-less RGB files, written by libpng's simple interface.
    struct Case {
        const char* name;
        png_uint_32 format;
        std::vector<std::uint16_t> pixel;  // samples of one pixel in the file's layout
        float expected[4];
    };
    const Case cases[] = {
        {"grey", PNG_FORMAT_GRAY, {128}, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1.0f}},
        {"grey_alpha", PNG_FORMAT_GA, {255, 51}, {1.0f, 1.0f, 1.0f, 0.2f}},
        {"rgb", PNG_FORMAT_RGB, {255, 0, 51}, {1.0f, 0.0f, 0.2f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 1;
        image.height = 1;
        image.format = c.format;
        std::vector<unsigned char> bytes(c.pixel.begin(), c.pixel.end());
        const std::string file = path(std::string(c.name) + ".png");
        ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, bytes.data(), 0, nullptr));
        RgbaPicture back;
        std::string error;
        ASSERT_TRUE(read_image(file, back, error)) << error;
        ASSERT_EQ(back.samples.size(), 4u);
        for (int s = 0; s < 4; ++s)
            EXPECT_NEAR(back.samples[s], c.expected[s], 1e-6f) << "sample " << s;
    }
}

TEST_F(ImageIoTest, ExrDataWindowAndLuminanceOnlyFilesAreRead)
{
    // A 2x1 luminance-only picture whose data window starts at (5, -3): the picture takes the
    // window's size, Y fills all three colours and the missing alpha reads as opaque.
    const std::string file = path("y.exr");
    {
        Imf::Header header(Imath::Box2i({0, 0}, {9, 9}), Imath::Box2i({5, -3}, {6, -3}));
        header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
        Imf::OutputFile out(file.c_str(), header);
        float luminance[2] = {0.25f, 3.0f};
        Imf::FrameBuffer frame;
        frame.insert("Y", Imf::Slice(Imf::FLOAT,
                                     reinterpret_cast<char*>(luminance - 5 + 3 * 2),
                                     sizeof(float), 2 * sizeof(float)));
        out.setFrameBuffer(frame);
        out.writePixels(1);
    }
    RgbaPicture back;
    std::string error;
    ASSERT_TRUE(read_image(file, back, error)) << error;
    ASSERT_EQ(back.width, 2);
    ASSERT_EQ(back.height, 1);
    const float expected[8] = {0.25f, 0.25f, 0.25f, 1.0f, 3.0f, 3.0f, 3.0f, 1.0f};
    for (int s = 0; s < 8; ++s)
        EXPECT_FLOAT_EQ(back.samples[s], expected[s]) << "sample " << s;
}

TEST_F(ImageIoTest, UnreadableSourcesFailWithAMessageNamingThem)
{
    // A real PNG and OpenEXR to cut short.
    std::string error;
    const RgbaPicture picture = make_test_pattern(64, 48);
    const std::string png = path("whole.png"), exr = path("whole.exr");
    ASSERT_TRUE(write_image(png, picture, ImageWriteOptions{}, error)) << error;
    ASSERT_TRUE(write_image(exr, picture, ImageWriteOptions{}, error)) << error;
    const std::string png_bytes = read_bytes(png), exr_bytes = read_bytes(exr);

    const std::string empty = path("empty.png"), text = path("text.png");
    const std::string short_png = path("short.png"), short_exr = path("short.exr");
    const std::string png_header_only = path("header.png");
    write_text(empty, "");
    write_text(text, "this is not a picture\n");
    write_text(short_png, png_bytes.substr(0, png_bytes.size() / 2));
    write_text(short_exr, exr_bytes.substr(0, exr_bytes.size() / 2));
    write_text(png_header_only, png_bytes.substr(0, 8));

    const std::string sources[] = {
        dir_ + "/missing.png", dir_, empty, text, short_png, short_exr, png_header_only,
        "pattern:", "pattern:64", "pattern:x48", "pattern:0x48", "pattern:64x-1",
        "pattern:64x48x2", "pattern:1000000x1000000",
    };
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        RgbaPicture out;
        std::string message;
        EXPECT_FALSE(read_image(source, out, message));
        EXPECT_NE(message.find(source), std::string::npos) << message;
    }
}

TEST_F(ImageIoTest, UnwritableTargetsFailWithoutLeavingAFile)
{
    const RgbaPicture picture = small_straight_picture();
    struct Case {
        std::string file;
        ImageWriteOptions options;
    };
    const Case cases[] = {
        {dir_ + "/picture.tif", {}},
        {dir_ + "/no_extension", {}},
        {dir_ + "/missing_folder/picture.png", {}},
        {dir_ + "/missing_folder/picture.exr", {}},
        {dir_ + "/bits.png", {12, ExrSamples::full_float}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string error;
        EXPECT_FALSE(write_image(c.file, picture, c.options, error));
        EXPECT_NE(error.find(c.file), std::string::npos) << error;
        struct stat info;
        EXPECT_NE(stat(c.file.c_str(), &info), 0);
    }
    std::string error;
    EXPECT_FALSE(write_image(path("empty.png"), RgbaPicture{}, ImageWriteOptions{}, error));
}

// Names in the test folder other than the ones given.
std::vector<std::string> other_files(const std::string& dir, std::vector<std::string> known)
{
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string file = entry.path().string();
        if (std::find(known.begin(), known.end(), file) == known.end())
            others.push_back(file);
    }
    return others;
}

TEST_F(ImageIoTest, AWriteReplacesThePictureOnlyOnceItIsComplete)
{
    const RgbaPicture old_picture = small_straight_picture();
    const RgbaPicture new_picture = picture_of(1, 1, false, {0.5f, 0.25f, 1.0f, 1.0f});
    for (bool unnamed : {true, false}) {
        if (unnamed && !makes_unnamed_files(dir_))
            continue;
        for (const char* name : {"replaced.png", "replaced.exr"}) {
            SCOPED_TRACE(::testing::Message() << name << (unnamed ? ", unnamed" : ", named"));
            const std::string file = path(name);
            std::string error;
            ASSERT_TRUE(write_image(file, old_picture,
                                    ImageWriteOptions{8, ExrSamples::full_float}, error))
                << error;
            const std::string old_bytes = read_bytes(file);

            // A writer killed at the last moment before its picture takes the name, with the
            // whole picture in its file, leaves the earlier picture whole. Only the named way
            // leaves its hidden file, for the caller to remove.
            int held[2];
            ASSERT_EQ(::pipe(held), 0);
            const pid_t writer = ::fork();
            ASSERT_GE(writer, 0);
            if (writer == 0) {
                ImageWriteOptions options{16, ExrSamples::full_float};
                options.unnamed_file = unnamed;
                options.before_naming = [&] {
                    const char ready = 1;
                    if (::write(held[1], &ready, 1) == 1)
                        ::pause();
                };
                std::string ignored;
                write_image(file, make_test_pattern(64, 48), options, ignored);
                ::_exit(0);
            }
            ::close(held[1]);
            char ready = 0;
            EXPECT_EQ(::read(held[0], &ready, 1), 1) << "the writer never came to the name";
            ::close(held[0]);
            ::kill(writer, SIGKILL);
            ::waitpid(writer, nullptr, 0);
            EXPECT_EQ(read_bytes(file), old_bytes);
            const std::vector<std::string> left = other_files(dir_, files_);
            if (unnamed) {
                EXPECT_EQ(left, std::vector<std::string>{});
            } else {
                ASSERT_EQ(left.size(), 1u);
                EXPECT_EQ(left[0], dir_ + "/." + name + ".qvhost-" + std::to_string(writer) +
                                       "-0");
            }
            for (const std::string& partial : left)
                std::remove(partial.c_str());

            // A write that completes replaces it and leaves nothing else beside it.
            ImageWriteOptions options{8, ExrSamples::full_float};
            options.unnamed_file = unnamed;
            ASSERT_TRUE(write_image(file, new_picture, options, error)) << error;
            RgbaPicture read;
            ASSERT_TRUE(read_image(file, read, error)) << error;
            EXPECT_EQ(read.width, 1);
            EXPECT_EQ(other_files(dir_, files_), std::vector<std::string>{});
        }
        // A target that cannot be replaced (a folder of that name) fails and leaves no file
        // behind.
        const std::string folder = path("folder.png");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::string error;
        ImageWriteOptions options;
        options.unnamed_file = unnamed;
        EXPECT_FALSE(write_image(folder, new_picture, options, error));
        EXPECT_NE(error.find(folder), std::string::npos) << error;
        EXPECT_EQ(other_files(dir_, files_), std::vector<std::string>{});
        ::rmdir(folder.c_str());
    }
}

TEST_F(ImageIoTest, AWriteNamesEachHiddenFileBeforeItMakesIt)
{
    // So that a caller can remove the file should the process be ended half way. A name some
    // other file already holds is passed over, and that file is left alone. A picture written
    // without a name takes a hidden one only to replace an existing file, and none otherwise.
    const RgbaPicture picture = small_straight_picture();
    const std::string pid = std::to_string(::getpid());
    struct Case {
        bool unnamed;
        bool target_exists;
        bool names_hidden_files;
    };
    const Case cases[] = {
        {false, false, true},
        {false, true, true},
        {true, false, false},
        {true, true, true},
    };
    for (const Case& c : cases) {
        if (c.unnamed && !makes_unnamed_files(dir_))
            continue;
        for (const char* name : {"named.png", "named.exr"}) {
            SCOPED_TRACE(::testing::Message() << name << (c.unnamed ? ", unnamed" : ", named")
                                              << ", target exists " << c.target_exists);
            const std::string file = path(name);
            if (c.target_exists)
                write_text(file, "an earlier picture");
            else
                std::remove(file.c_str());
            const std::string taken = path("." + std::string(name) + ".qvhost-" + pid + "-0");
            std::ofstream(taken) << "someone else's";
            std::vector<std::string> named;
            std::vector<bool> existed;
            ImageWriteOptions options;
            options.unnamed_file = c.unnamed;
            options.before_partial_file = [&](const std::string& partial) {
                named.push_back(partial);
                existed.push_back(::access(partial.c_str(), F_OK) == 0);
            };
            std::string error;
            ASSERT_TRUE(write_image(file, picture, options, error)) << error;
            if (c.names_hidden_files) {
                EXPECT_EQ(named, (std::vector<std::string>{
                                     taken, path("." + std::string(name) + ".qvhost-" + pid +
                                                 "-1")}));
                EXPECT_EQ(existed, (std::vector<bool>{true, false}));
                EXPECT_NE(::access(named.back().c_str(), F_OK), 0) << "renamed into place";
            } else {
                EXPECT_EQ(named, std::vector<std::string>{});
            }
            EXPECT_EQ(read_bytes(taken), "someone else's");
            RgbaPicture read;
            ASSERT_TRUE(read_image(file, read, error)) << error;
            EXPECT_EQ(other_files(dir_, files_), std::vector<std::string>{});
        }
    }
}

// The user and group ids of a writer the file system's permissions hold for: nobody's where
// this process is root (which may write any file), this process's own otherwise.
struct Writer {
    uid_t uid;
    gid_t gid;
};
constexpr uid_t nobody_id = 65534;  // nobody and nogroup, as Debian, Fedora and Alpine number them
Writer unprivileged_writer()
{
    return ::geteuid() == 0 ? Writer{nobody_id, nobody_id} : Writer{::geteuid(), ::getegid()};
}

// What a write gave: whether it wrote, and its message.
struct WriteOutcome {
    bool written = false;
    std::string error;
};

// Runs `write` as `unprivileged_writer()`: where this process is root, in a child process that
// gives up root first, reporting back through a pipe; here otherwise.
WriteOutcome write_unprivileged(const std::function<WriteOutcome()>& write)
{
    if (::geteuid() != 0)
        return write();
    int report[2];
    if (::pipe(report) != 0)
        return {false, "no pipe"};
    const pid_t child = ::fork();
    if (child < 0)
        return {false, "no child process"};
    if (child == 0) {
        ::close(report[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_id) != 0 || ::setuid(nobody_id) != 0)
            ::_exit(1);
        const WriteOutcome outcome = write();
        const std::string text = (outcome.written ? "1" : "0") + outcome.error;
        const bool sent = ::write(report[1], text.data(), text.size()) ==
                          static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(report[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = ::read(report[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty())
        return {false, "the unprivileged writer did not report"};
    return {text[0] == '1', text.substr(1)};
}

TEST_F(ImageIoTest, AFileTheWriterMayNotWriteIsRefusedAndOneReplacedKeepsItsPermissions)
{
    // What the writer may write is the system's answer for its effective ids, as for any tool
    // that opens the file to write it: root may write a read-only file, so the refusals are
    // written by an unprivileged writer. A file replaced keeps its permission bits, and its
    // owner and group where the writer may set them (root may; others keep their own).
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);  // a folder the unprivileged writer may write
    const bool root = ::geteuid() == 0;
    const Writer caller = unprivileged_writer();
    struct Case {
        const char* what;
        bool by_root;       // written by this process as root, else by the unprivileged writer
        bool callers_file;  // owned by whoever writes it, else by the other of the two users
        mode_t mode;
        bool replaced;
        uid_t owner_after;  // once replaced
        gid_t group_after;
    };
    const Case cases[] = {
        {"a read-only file of the writer's", false, true, 0444, false, 0, 0},
        {"another user's file the writer may not write", false, false, 0644, false, 0, 0},
        {"a file of the writer's", false, true, 0640, true, caller.uid, caller.gid},
        {"another user's file the writer may write", false, false, 0666, true, caller.uid,
         caller.gid},
        {"a read-only file, by root", true, true, 0444, true, 0, 0},
        {"another user's file, by root", true, false, 0604, true, nobody_id, nobody_id},
    };
    const mode_t umask_before = ::umask(022);  // which would widen 0640 and narrow 0666
    std::vector<std::string> needs_root;
    for (bool unnamed : {true, false}) {
        if (unnamed && !makes_unnamed_files(dir_))
            continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << (unnamed ? ", unnamed" : ", named"));
            if (!root && (c.by_root || !c.callers_file)) {
                if (std::find(needs_root.begin(), needs_root.end(), c.what) == needs_root.end())
                    needs_root.push_back(c.what);
                continue;
            }
            const std::string file = path("kept.png");
            write_text(file, "an earlier picture");
            const Writer writer = c.by_root ? Writer{0, 0} : caller;
            const Writer owner = c.callers_file ? writer : c.by_root ? caller : Writer{0, 0};
            ASSERT_EQ(::chown(file.c_str(), owner.uid, owner.gid), 0);
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
            struct stat before;
            ASSERT_EQ(::stat(file.c_str(), &before), 0);

            const auto write = [&] {
                ImageWriteOptions options;
                options.unnamed_file = unnamed;
                WriteOutcome outcome;
                outcome.written =
                    write_image(file, small_straight_picture(), options, outcome.error);
                return outcome;
            };
            const WriteOutcome outcome = c.by_root ? write() : write_unprivileged(write);
            EXPECT_EQ(outcome.written, c.replaced) << outcome.error;
            struct stat after;
            ASSERT_EQ(::stat(file.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, c.mode);
            if (c.replaced) {
                EXPECT_EQ(after.st_uid, c.owner_after);
                EXPECT_EQ(after.st_gid, c.group_after);
                RgbaPicture read;
                std::string error;
                EXPECT_TRUE(read_image(file, read, error)) << error;
            } else {
                EXPECT_NE(outcome.error.find(file), std::string::npos) << outcome.error;
                EXPECT_NE(outcome.error.find(std::strerror(EACCES)), std::string::npos)
                    << outcome.error;
                EXPECT_EQ(read_bytes(file), "an earlier picture");
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_uid, before.st_uid);
            }
            EXPECT_EQ(other_files(dir_, files_), std::vector<std::string>{});
            std::remove(file.c_str());
        }
    }
    ::umask(umask_before);
    if (!needs_root.empty())
        GTEST_SKIP() << "needs root to make another user's file or to write as root; not run: "
                     << ::testing::PrintToString(needs_root);
}

TEST_F(ImageIoTest, ANameAsLongAsTheSystemTakesIsWrittenAgainAndLeavesNothingBeside)
{
    // The hidden name beside a long name would pass the system's limit for one name: it is
    // shortened, at a whole character, and stays the writer's own (made exclusively, its
    // number counting on). Each name is written twice, so the second write replaces the first.
    const long longest = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 16);
    const std::string accent = "\xc3\xa9";  // é, two bytes: a cut may fall inside it
    const auto named = [](std::size_t length, const std::string& filler, const std::string& start) {
        std::string name = start;
        while (name.size() + filler.size() + 4 <= length)
            name += filler;
        return name + std::string(length - 4 - name.size(), 'x') + ".png";
    };
    const std::vector<std::string> names = {
        named(241, "n", ""), named(250, "n", ""), named(std::size_t(longest), "n", ""),
        named(std::size_t(longest), accent, ""), named(std::size_t(longest), accent, "a"),
    };
    for (bool unnamed : {true, false}) {
        if (unnamed && !makes_unnamed_files(dir_))
            continue;
        for (const std::string& name : names) {
            SCOPED_TRACE(::testing::Message() << name.size() << " bytes, " << name.substr(0, 3)
                                              << (unnamed ? ", unnamed" : ", named"));
            const std::string file = path(name);
            std::vector<std::string> hidden;
            ImageWriteOptions options;
            options.unnamed_file = unnamed;
            options.before_partial_file = [&](const std::string& partial) {
                hidden.push_back(partial);
            };
            for (int width : {2, 1}) {
                std::string error;
                ASSERT_TRUE(write_image(file, picture_of(width, 1, false,
                                                         std::vector<float>(width * 4, 0.5f)),
                                        options, error))
                    << error;
                RgbaPicture read;
                ASSERT_TRUE(read_image(file, read, error)) << error;
                EXPECT_EQ(read.width, width);
                EXPECT_EQ(other_files(dir_, files_), std::vector<std::string>{});
            }
            ASSERT_FALSE(hidden.empty());
            for (const std::string& partial : hidden) {
                const std::string own = fs::path(partial).filename().string();
                EXPECT_LE(own.size(), std::size_t(longest)) << own;
                const std::size_t suffix = own.rfind(".qvhost-" + std::to_string(::getpid()));
                ASSERT_NE(suffix, std::string::npos) << own;
                const std::string kept = own.substr(1, suffix - 1);
                EXPECT_EQ(own.substr(0, 1) + name.substr(0, kept.size()), own.substr(0, suffix));
                if (kept.size() < name.size()) {
                    EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xc0, 0x80)
                        << "cut inside a character";
                }
            }
            fs::remove(file);
        }
    }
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

TEST_F(ImageIoTest, ALinkedNameWritesTheFileTheLinksLeadToAndKeepsTheLinks)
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
                EXPECT_TRUE(write_image(path("links/out.png"), small_straight_picture(), options, error))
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

TEST_F(ImageIoTest, ALinkLoopASocketOrADescriptorNotThisProcesssOwnIsRefusedAndLeftAsItWas)
{
    // Another process's descriptor is no stream of this one, and the text of its link names no
    // file to replace: here, the file it was opened from.
    ASSERT_TRUE(make_socket_file(path("socket.png"))) << std::strerror(errno);
    fs::create_symlink("socket.png", path("to_socket.exr"));
    fs::create_symlink("self.png", path("self.png"));
    fs::create_symlink("loop_b.png", path("loop_a.png"));
    fs::create_symlink("loop_a.png", path("loop_b.png"));
    const std::string held = path("held.png");
    write_text(held, "another process's");
    const int held_fd = ::open(held.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(held_fd, 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::pause();
        ::_exit(0);
    }
    ::close(held_fd);
    const std::string other = "/proc/" + std::to_string(holder) + "/fd/" + std::to_string(held_fd);
    fs::create_symlink(other, path("to_other.png"));
    int closed = 100;  // above any descriptor a write opens for a while
    while (::fcntl(closed, F_GETFD) >= 0)
        ++closed;
    fs::create_symlink("/dev/fd/" + std::to_string(closed), path("to_closed.png"));
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"socket.png", "socket"},
        {"to_socket.exr", "socket"},
        {"self.png", "links"},
        {"loop_a.png", "links"},
        {"to_other.png", "another process's descriptor"},
        {"to_closed.png", "no descriptor this process has open"},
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
        EXPECT_FALSE(write_image(path(c.name), small_straight_picture(), ImageWriteOptions{}, error));
        EXPECT_NE(error.find(path(c.name)), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(types(), before);
        EXPECT_EQ(read_bytes(held), "another process's");
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

TEST_F(ImageIoTest, FifosAndDevicesAreWrittenIntoAndNeverReplaced)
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
        EXPECT_EQ(write_image(path(c.name), small_straight_picture(), options, error), c.written) << error;
        if (!c.written) {
            EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
        }
        if (c.fifo) {
            std::string bytes;
            take_fifo_bytes(reader, bytes);
            ::close(reader);
            const std::string file = path("as_file" + fs::path(c.fifo).extension().string());
            ASSERT_TRUE(write_image(file, small_straight_picture(), options, error)) << error;
            EXPECT_EQ(bytes, read_bytes(file));
            fs::remove(file);
            EXPECT_EQ(type_at(path(c.fifo)), fs::file_type::fifo);
        }
        EXPECT_EQ(type_at(path(c.name)), type);
        EXPECT_EQ(link_text(path(c.name)), text);
    }
    EXPECT_EQ(files_under(dir_), (std::vector<std::string>{"fifo.exr", "fifo.png"}));
}

// `text` with every "{fd}" made `fd` and every "{pid}" this process's id.
std::string with_descriptor(std::string text, int fd)
{
    using Mark = std::pair<std::string, std::string>;
    for (const auto& [mark, value] :
         {Mark{"{fd}", std::to_string(fd)}, Mark{"{pid}", std::to_string(::getpid())}})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), value);
    return text;
}

TEST_F(ImageIoTest, ANameThatLeadsToOneOfThisProcesssDescriptorsIsWrittenIntoThatStream)
{
    // The stream is written as it stands, never replaced or cut short: a file opened to append
    // gets the picture after what it held, one opened at a place gets it from there, a pipe gets
    // it whole; the links on the way stay. A name that tells no type gives PNG.
    enum class Stream { appended, placed, pipe };
    struct Case {
        const char* what;
        Stream stream;
        std::vector<std::pair<std::string, std::string>> links;  // name, text
        std::string name;  // a name without a folder lies in the test's folder
        ImageType type;
        std::string as;  // the file type whose bytes the stream gets
        bool standard_output = false;  // the stream is put at descriptor 1 for the write
    };
    const Case cases[] = {
        {"/dev/fd/N, appending", Stream::appended, {}, "/dev/fd/{fd}", ImageType::from_name,
         ".png"},
        {"/proc/self/fd/N at its place, OpenEXR asked", Stream::placed, {}, "/proc/self/fd/{fd}",
         ImageType::exr, ".exr"},
        {"/proc/PID/fd/N, a pipe", Stream::pipe, {}, "/proc/{pid}/fd/{fd}", ImageType::from_name,
         ".png"},
        {"a link to /dev/fd/N", Stream::appended, {{"so.exr", "/dev/fd/{fd}"}}, "so.exr",
         ImageType::from_name, ".exr"},
        {"a chain of links to /proc/self/fd/N, a pipe", Stream::pipe,
         {{"chain.png", "to_proc.png"}, {"to_proc.png", "/proc/self/fd/{fd}"}}, "chain.png",
         ImageType::from_name, ".png"},
        {"/dev/stdout", Stream::appended, {}, "/dev/stdout", ImageType::from_name, ".png", true},
        {"a link to /dev/stdout", Stream::placed, {{"so.png", "/dev/stdout"}}, "so.png",
         ImageType::from_name, ".png", true},
    };
    const std::string earlier = "earlier text\n";
    const std::string stream_file = path("stream.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = -1, reader = -1;
        if (c.stream == Stream::pipe) {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            reader = ends[0];
            fd = ends[1];
        } else {
            write_text(stream_file, earlier);
            fd = ::open(stream_file.c_str(),
                        O_WRONLY | O_CLOEXEC | (c.stream == Stream::appended ? O_APPEND : 0));
            ASSERT_GE(fd, 0);
            if (c.stream == Stream::placed) {
                ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
            }
        }
        struct stat before{};
        ::stat(stream_file.c_str(), &before);
        for (const auto& [name, text] : c.links)
            fs::create_symlink(with_descriptor(text, fd), path(name));
        const std::string name =
            c.name.front() == '/' ? with_descriptor(c.name, fd) : path(c.name);

        ImageWriteOptions options;
        options.png_bits = 16;
        options.type = c.type;
        std::string error;
        int standard_output = -1;
        if (c.standard_output) {
            std::fflush(stdout);
            standard_output = ::dup(STDOUT_FILENO);
            ::dup2(fd, STDOUT_FILENO);
        }
        const bool written = write_image(name, small_straight_picture(), options, error);
        if (c.standard_output) {
            ::dup2(standard_output, STDOUT_FILENO);
            ::close(standard_output);
        }
        ::close(fd);
        EXPECT_TRUE(written) << error;

        const std::string file = path("as_file" + c.as);
        ASSERT_TRUE(write_image(file, small_straight_picture(), options, error)) << error;
        const std::string picture = read_bytes(file);
        fs::remove(file);
        if (c.stream == Stream::pipe) {
            std::string bytes;
            take_fifo_bytes(reader, bytes);
            ::close(reader);
            EXPECT_EQ(bytes, picture);
        } else {
            EXPECT_EQ(read_bytes(stream_file),
                      c.stream == Stream::appended ? earlier + picture
                                                   : earlier.substr(0, 4) + picture);
            struct stat after{};
            ::stat(stream_file.c_str(), &after);
            EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        }
        for (const auto& [link, text] : c.links)
            EXPECT_EQ(link_text(path(link)), with_descriptor(text, fd)) << link;
        EXPECT_EQ(files_under(dir_), c.stream == Stream::pipe
                                         ? std::vector<std::string>{}
                                         : std::vector<std::string>{"stream.bin"});
        for (const auto& [link, text] : c.links)
            fs::remove(path(link));
        fs::remove(stream_file);
    }
}

TEST_F(ImageIoTest, AReaderThatLeavesAFifoEarlyFailsTheWriteNotTheProcess)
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
    // The reader, a process of its own, reads the first bytes and goes; should they never come
    // it is ended once the write returns.
    const pid_t leaving = ::fork();
    ASSERT_GE(leaving, 0);
    if (leaving == 0) {
        pollfd ready{reader, POLLIN, 0};
        char first[1024];
        while (::poll(&ready, 1, -1) > 0 && ::read(reader, first, sizeof first) < 0) {
        }
        ::_exit(0);
    }
    ::close(reader);
    std::string error;
    const bool written = write_image(fifo, noise, ImageWriteOptions{}, error);
    ::kill(leaving, SIGKILL);
    ::waitpid(leaving, nullptr, 0);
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

TEST_F(ImageIoTest, OpenExrFilesAreFiniteWhateverThePictureHolds)
{
    // NaN becomes 0 and anything beyond the sample type's range its largest value: the infinities
    // themselves, a half beyond 65504, and straight colour near the largest float over an alpha
    // above 1, which premultiplying takes past it. Ordinary samples are written as they are.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        ExrSamples samples;
        RgbaPicture picture;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"float", ExrSamples::full_float,
         picture_of(2, 1, true, {nan, inf, -inf, 1.0f, FLT_MAX, 7e4f, 0.5f, -0.25f}),
         {0.0f, FLT_MAX, -FLT_MAX, 1.0f, FLT_MAX, 7e4f, 0.5f, -0.25f}},
        {"half", ExrSamples::half_float,
         picture_of(2, 1, true, {nan, inf, -inf, 1.0f, FLT_MAX, -7e4f, 0.5f, -0.25f}),
         {0.0f, 65504.0f, -65504.0f, 1.0f, 65504.0f, -65504.0f, 0.5f, -0.25f}},
        {"straight float", ExrSamples::full_float,
         picture_of(2, 1, false, {FLT_MAX, -FLT_MAX, 1.0f, 2.0f, 0.5f, 0.25f, 2.0f, 0.5f}),
         {FLT_MAX, -FLT_MAX, 2.0f, 2.0f, 0.25f, 0.125f, 1.0f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path(std::string(c.what) + ".exr");
        ImageWriteOptions options;
        options.exr_samples = c.samples;
        std::string error;
        ASSERT_TRUE(write_image(file, c.picture, options, error)) << error;
        RgbaPicture back;
        ASSERT_TRUE(read_image(file, back, error)) << error;
        ASSERT_EQ(back.samples.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(back.samples[i], c.expected[i]) << "sample " << i;
    }
}

TEST(ImageIoHostMemory, StoreQuantisesPremultipliesAndFlipsRows)
{
    // One column, two rows: the picture's top row must land at the host's highest row.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const RgbaPicture picture = picture_of(1, 2, false,
                                           {0.5f, 2.0f, -1.0f, 0.5f,  // top
                                            nan, 0.25f, 1.0f, 1.0f});  // bottom
    struct Case {
        int bits;
        bool premultiplied;
        float expected[8];  // bottom row then top row, in host units
    };
    const Case cases[] = {
        {8, false, {0, 64, 255, 255, 128, 255, 0, 128}},
        {8, true, {0, 64, 255, 255, 64, 255, 0, 128}},
        {16, false, {0, 16384, 65535, 65535, 32768, 65535, 0, 32768}},
        {16, true, {0, 16384, 65535, 65535, 16384, 65535, 0, 32768}},
        {32, true, {nan, 0.25f, 1.0f, 1.0f, 0.25f, 1.0f, -0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, premultiplied " << c.premultiplied);
        const std::ptrdiff_t row_bytes = 4 * (c.bits / 8);
        std::vector<unsigned char> memory(2 * row_bytes);
        ASSERT_TRUE(store_to_host(picture, c.bits, c.premultiplied, memory.data(), row_bytes));
        for (int i = 0; i < 8; ++i) {
            float value = 0;
            if (c.bits == 8)
                value = memory[i];
            else if (c.bits == 16)
                value = reinterpret_cast<const std::uint16_t*>(memory.data())[i];
            else
                value = reinterpret_cast<const float*>(memory.data())[i];
            if (std::isnan(c.expected[i]))
                EXPECT_TRUE(std::isnan(value)) << "sample " << i;
            else
                EXPECT_EQ(value, c.expected[i]) << "sample " << i;
        }
    }
}

TEST(ImageIoHostMemory, LoadInvertsStoreAtEveryDepthAndRowDirection)
{
    const RgbaPicture picture = make_test_pattern(40, 30);
    for (int bits : {8, 16, 32}) {
        for (bool upward : {true, false}) {
            SCOPED_TRACE(::testing::Message() << bits << " bits, rows upward " << upward);
            // Padded rows, and a negative step with the start at the last row of memory.
            const std::ptrdiff_t pitch = 40 * 4 * (bits / 8) + 12;
            std::vector<unsigned char> memory(30 * pitch);
            unsigned char* start = upward ? memory.data() : memory.data() + 29 * pitch;
            const std::ptrdiff_t row_bytes = upward ? pitch : -pitch;
            ASSERT_TRUE(store_to_host(picture, bits, true, start, row_bytes));
            RgbaPicture back;
            ASSERT_TRUE(load_from_host(start, row_bytes, 40, 30, bits, true, back));
            EXPECT_TRUE(back.premultiplied);
            RgbaPicture expected = picture;
            set_premultiplied(expected, true);
            const float tolerance = bits == 8 ? 0.5f / 255 : bits == 16 ? 0.5f / 65535 : 0.0f;
            for (std::size_t i = 0; i < expected.samples.size(); ++i) {
                const float sample = expected.samples[i];
                const float clamped =
                    bits == 32 ? sample : std::min(1.0f, std::max(0.0f, sample));
                ASSERT_NEAR(back.samples[i], clamped, tolerance + 1e-7f) << "sample " << i;
            }
        }
    }
}

TEST(ImageIoHostMemory, UnsupportedDepthIsRefused)
{
    const RgbaPicture picture = picture_of(1, 1, false, {0, 0, 0, 1});
    unsigned char memory[16] = {};
    RgbaPicture back;
    for (int bits : {0, 1, 12, 64}) {
        EXPECT_FALSE(store_to_host(picture, bits, false, memory, 16));
        EXPECT_FALSE(load_from_host(memory, 16, 1, 1, bits, false, back));
    }
}

TEST(ImageIoAlpha, UnpremultiplyingTransparentPixelsGivesBlack)
{
    RgbaPicture picture = picture_of(2, 1, true, {0.2f, 0.1f, 0.0f, 0.0f, 0.2f, 0.1f, 0.0f, 0.5f});
    set_premultiplied(picture, false);
    EXPECT_FALSE(picture.premultiplied);
    const float expected[8] = {0, 0, 0, 0, 0.4f, 0.2f, 0, 0.5f};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(picture.samples[i], expected[i]) << "sample " << i;
}

TEST(ImageIoAlpha, ConvertingKeepsFiniteColourFinite)
{
    // Near the largest float, times an alpha above 1 or over an alpha near 0, a colour leaves the
    // float range: it saturates at the largest float of its sign. 0 times an infinite alpha is 0.
    // Colour that is already infinite or NaN is converted as it is.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        bool to_premultiplied;
        float colour, alpha, expected;
    };
    const Case cases[] = {
        {true, FLT_MAX, 2.0f, FLT_MAX},
        {true, -FLT_MAX, 2.0f, -FLT_MAX},
        {true, 0.0f, inf, 0.0f},
        {true, 0.5f, 0.25f, 0.125f},
        {true, inf, 0.5f, inf},
        {false, 1.0f, 1e-39f, FLT_MAX},
        {false, -1.0f, 1e-39f, -FLT_MAX},
        {false, 1.0f, inf, 0.0f},
        {false, 0.125f, 0.25f, 0.5f},
        {false, -inf, 0.5f, -inf},
        {false, nan, 0.5f, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.to_premultiplied ? "premultiplying " : "dividing ")
                                          << c.colour << " by alpha " << c.alpha);
        RgbaPicture picture =
            picture_of(1, 1, !c.to_premultiplied, {c.colour, c.colour, c.colour, c.alpha});
        set_premultiplied(picture, c.to_premultiplied);
        for (int i = 0; i < 3; ++i) {
            if (std::isnan(c.expected))
                EXPECT_TRUE(std::isnan(picture.samples[i]));
            else
                EXPECT_EQ(picture.samples[i], c.expected);
        }
        EXPECT_EQ(picture.samples[3], c.alpha);
    }
}

TEST(ImageIoPattern, PatternHasBarsRampAlphaAndABrightDot)
{
    RgbaPicture picture;
    std::string error;
    ASSERT_TRUE(read_image("pattern:320x180", picture, error)) << error;
    ASSERT_EQ(picture.width, 320);
    ASSERT_EQ(picture.height, 180);
    EXPECT_FALSE(picture.premultiplied);
    // Colour bars: yellow is the second of eight across the top (away from grid lines).
    const float* yellow = picture.pixel(320 / 8 + 5, 10 + 3);
    EXPECT_FLOAT_EQ(yellow[0], 1.0f);
    EXPECT_FLOAT_EQ(yellow[1], 1.0f);
    EXPECT_FLOAT_EQ(yellow[2], 0.0f);
    float brightest = 0, lowest_alpha = 1;
    bool grey_ramp_rises = true;
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) {
            brightest = std::max(brightest, picture.pixel(x, y)[0]);
            lowest_alpha = std::min(lowest_alpha, picture.pixel(x, y)[3]);
        }
    const int ramp_row = static_cast<int>(0.42 * 180) | 1;
    for (int x = 2; x < 200; ++x)
        if (x % 11 != 0 && (x - 1) % 11 != 0)  // skip grid lines (11-pixel cells at this size)
            grey_ramp_rises &= picture.pixel(x, ramp_row)[0] >= picture.pixel(x - 1, ramp_row)[0];
    EXPECT_GT(brightest, 1.0f);
    EXPECT_LT(lowest_alpha, 0.05f);
    EXPECT_TRUE(grey_ramp_rises);
    EXPECT_FLOAT_EQ(picture.pixel(0, 100)[3], 1.0f);
    // The same size gives the same picture, and the smallest sizes still work.
    EXPECT_EQ(make_test_pattern(320, 180).samples, picture.samples);
    EXPECT_EQ(make_test_pattern(1, 1).samples.size(), 4u);
}

}  // namespace

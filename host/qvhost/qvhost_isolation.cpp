#include "host/qvhost/qvhost_isolation.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace qvhost {
namespace {

// Records on the pipe from child to parent: one kind byte, a 32-bit length, the text.
constexpr char record_step = 'S';
constexpr char record_writing_step = 'W';  // a step of the writer's, the plug-in unloaded
constexpr char record_output = 'O';
constexpr char record_error = 'E';
constexpr char record_done = 'D';
constexpr char record_plugin_code = 'P';   // "1" plug-in code starts running, "0" it stops
constexpr char record_partial_file = 'F';  // the path of a file the work is about to create

// How often the parent looks at the child while the pipe is quiet.
constexpr int poll_interval_ms = 100;

void write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;  // the parent is gone; nobody is left to tell
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// The interrupts the command acts on: it passes them on to the child's group, or removes its own
// partial file, before it ends by them.
constexpr int interrupt_count = 3;
constexpr int interrupt_signals[interrupt_count] = {SIGINT, SIGTERM, SIGHUP};

// Handlers for the interrupts while work runs, put back on every way out. An interrupt the
// command was started ignoring (as nohup starts it) stays ignored: it ends nothing.
class InterruptGuard {
public:
    explicit InterruptGuard(void (*handler)(int))
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < interrupt_count; ++i) {
            ::sigaction(interrupt_signals[i], nullptr, &previous_[i]);
            handled_[i] = previous_[i].sa_handler != SIG_IGN;
            if (handled_[i])
                ::sigaction(interrupt_signals[i], &action, nullptr);
        }
    }
    ~InterruptGuard() { restore(); }
    void restore()
    {
        if (restored_)
            return;
        for (int i = 0; i < interrupt_count; ++i)
            if (handled_[i])
                ::sigaction(interrupt_signals[i], &previous_[i], nullptr);
        restored_ = true;
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction previous_[interrupt_count];
    bool handled_[interrupt_count] = {};
    bool restored_ = false;
};

// ---------------------------------------------------------------- work in this process

// The partial file of an in-process run, for the interrupt handler, which may only read what is
// already there: a fixed buffer, and a flag raised once it holds a whole name.
char g_partial_path[PATH_MAX];
std::atomic<bool> g_partial_named{false};

void name_partial_file(const std::string& path)
{
    g_partial_named = false;
    if (path.size() >= sizeof g_partial_path)
        return;  // too long a name for any file to be created under it
    std::memcpy(g_partial_path, path.c_str(), path.size() + 1);
    g_partial_named = true;
}

// An interrupt of an in-process run: the partial file goes, then the command ends by the signal
// as it would have without a handler.
void remove_partial_file_and_end(int signal_number)
{
    if (g_partial_named)
        ::unlink(g_partial_path);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

class DirectChannel : public WorkChannel {
public:
    void step(const std::string&) override {}
    void output(const std::string& text) override
    {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    void error(const std::string& text) override
    {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
    void partial_file(const std::string& path) override { name_partial_file(path); }
};

int run_in_process(const std::function<int(WorkChannel&)>& work)
{
    InterruptGuard interrupts(remove_partial_file_and_end);
    DirectChannel channel;
    const int status = work(channel);
    g_partial_named = false;
    return status;
}

// ---------------------------------------------------------------- work in a child process

class PipeChannel : public WorkChannel {
public:
    explicit PipeChannel(int fd) : fd_(fd) {}
    void step(const std::string& what) override { send(record_step, what); }
    void writing_step(const std::string& what) override { send(record_writing_step, what); }
    void output(const std::string& text) override { send(record_output, text); }
    void error(const std::string& text) override { send(record_error, text); }
    void plugin_code(bool running) override { send(record_plugin_code, running ? "1" : "0"); }
    void partial_file(const std::string& path) override { send(record_partial_file, path); }
    void send(char kind, const std::string& text)
    {
        const std::uint32_t length = static_cast<std::uint32_t>(text.size());
        char header[5];
        header[0] = kind;
        std::memcpy(header + 1, &length, sizeof length);
        write_all(fd_, header, sizeof header);
        write_all(fd_, text.data(), text.size());
    }

private:
    int fd_;
};

[[noreturn]] void run_child(const std::function<int(WorkChannel&)>& work, int fd, pid_t parent)
{
    // Ends with the command however the command ends, SIGKILL included, which the command cannot
    // pass on. Should the command already be gone (before this took effect), end now.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(exit_plugin_crashed);
    // A group of its own (the parent sets it too, whichever runs first), so that a timeout can
    // end every process the plug-in starts along with this one.
    ::setpgid(0, 0);
    // Whatever the plug-in prints goes to standard error, never into our output.
    std::fflush(stdout);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    PipeChannel channel(fd);
    int status = exit_plugin_failed;
    try {
        status = work(channel);
    } catch (const std::exception& e) {
        channel.error(std::string("qvhost: error: ") + e.what() + "\n");
    } catch (...) {
        channel.error("qvhost: error: unexpected exception\n");
    }
    std::fflush(nullptr);
    channel.send(record_done, std::to_string(status));
    channel.step("ending the child process");
    // The work has unloaded the plug-in, so a normal exit is safe; it also lets sanitizer
    // builds check the child at exit (a leak report changes the exit status).
    std::exit(status);
}

using Clock = std::chrono::steady_clock;

// Reads whole records from the pipe buffer and acts on them.
struct RecordReader {
    std::string buffer;
    std::string last_step;
    bool writing = false;  // the last step is the writer's
    std::string partial_file;  // the last one named; the work renames or removes it when done
    bool done = false;
    int done_status = 0;
    // Time plug-in code has run: the finished stretches, and the start of the running one.
    Clock::duration plugin_time{};
    bool plugin_running = false;
    Clock::time_point plugin_since{};

    double plugin_seconds(Clock::time_point now) const
    {
        const Clock::duration running = plugin_running ? now - plugin_since : Clock::duration{};
        return std::chrono::duration<double>(plugin_time + running).count();
    }

    void consume()
    {
        for (;;) {
            if (buffer.size() < 5)
                return;
            std::uint32_t length = 0;
            std::memcpy(&length, buffer.data() + 1, sizeof length);
            if (buffer.size() < 5 + static_cast<std::size_t>(length))
                return;
            const char kind = buffer[0];
            const std::string text = buffer.substr(5, length);
            buffer.erase(0, 5 + static_cast<std::size_t>(length));
            switch (kind) {
            case record_step:
            case record_writing_step:
                last_step = text;
                writing = kind == record_writing_step;
                break;
            case record_output:
                std::fwrite(text.data(), 1, text.size(), stdout);
                std::fflush(stdout);
                break;
            case record_error:
                std::fwrite(text.data(), 1, text.size(), stderr);
                std::fflush(stderr);
                break;
            case record_done:
                done = true;
                done_status = std::atoi(text.c_str());
                break;
            case record_plugin_code: {
                const bool running = text == "1";
                const Clock::time_point now = Clock::now();
                if (running && !plugin_running)
                    plugin_since = now;
                else if (!running && plugin_running)
                    plugin_time += now - plugin_since;
                plugin_running = running;
                break;
            }
            case record_partial_file:
                partial_file = text;
                break;
            default:
                break;
            }
        }
    }
};

std::string during(const std::string& step)
{
    return step.empty() ? std::string() : " during " + step;
}

// The interrupt that reached the parent while a child ran (0: none).
volatile std::sig_atomic_t g_interrupt = 0;

void note_interrupt(int signal_number) { g_interrupt = signal_number; }

// Ends the child's whole group; the child itself too, in case it has not yet made its group.
void end_group(pid_t child)
{
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
}

// A running child: its process id and the reading end of its pipe.
struct Child {
    pid_t pid = -1;
    int fd = -1;
};

// Starts `work` in a child process that leads a group of its own. The parent's interrupt
// handlers are already in place, so that no interrupt slips past between the fork and the watch;
// the child puts the previous ones back. False, with a message, when no child could be started.
bool start_child(const std::function<int(WorkChannel&)>& work, InterruptGuard& interrupts,
                 Child& child)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        std::fprintf(stderr, "qvhost: error: cannot create a pipe (%s)\n", std::strerror(errno));
        return false;
    }
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "qvhost: error: cannot start a child process (%s)\n",
                     std::strerror(errno));
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        interrupts.restore();  // the parent's handlers are not the plug-in's
        ::close(fds[0]);
        run_child(work, fds[1], parent);
    }
    ::setpgid(pid, pid);
    ::close(fds[1]);
    child = {pid, fds[0]};
    return true;
}

// Reads what is left in the pipe of a child that has ended: exactly what it wrote, even if
// something it started still holds the pipe open (or keeps writing to it).
void read_the_rest(int fd, RecordReader& reader)
{
    char chunk[65536];
    int left = 0;
    if (::ioctl(fd, FIONREAD, &left) != 0)
        left = 0;
    while (left > 0) {
        const ssize_t got =
            ::read(fd, chunk, std::min<std::size_t>(sizeof chunk, std::size_t(left)));
        if (got <= 0)
            break;
        reader.buffer.append(chunk, static_cast<std::size_t>(got));
        left -= static_cast<int>(got);
    }
    reader.consume();
}

// How a watched child ended.
struct ChildEnd {
    int wait_status = 0;  // as waitpid gives it
    bool timed_out = false;
};

// Passes the child's records on until it ends, an interrupt arrives or its plug-in code outlasts
// the timeout (the last two end its group), then reaps it, reads what it wrote before it ended
// (the partial file it named just before it was ended, say) and closes its pipe.
ChildEnd watch_child(const Child& child, const IsolationOptions& options, RecordReader& reader)
{
    ChildEnd end;
    bool reaped = false;
    char chunk[65536];
    for (;;) {
        if (g_interrupt != 0) {
            end_group(child.pid);
            break;
        }
        if (options.timeout_seconds > 0 &&
            reader.plugin_seconds(Clock::now()) > options.timeout_seconds) {
            end_group(child.pid);
            end.timed_out = true;
            break;
        }
        if (::waitpid(child.pid, &end.wait_status, WNOHANG) == child.pid) {
            reaped = true;
            break;
        }
        pollfd poll_fd{child.fd, POLLIN, 0};
        const int ready = ::poll(&poll_fd, 1, poll_interval_ms);
        if (ready > 0) {
            const ssize_t got = ::read(child.fd, chunk, sizeof chunk);
            if (got > 0) {
                reader.buffer.append(chunk, static_cast<std::size_t>(got));
                reader.consume();
                continue;
            }
            if (got == 0)
                break;  // every writer closed the pipe
            if (errno != EINTR && errno != EAGAIN)
                break;
        }
    }
    if (!reaped) {
        while (::waitpid(child.pid, &end.wait_status, 0) < 0 && errno == EINTR) {
        }
    }
    read_the_rest(child.fd, reader);
    ::close(child.fd);
    return end;
}

// After the child is gone: removes the file it left half written, ends the command by an
// interrupt that came, or says how the child ended. Returns the command's exit status.
int end_of_child(const ChildEnd& end, const RecordReader& reader,
                 const IsolationOptions& options, InterruptGuard& interrupts)
{
    const bool finished = reader.done && !end.timed_out && g_interrupt == 0;
    if (!finished && !reader.partial_file.empty())
        ::unlink(reader.partial_file.c_str());

    if (g_interrupt != 0) {
        // Ended like any command the signal reaches, once the child's group is gone.
        // The command's own disposition of the signal (by default, ending it) takes over.
        const int signal_number = g_interrupt;
        interrupts.restore();
        ::raise(signal_number);
        return exit_plugin_crashed;
    }
    if (end.timed_out) {
        std::fprintf(stderr,
                     "qvhost: error: the plug-in did not finish within %g seconds (of its own "
                     "code's time)%s\n",
                     options.timeout_seconds, during(reader.last_step).c_str());
        return exit_plugin_crashed;
    }
    const int wait_status = end.wait_status;
    if (reader.writing && !reader.done) {
        // The plug-in is gone by now: what ended the child ended the writer.
        if (WIFSIGNALED(wait_status))
            std::fprintf(stderr, "qvhost: error: the writer was stopped by signal %d (%s)%s\n",
                         WTERMSIG(wait_status), ::strsignal(WTERMSIG(wait_status)),
                         during(reader.last_step).c_str());
        else
            std::fprintf(stderr,
                         "qvhost: error: the writer ended the process (exit status %d)%s\n",
                         WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1,
                         during(reader.last_step).c_str());
        return exit_bad_input;
    }
    if (WIFSIGNALED(wait_status)) {
        const int signal_number = WTERMSIG(wait_status);
        std::fprintf(stderr, "qvhost: error: the plug-in crashed (signal %d, %s)%s\n",
                     signal_number, ::strsignal(signal_number), during(reader.last_step).c_str());
        return exit_plugin_crashed;
    }
    const int code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : exit_plugin_crashed;
    if (!reader.done) {
        std::fprintf(stderr, "qvhost: error: the plug-in ended the process (exit status %d)%s\n",
                     code, during(reader.last_step).c_str());
        return exit_plugin_crashed;
    }
    if (code != reader.done_status) {
        std::fprintf(stderr,
                     "qvhost: error: the child process ended with status %d after its work "
                     "finished with %d (see the messages above)\n",
                     code, reader.done_status);
        return exit_plugin_crashed;
    }
    return reader.done_status;
}

}  // namespace

int run_isolated(const std::function<int(WorkChannel&)>& work, const IsolationOptions& options)
{
    if (!options.isolate)
        return run_in_process(work);
    g_interrupt = 0;
    InterruptGuard interrupts(note_interrupt);
    Child child;
    if (!start_child(work, interrupts, child))
        return exit_plugin_failed;
    RecordReader reader;
    const ChildEnd end = watch_child(child, options, reader);
    return end_of_child(end, reader, options, interrupts);
}

}  // namespace qvhost

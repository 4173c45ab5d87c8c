/*
 * Runs a unit of work either in this process or in a forked child, so a crash, hang or early exit
 * in the plug-in is reported instead of ending the tool. The work talks through a WorkChannel.
 * DirectChannel writes straight to stdout and stderr, while PipeChannel in the child frames step,
 * output, error and done records onto a pipe. The parent polls the pipe, replays records through
 * RecordReader as they complete, and keeps the last announced step for its messages. Once the
 * child ends, the parent compares the exit status with the status the work reported. A timeout
 * kills the child and yields the crash status.
 */
#include "host/qvhost_isolation.h"

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace qvhost {
namespace {

// Records on the pipe from child to parent: one kind byte, a 32-bit length, the text.
constexpr char record_step = 'S';
constexpr char record_output = 'O';
constexpr char record_error = 'E';
// The done record carries the work's status as decimal text, so the parent can tell finished work
// from a process that ended early.
constexpr char record_done = 'D';

// How often the parent looks at the child while the pipe is quiet.
constexpr int poll_interval_ms = 100;

// Loops because a pipe write may take fewer bytes than asked, and retries when a signal interrupts
// it.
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

class DirectChannel : public WorkChannel {
public:
    // A direct run has no parent to report steps to, so steps are dropped.
    void step(const std::string&) override {}
    void output(const std::string& text) override
    {
        // Each write is flushed at once so that stdout and stderr text appear in the order they
        // were produced.
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    void error(const std::string& text) override
    {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
};

class PipeChannel : public WorkChannel {
public:
    explicit PipeChannel(int fd) : fd_(fd) {}
    void step(const std::string& what) override { send(record_step, what); }
    void output(const std::string& text) override { send(record_output, text); }
    void error(const std::string& text) override { send(record_error, text); }
    // The header is the kind byte followed by the length in host byte order, copied with memcpy
    // into the unaligned slot; parent and child are the same program after fork, so byte order
    // matches.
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

// Never returns: after fork the child must not fall back into the caller's code, where it would
// carry on as a second copy of the parent.
[[noreturn]] void run_child(const std::function<int(WorkChannel&)>& work, int fd)
{
    // Whatever the plug-in prints goes to standard error, never into our output.
    std::fflush(stdout);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    PipeChannel channel(fd);
    // If the work throws, the status stays exit_plugin_failed, and that is what the done record
    // reports.
    int status = exit_plugin_failed;
    try {
        status = work(channel);
    } catch (const std::exception& e) {
        channel.error(std::string("qvhost: error: ") + e.what() + "\n");
    } catch (...) {
        channel.error("qvhost: error: unexpected exception\n");
    }
    // Flushes every stdio stream so text buffered in the child is written before the done record
    // is sent.
    std::fflush(nullptr);
    channel.send(record_done, std::to_string(status));
    // A step sent after done: if the exit itself crashes or changes the status, the parent's
    // message names this step.
    channel.step("ending the child process");
    // The work has unloaded the plug-in, so a normal exit is safe; it also lets sanitizer
    // builds check the child at exit (a leak report changes the exit status).
    std::exit(status);
}

// Reads whole records from the pipe buffer and acts on them.
struct RecordReader {
    // Bytes read but not yet consumed; the buffer may end in the middle of a record.
    std::string buffer;
    std::string last_step;
    bool done = false;
    int done_status = 0;

    // Takes as many complete records as the buffer holds and leaves a partial one for the next
    // read; a header announcing 10 bytes waits until 15 bytes are present.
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
                last_step = text;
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
                // std::atoi yields 0 for text that is not a number.
                done_status = std::atoi(text.c_str());
                break;
            // Unknown kinds are skipped; their bytes have already been removed.
            default:
                break;
            }
        }
    }
};

// Suffix for messages: empty when no step was announced, otherwise " during <step>".
std::string during(const std::string& step)
{
    return step.empty() ? std::string() : " during " + step;
}

}  // namespace

int run_isolated(const std::function<int(WorkChannel&)>& work, const IsolationOptions& options)
{
    // Without isolation the work runs here, and any crash or exception reaches the caller
    // directly.
    if (!options.isolate) {
        DirectChannel channel;
        return work(channel);
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        std::fprintf(stderr, "qvhost: error: cannot create a pipe (%s)\n", std::strerror(errno));
        return exit_plugin_failed;
    }
    // Flushes before fork so buffered stdio text is not copied into the child and printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "qvhost: error: cannot start a child process (%s)\n",
                     std::strerror(errno));
        ::close(fds[0]);
        ::close(fds[1]);
        return exit_plugin_failed;
    }
    // The child closes its read end, and run_child never returns.
    if (child == 0) {
        ::close(fds[0]);
        run_child(work, fds[1]);
    }
    ::close(fds[1]);

    // The reader's state lives across reads, because a record may arrive split over several
    // chunks.
    RecordReader reader;
    const auto start = std::chrono::steady_clock::now();
    bool exited = false;
    bool timed_out = false;
    int wait_status = 0;
    char chunk[65536];
    for (;;) {
        pollfd poll_fd{fds[0], POLLIN, 0};
        // The poll timeout bounds how long the loop waits before checking for exit and timeout.
        const int ready = ::poll(&poll_fd, 1, poll_interval_ms);
        if (ready > 0) {
            const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
            if (got > 0) {
                reader.buffer.append(chunk, static_cast<std::size_t>(got));
                reader.consume();
                continue;
            }
            if (got == 0)
                break;  // every writer closed the pipe
            // EINTR and EAGAIN are retried; any other read error ends the loop as if the pipe had
            // closed.
            if (errno != EINTR && errno != EAGAIN)
                break;
            continue;
        }
        // Quiet pipe: the child may have ended while something it started keeps the pipe open.
        if (!exited && ::waitpid(child, &wait_status, WNOHANG) == child)
            exited = true;
        if (exited)
            break;
        if (options.timeout_seconds > 0) {
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            // With timeout_seconds at 5, the child is killed on the first quiet poll after 5 s;
            // zero or less means no limit.
            if (spent.count() > options.timeout_seconds) {
                ::kill(child, SIGKILL);
                timed_out = true;
                break;
            }
        }
    }
    ::close(fds[0]);
    // Reaps the child whenever the loop did not, including after SIGKILL or a closed pipe, and
    // retries on EINTR.
    if (!exited) {
        while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
        }
    }

    if (timed_out) {
        std::fprintf(stderr, "qvhost: error: the plug-in did not finish within %g seconds%s\n",
                     options.timeout_seconds, during(reader.last_step).c_str());
        return exit_plugin_crashed;
    }
    // Signal death is checked before the done record, so a crash during exit is reported as a
    // crash even when the work finished.
    if (WIFSIGNALED(wait_status)) {
        const int signal_number = WTERMSIG(wait_status);
        std::fprintf(stderr, "qvhost: error: the plug-in crashed (signal %d, %s)%s\n",
                     signal_number, ::strsignal(signal_number), during(reader.last_step).c_str());
        return exit_plugin_crashed;
    }
    // A status that is neither exited nor signaled is treated as the crash code.
    const int code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : exit_plugin_crashed;
    // No done record means the process ended inside the work, for example by a direct call to
    // exit.
    if (!reader.done) {
        std::fprintf(stderr, "qvhost: error: the plug-in ended the process (exit status %d)%s\n",
                     code, during(reader.last_step).c_str());
        return exit_plugin_crashed;
    }
    // Done arrived but the exit status differs, for example when an exit handler or a sanitizer
    // report changed it.
    if (code != reader.done_status) {
        std::fprintf(stderr,
                     "qvhost: error: the child process ended with status %d after its work "
                     "finished with %d (see the messages above)\n",
                     code, reader.done_status);
        return exit_plugin_crashed;
    }
    return reader.done_status;
}

}  // namespace qvhost

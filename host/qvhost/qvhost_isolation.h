// Runs qvhost's plug-in work in a forked child process, so that a plug-in which crashes, calls
// exit or hangs cannot take the command down with it: the parent reports what happened, during
// which step, and exits with a clear status.
//
// The work reports through a `WorkChannel`: the step it is about to take (named in the message
// when the child dies), text for standard output and text for standard error, and when plug-in
// code starts and stops running. Its last step, writing the output once the plug-in is unloaded,
// is the writer's: a child that dies there was stopped (by a signal from outside, the system
// short of memory, or a fault of the writer's own), and is reported so, never as a crash of the
// plug-in. The child's own standard output is redirected to standard
// error, so whatever a plug-in prints cannot corrupt the command's output (JSON for describe,
// timings for render).
//
// The timeout counts only the time plug-in code runs, so a slow host step (converting a large
// picture, writing the output file) never ends a command that the plug-in did not hold up; the
// host's own steps are not timed. The child leads a process group of its own, and a timeout ends
// that whole group: processes a plug-in started go with it, rather than keeping the command's
// output open. An interrupt of the command (SIGINT, SIGTERM, SIGHUP) ends the group too, then
// the command itself by the same signal; one the command was started ignoring (as nohup starts
// it) ends nothing. The child ends with the command: should the command die
// first, even by SIGKILL, which nothing in it can see, the system sends the child SIGKILL (its
// parent-death signal), so a plug-in that runs on never outlives the command.
//
// The output picture has no name until it is complete where the file system allows it, so no
// end of the work, SIGKILL included, leaves a part of it behind. Elsewhere, and for the moment
// an existing output is replaced, the work names each hidden file it is about to make
// (`partial_file`); when the work does not finish (a crash, a timeout, an interrupt) the command
// removes that file on its way out. In this process (no child) an interrupt removes it too.
//
// The parent must have no threads of its own when it forks; the work starts any it needs.
#pragma once

#include <functional>
#include <string>

namespace qvhost {

// Exit statuses of the command.
constexpr int exit_ok = 0;
constexpr int exit_bad_input = 1;  // command line, input files, parameter values, the output
constexpr int exit_plugin_failed = 2;  // not a plug-in, or an action answered a failure
constexpr int exit_plugin_crashed = 3;  // the plug-in crashed, ended the process or hung

class WorkChannel {
public:
    virtual ~WorkChannel() = default;
    virtual void step(const std::string& what) = 0;
    // The step that writes the output, with the plug-in unloaded: an end of the child from here
    // on is the writer's.
    virtual void writing_step(const std::string& what) { step(what); }
    virtual void output(const std::string& text) = 0;
    virtual void error(const std::string& text) = 0;
    // Plug-in code starts (true) or stops (false) running; what lies between is timed.
    virtual void plugin_code(bool running) { (void)running; }
    // The work is about to create `path`, which it renames or removes before it finishes; the
    // command removes it should the work be ended first. A later name replaces an earlier one.
    virtual void partial_file(const std::string& path) { (void)path; }
};

struct IsolationOptions {
    bool isolate = true;  // false runs the work in this process (for debuggers)
    // Of plug-in code; 0 waits for ever. A child process only: plug-in code running in this
    // process cannot be stopped safely, so an in-process run has no timeout (the command line
    // refuses the combination).
    double timeout_seconds = 0;
};

// Runs `work` and returns the command's exit status: the work's own return value when it ends
// normally, exit_plugin_crashed (with a message on standard error) when the child dies.
int run_isolated(const std::function<int(WorkChannel&)>& work, const IsolationOptions& options);

}  // namespace qvhost

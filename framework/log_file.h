#pragma once
// LogFile: the opt-in diagnostic log. Lines go to a file below the user's home folder ($HOME,
// else $HOMEPATH) named after the plug-in, for example "quorvane/radial_blur_ofx.log", and only
// when the user has created that file: the log opens it for appending without ever creating it
// or its folder. A file created while the host runs is picked up by the next line.
//
// Line convention: every line is written at level 1 and ends with the "\n" its caller writes;
// the text is written unchanged after the indentation (four spaces per level). A logged method
// writes its entry line naming class and function, raises the indentation, and lowers it again
// before it returns; LogScope does both.
//
// Threads: a line is written whole under the log's CriticalSection, so lines never interleave.
// The indentation is an atomic counter changed outside that lock; it never goes below zero.

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>

#include "framework/critical_section.h"

class LogFile {
public:
    // log_name: path of the file relative to the home folder; empty writes nothing.
    explicit LogFile(std::string log_name = {});
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Sets the file name relative to the home folder (each plug-in sets its own at start-up).
    // A different name closes the current file and looks the new one up at the next line.
    void set_name(const std::string& log_name);

    // Writes the message's text at the current indentation when level reaches the minimum (1)
    // and the file exists; otherwise does nothing. Nothing is reported on failure.
    void write(const std::ostringstream& message, int level = 1);
    void write(const std::string& message, int level = 1);

    void raise();
    void lower();  // never below zero
    int indent() const;

    // Full path of the file, empty while no home folder is known.
    std::string path();
    // True once the file has been opened.
    bool is_open();

private:
    void locate_and_open();  // under lock_

    std::string name_;
    std::string path_;
    std::FILE* file_ = nullptr;
    int minimum_level_ = 1;
    std::atomic<int> indent_{0};
    CriticalSection lock_;
};

// The log of this plug-in library: built on first use (safe when two threads ask at once) and
// freed at process exit. Its name is empty until the plug-in sets it.
LogFile& log_file();

// Writes an entry line to a log and raises its indentation; lowers it again when it goes out of
// scope, on every path.
class LogScope {
public:
    LogScope(LogFile& log, const std::string& entry_line);
    explicit LogScope(const std::string& entry_line) : LogScope(log_file(), entry_line) {}
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    LogFile& log_;
};

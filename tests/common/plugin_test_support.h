#pragma once
// What the end-to-end tests of every plug-in share that is not the test host itself: running
// a command line (qvhost) and a home folder holding a plug-in's log file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Runs `command` through the shell and returns its standard output; *status gets the exit
// status (-1 when it did not start or ended by a signal).
std::string run_command(const std::string& command, int* status);

// A fresh home folder with an empty log file quorvane/<file_name> in it, HOME pointing at it while
// the object lives (the previous value, or none, is put back after). A plug-in library finds its
// log when it is first loaded, so the tests load it inside the object's life.
class LogHome {
public:
    explicit LogHome(const std::string& file_name);
    ~LogHome();
    LogHome(const LogHome&) = delete;
    LogHome& operator=(const LogHome&) = delete;

    bool ready() const { return ready_; }  // the folder and the file were made
    std::string text() const;              // the log's content now

private:
    std::string path_;
    std::string saved_home_;
    bool had_home_ = false;
    bool ready_ = false;
};

// `qvhost describe bundle` exits 0, prints every one of `texts` and names every one of
// `parameters`, in that order, after its "parameters" key.
::testing::AssertionResult qvhost_describes(const std::string& qvhost, const std::string& bundle,
                                            const std::vector<std::string>& texts,
                                            const std::vector<std::string>& parameters);

// `qvhost render bundle --in pattern:96x64 --out <a temporary file> --depth 8 --threads 8
// --repeat 3 <arguments>` exits 0 and prints the render action's median time.
::testing::AssertionResult qvhost_renders(const std::string& qvhost, const std::string& bundle,
                                          const std::string& arguments);

// `qvhost render bundle --in <input> --out <a temporary OpenEXR file> <first>` and the same
// with <second> exit 0 both times and write the same bytes.
::testing::AssertionResult qvhost_renders_alike(const std::string& qvhost,
                                                const std::string& bundle,
                                                const std::string& first,
                                                const std::string& second,
                                                const std::string& input = "pattern:96x64");

// qvhost_renders_alike with `--depth 32 <arguments>` on 1 and on 8 threads.
::testing::AssertionResult qvhost_renders_alike_on_one_and_eight_threads(
    const std::string& qvhost, const std::string& bundle, const std::string& arguments);

#pragma once
// Runs a program to completion (or starts it in the background) and captures
// what it wrote, for tests that drive the real binaries.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tirnel::test {

struct ProcessResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;   // the signal that ended it, if any
    std::string out;  // stdout
    std::string err;  // stderr
};

struct ProcessOptions {
    std::string stdin_data;
    std::string cwd;                              // empty: inherit
    std::map<std::string, std::string> env = {};  // added to the inherited environment
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A process started in the background, its output captured to files.
class BackgroundProcess {
  public:
    BackgroundProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    int pid() const { return m_pid; }
    void kill(int signal);
    // Waits for the end and returns what it wrote.
    ProcessResult wait();
    // The stderr written so far.
    std::string err_so_far() const;

  private:
    int m_pid = -1;
    std::string m_out_path, m_err_path;
    bool m_done = false;
};

// The built stavemill binary.
std::string stavemill_path();

}  // namespace tirnel::test

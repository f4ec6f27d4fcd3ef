#pragma once
// A child process whose standard error the test reads line by line while it
// runs, so that it can be killed at a chosen progress line.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tirnel::test {

struct ChildEnd {
    int status = -1;                     // exit status, -1 when a signal ended it
    int signal = 0;                      // the signal that ended it, if any
    std::string out;                     // all of stdout
    std::vector<std::string> err_lines;  // every stderr line, also those read before
};

class Child {
  public:
    // Starts argv[0] (an exact path) with env added to the inherited
    // environment. Throws std::runtime_error when it cannot be started.
    explicit Child(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env = {});
    ~Child();  // kills and reaps a child that is still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pid() const { return m_pid; }
    // The next complete stderr line (without its line break), waiting at most
    // timeout; none at the end of the stream or when the time is up.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout);
    // True until the child has ended (reaps it when it has).
    bool running();
    void kill(int signal);
    // Waits for the end, collecting what remains of both streams.
    ChildEnd wait();

  private:
    // Reads what is available from both pipes, waiting at most timeout.
    void pump(std::chrono::milliseconds timeout);

    int m_pid = -1;
    int m_err = -1;
    int m_out = -1;
    bool m_reaped = false;
    int m_wstatus = 0;
    std::string m_err_buffer;
    std::string m_out_text;
    std::vector<std::string> m_lines;  // every complete line so far
    std::size_t m_handed = 0;          // lines given out by next_line
};

}  // namespace tirnel::test

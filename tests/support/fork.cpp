/*
 * Holds the forked children at a shared pipe until the parent closes its write end, then runs the
 * body in each and collects the exit statuses; when a fork fails, the children already made are
 * still released and reaped before the error is thrown.
 */
#include "support/fork.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tirnel::testing {

std::vector<int> run_in_children(std::size_t count, const std::function<int(std::size_t)>& body) {
    int gate[2];
    if (::pipe(gate) != 0) throw std::runtime_error("pipe failed");
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) break;
        if (pid == 0) {
            ::close(gate[1]);
            // Blocks until the parent closes its end: every child starts together.
            char byte;
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            // Stays 1 when body throws, so an exception counts as a failed child.
            int status = 1;
            try {
                status = body(i);
            } catch (...) {
            }
            ::_exit(status);
        }
        pids.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::vector<int> statuses;
    for (const pid_t pid : pids) {
        int wstatus = 0;
        while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        // Only the low eight bits of body's value survive the exit.
        statuses.push_back(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1);
    }
    if (pids.size() != count) throw std::runtime_error("fork failed");
    return statuses;
}

}  // namespace tirnel::testing

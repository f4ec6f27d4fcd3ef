/*
 * Starts a program with its stdout and stderr on pipes and collects what it writes. All reading
 * goes through one function, which polls both pipes, keeps stdout as one text and cuts stderr into
 * lines; callers take lines one at a time while the child runs, or drain both streams and get the
 * whole result at the end. A descriptor of -1 marks a closed stream, and m_reaped records that the
 * exit status has been collected, after which the pid is not used again.
 */
#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace tirnel::test {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        // An inherited variable that env also sets is dropped, so each name from env appears once:
        // with HOME in env, the inherited "HOME=..." entry is left out.
        if (!env.contains(entry.substr(0, entry.find('=')))) env_store.push_back(entry);
    }
    for (const auto& [name, value] : env) env_store.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken once env_store is full, since growing the vector would move the strings
    // they point into.
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_store(argv);
    std::vector<char*> args;
    for (auto& a : arg_store) args.push_back(a.data());
    args.push_back(nullptr);

    int err_pipe[2], out_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of this and later children; the dup2 actions below make
    // copies 1 and 2 without that flag.
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(err_pipe[0]);
        ::close(err_pipe[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    // The parent then closes its write ends; while it held them, the reads would never reach end
    // of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(err_pipe[1]);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(err_pipe[0]);
        ::close(out_pipe[0]);
        throw std::runtime_error("cannot start " + argv.at(0));
    }
    // Set only on success: the destructor does not run after a throw, so the error paths close the
    // pipes themselves.
    m_pid = pid;
    m_err = err_pipe[0];
    m_out = out_pipe[0];
}

Child::~Child() {
    if (!m_reaped && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, &m_wstatus, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_err >= 0) ::close(m_err);
    if (m_out >= 0) ::close(m_out);
}

void Child::pump(std::chrono::milliseconds timeout) {
    pollfd fds[2];
    nfds_t count = 0;
    if (m_err >= 0) fds[count++] = {m_err, POLLIN, 0};
    if (m_out >= 0) fds[count++] = {m_out, POLLIN, 0};
    if (count == 0) return;
    if (::poll(fds, count, static_cast<int>(timeout.count())) <= 0) return;
    for (nfds_t i = 0; i < count; ++i) {
        // A writer that closes without leaving data may raise POLLHUP alone, and that must still
        // lead to the read that sees the end.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buf[65536];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Worked out before the descriptor is reset to -1 below.
        const bool is_err = fds[i].fd == m_err;
        if (n <= 0) {
            ::close(fds[i].fd);
            (is_err ? m_err : m_out) = -1;
            if (is_err && !m_err_buffer.empty()) {
                m_lines.push_back(m_err_buffer);  // a last line without its break
                m_err_buffer.clear();
            }
            continue;
        }
        if (!is_err) {
            m_out_text.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        // Reads need not stop at line breaks: "ab\ncd" yields the line "ab" and leaves "cd" for
        // the next read to complete.
        m_err_buffer.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = m_err_buffer.find('\n')) != std::string::npos;) {
            m_lines.push_back(m_err_buffer.substr(0, nl));
            m_err_buffer.erase(0, nl + 1);
        }
    }
}

std::optional<std::string> Child::next_line(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    // Lines already collected are handed out first, even after the stream has closed or with a
    // timeout of zero.
    while (m_handed == m_lines.size()) {
        if (m_err < 0) return std::nullopt;
        // Recomputed each round, because pump also returns early for stdout or for part of a line.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pump(left);
    }
    return m_lines[m_handed++];
}

bool Child::running() {
    if (m_reaped) return false;
    // With WNOHANG the call returns 0 while the child runs. The pipes are not read here, so output
    // stays in them until next_line or wait.
    const pid_t r = ::waitpid(m_pid, &m_wstatus, WNOHANG);
    if (r == m_pid) m_reaped = true;
    return !m_reaped;
}

void Child::kill(int signal) {
    // Once reaped, the pid may belong to another process.
    if (!m_reaped) ::kill(m_pid, signal);
}

// Both streams are drained before waitpid: a child blocked on a full pipe would otherwise never
// exit.
ChildEnd Child::wait() {
    while (m_err >= 0 || m_out >= 0) pump(std::chrono::milliseconds(1000));
    if (!m_reaped) {
        while (::waitpid(m_pid, &m_wstatus, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
    }
    ChildEnd end;
    // Just one of the two applies; the other field keeps its default, -1 or 0.
    if (WIFEXITED(m_wstatus)) end.status = WEXITSTATUS(m_wstatus);
    if (WIFSIGNALED(m_wstatus)) end.signal = WTERMSIG(m_wstatus);
    end.out = m_out_text;
    end.err_lines = m_lines;
    return end;
}

}  // namespace tirnel::test

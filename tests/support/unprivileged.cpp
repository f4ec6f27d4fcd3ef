/*
 * Runs a function in a forked child that has given up root, and brings its text back through a
 * pipe. The child's exit code tells the parent what happened: 0 for a result, 3 for privileges not
 * dropped, 4 for an exception. The parent reads to the end of the pipe before it waits, since a
 * child with more text than the pipe holds would otherwise block forever.
 */
#include "support/unprivileged.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tirnel::test {

namespace {

struct Ids {
    uid_t uid;
    gid_t gid;
};

// Called before the fork, so a missing user throws in the caller. The group falls back to the
// user's own when there is no "nogroup".
Ids nobody_ids() {
    const passwd* user = getpwnam("nobody");
    if (user == nullptr) throw std::runtime_error("run_unprivileged: no user nobody");
    Ids ids{user->pw_uid, user->pw_gid};
    if (const group* g = getgrnam("nogroup")) ids.gid = g->gr_gid;
    return ids;
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop goes on from the bytes accepted.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string run_unprivileged(const std::function<std::string()>& work) {
    const Ids ids = nobody_ids();
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("run_unprivileged: pipe failed");
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("run_unprivileged: fork failed");
    }
    if (pid == 0) {
        close(fds[0]);
        // SIGALRM ends a child that hangs; the parent then sees no normal exit and reports "child
        // died".
        alarm(30);
        // Groups first: after setuid the child may no longer change them.
        if (setgroups(0, nullptr) != 0 || setgid(ids.gid) != 0 || setuid(ids.uid) != 0) _exit(3);
        // setuid also succeeds when the target id is 0, so the result is checked as well.
        if (geteuid() == 0) _exit(3);
        std::string text;
        try {
            text = work();
        } catch (...) {
            // An exception must not unwind into the child's copy of the test runner.
            _exit(4);
        }
        write_all(fds[1], text);
        close(fds[1]);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(0);
    }
    // While the parent holds the write end open, its reads would never reach end of file.
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) throw std::runtime_error("run_unprivileged: child died");
    switch (WEXITSTATUS(status)) {
        case 0:
            return text;
        case 3:
            throw std::runtime_error("run_unprivileged: could not drop privileges");
        case 4:
            throw std::runtime_error("run_unprivileged: the work threw");
        default:
            throw std::runtime_error("run_unprivileged: child failed");
    }
}

}  // namespace tirnel::test

// Runs one command and records its wall time and the I/O it caused.
//
//   bench_measure OUT COMMAND [ARGS...]
//
// OUT gets key=value lines: wall_s, status, and rchar, wchar, read_bytes and
// write_bytes from /proc/self/io. The kernel adds a child's I/O counters (and
// those of the children it waited for) to its parent when the parent waits
// for it, so the difference of our own counters before and after is the
// command's, whatever it started below itself. rchar counts every byte read
// through a read call (page cache, sockets and pipes included); read_bytes
// only what had to come from the storage device. The command's output goes
// to our own streams and its exit status becomes ours.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

std::map<std::string, unsigned long long> io_counters() {
    std::map<std::string, unsigned long long> out;
    std::ifstream in("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (in >> key >> value) {
        if (!key.empty() && key.back() == ':') key.pop_back();
        out[key] = value;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_measure OUT COMMAND [ARGS...]\n");
        return 2;
    }
    const auto before = io_counters();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("bench_measure: fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror("bench_measure: exec");
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("bench_measure: waitpid");
            return 2;
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto after = io_counters();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    std::ofstream out(argv[1], std::ios::trunc);
    out << "wall_s=" << std::to_string(wall) << "\nstatus=" << code << "\n";
    for (const char* key : {"rchar", "wchar", "read_bytes", "write_bytes"}) {
        const auto a = after.find(key);
        const auto b = before.find(key);
        const unsigned long long delta =
            a == after.end() ? 0 : a->second - (b == before.end() ? 0 : b->second);
        out << key << "=" << delta << "\n";
    }
    if (!out.flush()) {
        std::fprintf(stderr, "bench_measure: cannot write %s\n", argv[1]);
        return 2;
    }
    return code;
}

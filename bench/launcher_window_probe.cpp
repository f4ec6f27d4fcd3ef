// The launcher with a stopwatch: runs the launcher's own start-up and window,
// and when its page has finished loading prints the wall-clock time of that
// moment ("loaded_ns=") and, after a short settle, the resident memory of the
// launcher and its web processes together ("rss_kib=", and "pss_kib=" with
// shared pages counted once), then ends.

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "shell/launcher_run.hpp"

namespace {

// A "Name:   123 kB" line of a /proc file.
long long proc_kib(int pid, const char* file, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size()));
    }
    return 0;
}

// This process and every descendant (the web and network processes).
std::set<int> process_tree() {
    std::map<int, int> parent;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        int ppid;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    std::set<int> tree{static_cast<int>(getpid())};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parent) {
            if (tree.contains(ppid) && tree.insert(pid).second) grew = true;
        }
    }
    return tree;
}

}  // namespace

int main(int argc, char** argv) {
    bool seen = false;
    return tirnel::shell::run(argc, argv, [&seen] {
        if (seen) return;
        seen = true;
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::printf("loaded_ns=%lld\n",
                    static_cast<long long>(std::chrono::nanoseconds(now).count()));
        std::fflush(stdout);
        g_timeout_add(
            1500,
            [](gpointer) -> gboolean {
                long long rss = 0, pss = 0;
                for (const int pid : process_tree()) {
                    rss += proc_kib(pid, "status", "VmRSS:");
                    pss += proc_kib(pid, "smaps_rollup", "Pss:");
                }
                std::printf("rss_kib=%lld\npss_kib=%lld\n", rss, pss);
                std::fflush(stdout);
                std::_Exit(0);
            },
            nullptr);
    });
}

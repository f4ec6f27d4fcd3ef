// POSIX processes: posix_spawn without a shell, and xdg-open for the desktop.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/nul_text.hpp"
#include "platform/platform.hpp"
#include "platform/posix/os_error.hpp"

extern char** environ;

namespace tirnel::platform {

namespace {

// Windows forgets a started process; POSIX keeps it as a zombie until it is
// waited for, so a detached thread waits for each one.
void reap_later(pid_t pid) {
    try {
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread: the child stays a zombie until this process ends.
    }
}

// argv as posix_spawn wants it: pointers into strings that outlive the call.
std::vector<char*> argv_of(std::vector<std::string>& store) {
    std::vector<char*> argv;
    argv.reserve(store.size() + 1);
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The child starts with no blocked signals, whatever the calling thread blocks.
struct SpawnAttributes {
    posix_spawnattr_t attr;
    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

IoResult<void> spawn_process(const fs::path& program, const std::vector<std::string>& args,
                             const fs::path& working_dir) {
    if (auto refused = refuse_nul_paths(program, working_dir); !refused)
        return std::unexpected(refused.error());
    if (auto refused = refuse_nul_texts(args); !refused) return std::unexpected(refused.error());
    std::vector<std::string> store;
    store.reserve(args.size() + 1);
    store.push_back(program.string());
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(store);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    SpawnAttributes attributes;
    pid_t pid;
    // posix_spawn, not posix_spawnp: the program is the exact path given.
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes.attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(posix::os_error(rc));
    reap_later(pid);
    return {};
}

void init_process() {
    // POSIX raises no dialog for an empty drive.
}

IoResult<void> allow_execution(const fs::path& file) {
    if (auto refused = refuse_nul_paths(file); !refused) return std::unexpected(refused.error());
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return std::unexpected(posix::os_error(errno));
    const mode_t read_bits = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    const mode_t wanted = (st.st_mode | (read_bits >> 2)) & 07777;
    if ((st.st_mode & 07777) == wanted) return {};
    if (::chmod(file.c_str(), wanted) != 0) return std::unexpected(posix::os_error(errno));
    return {};
}

IoResult<void> open_with_desktop(const std::string& target) {
    std::vector<std::string> store{"xdg-open", target};
    if (auto refused = refuse_nul_texts(store); !refused) return std::unexpected(refused.error());
    std::vector<char*> argv = argv_of(store);
    SpawnAttributes attributes;
    pid_t pid;
    const int rc =
        ::posix_spawnp(&pid, "xdg-open", nullptr, &attributes.attr, argv.data(), environ);
    if (rc != 0) return std::unexpected(posix::os_error(rc));
    reap_later(pid);
    return {};
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace tirnel::platform

/*
 * Runs child programs with posix_spawn and hands back their exit state and output. Stdin, stdout
 * and stderr are bound to temporary files rather than pipes, so a child can write a lot without a
 * reader keeping up. run_process goes straight through: start, finish, then removal of the files.
 * BackgroundProcess splits the same path between its constructor and wait, and its destructor ends
 * a child that was not waited for.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tirnel::test {

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string temp_file(const char* tag) {
    std::string templ =
        (std::filesystem::temp_directory_path() / "tirnel-proc-XXXXXX").string() + tag;
    // mkstemps needs the suffix length to find the six X before it: the tag ".out" passes 4.
    int fd = ::mkstemps(templ.data(), static_cast<int>(std::strlen(tag)));
    if (fd < 0) throw std::runtime_error("mkstemps failed");
    ::close(fd);
    // The empty file stays behind on purpose: start opens these paths without O_CREAT, so they
    // must exist.
    return templ;
}

int start(const std::vector<std::string>& argv, const ProcessOptions& options,
          const std::string& in_path, const std::string& out_path, const std::string& err_path) {
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto name = entry.substr(0, entry.find('='));
        // An inherited entry is dropped when the options set the same name, so the child sees one
        // value: HOME=/root with an option HOME=/x leaves only HOME=/x.
        if (!options.env.contains(name)) env_store.push_back(entry);
    }
    for (const auto& [k, v] : options.env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken once env_store is complete, since a growing vector moves its strings and
    // would leave them dangling.
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    std::vector<std::string> arg_store(argv);
    for (auto& a : arg_store) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_TRUNC, 0);
    // File actions run in the order they were added, so the directory changes after the
    // redirections but before the program is executed.
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("posix_spawn failed for " + argv[0]);
    return pid;
}

ProcessResult finish(int pid, const std::string& out_path, const std::string& err_path) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    ProcessResult r;
    // A normal exit leaves signal at 0; a death by SIGKILL leaves status at -1 and sets signal to
    // 9.
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    const std::string in = temp_file(".in"), out = temp_file(".out"), err = temp_file(".err");
    {
        // The inner scope closes the stream, which flushes the input to disk before the child
        // opens it.
        std::ofstream f(in, std::ios::binary);
        f << options.stdin_data;
    }
    const int pid = start(argv, options, in, out, err);
    auto r = finish(pid, out, err);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const ProcessOptions& options) {
    const std::string in = temp_file(".in");
    m_out_path = temp_file(".out");
    m_err_path = temp_file(".err");
    m_pid = start(argv, options, in, m_out_path, m_err_path);
    std::filesystem::remove(in);
}

BackgroundProcess::~BackgroundProcess() {
    // After wait the pid has been reaped and may belong to another process, so it must not be
    // signalled here.
    if (!m_done) {
        ::kill(m_pid, SIGKILL);
        int ws;
        ::waitpid(m_pid, &ws, 0);
    }
    // The error_code overloads keep a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove(m_out_path, ec);
    std::filesystem::remove(m_err_path, ec);
}

void BackgroundProcess::kill(int signal) {
    ::kill(m_pid, signal);
}

ProcessResult BackgroundProcess::wait() {
    m_done = true;
    return finish(m_pid, m_out_path, m_err_path);
}

// Reads the file from its start on each call, so the result is the whole stderr up to now, not
// just the new part.
std::string BackgroundProcess::err_so_far() const {
    return slurp(m_err_path);
}

std::string stavemill_path() {
    return std::string(TIRNEL_BINARY_DIR) + "/stavemill";
}

}  // namespace tirnel::test

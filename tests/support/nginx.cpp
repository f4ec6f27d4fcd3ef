/*
 * Starts a private nginx for a test: makes a temporary folder, writes a configuration with two
 * probed ports, spawns the process and polls until both ports accept. An early exit or a
 * ten-second timeout leads to another attempt with new ports, five in all. The certificate is made
 * on first use and shared by later servers in the same process. Destruction stops the child and
 * reaps it before removing the folder.
 */
#include "support/nginx.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "patcher/http.hpp"
#include "support/http_server.hpp"

extern char** environ;

namespace tirnel::test {
namespace fs = std::filesystem;

namespace {

// A port that is free now; nginx binds it a moment later, so start-up retries
// on the rare collision.
std::uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // sin_port is still 0 from the zero initialisation, so bind chooses a port and getsockname
    // reads it back.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("nginx fixture: no free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

bool accepts(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

fs::path make_temp_dir(const char* stem) {
    // mkdtemp replaces the six X characters in place, so afterwards pattern holds the path of the
    // folder it made.
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("nginx fixture: mkdtemp failed");
    return pattern;
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// argv must hold at least the program name, which is looked up on PATH. A child ended by a signal
// also gives -1.
int run_program(const std::vector<std::string>& argv, bool quiet) {
    std::vector<char*> args;
    // The pointers borrow argv's strings, which have to outlive the spawn; the cast is there
    // because posix_spawnp takes non-const pointers.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path NginxServer::certificate() {
    // Removed when the process ends.
    struct CertDir {
        fs::path path;
        ~CertDir() {
            std::error_code ec;
            if (!path.empty()) fs::remove_all(path, ec);
        }
    };
    static std::once_flag once;
    static CertDir dir_holder;
    static fs::path cert;
    // Concurrent callers wait for the first to finish. If it throws, the flag stays unset and a
    // later call tries again.
    std::call_once(once, [] {
        fs::path dir = make_temp_dir("tirnel-test-cert");
        // Stored before openssl runs, so the folder is cleaned up at exit even when that fails.
        dir_holder.path = dir;
        int rc = run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                              "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                              (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()});
        if (rc != 0) throw std::runtime_error("nginx fixture: openssl req failed");
        cert = dir / "cert.pem";
    });
    return cert;
}

// root is made absolute because nginx would resolve a relative one against its prefix, the
// temporary folder given with -p.
NginxServer::NginxServer(fs::path root, std::string passed_prefix, std::string upstream)
    : m_root(fs::absolute(root)) {
    bypass_proxies_for_loopback();
    fs::path cert = certificate();
    patcher::set_extra_ca_bundle(cert);
    m_dir = make_temp_dir("tirnel-nginx");
    // nginx creates the last level of its temporary paths but not their parent, and it does not
    // create the log folder.
    for (const char* sub : {"logs", "tmp"}) fs::create_directories(m_dir / sub);

    std::string last_error;
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_http_port = free_port();
        m_https_port = free_port();
        std::ofstream conf(m_dir / "nginx.conf", std::ios::trunc);
        // With daemon and master process off, nginx stays the very process that was spawned, so
        // its pid serves for waitpid and kill. Every path it writes to lies in the temporary
        // folder, so it needs no access to system folders.
        conf << "daemon off;\n"
                "master_process off;\n"
                "worker_processes 1;\n"
                "pid "
             << (m_dir / "nginx.pid").string() << ";\n"
             << "error_log " << (m_dir / "logs/error.log").string() << " warn;\n"
             << "events { worker_connections 256; }\n"
                "http {\n"
                "  access_log off;\n"
                "  default_type application/octet-stream;\n"
                "  sendfile on;\n"
                "  tcp_nopush on;\n"
                "  keepalive_requests 100000;\n"
                "  keepalive_timeout 120s;\n"
                "  client_body_temp_path "
             << (m_dir / "tmp/body").string() << ";\n"
             << "  proxy_temp_path " << (m_dir / "tmp/proxy").string() << ";\n"
             << "  fastcgi_temp_path " << (m_dir / "tmp/fastcgi").string() << ";\n"
             << "  uwsgi_temp_path " << (m_dir / "tmp/uwsgi").string() << ";\n"
             << "  scgi_temp_path " << (m_dir / "tmp/scgi").string() << ";\n"
             << "  server {\n"
                "    listen 127.0.0.1:"
             << m_http_port << ";\n"
             << "    listen 127.0.0.1:" << m_https_port << " ssl;\n"
             << "    ssl_certificate " << cert.string() << ";\n"
             << "    ssl_certificate_key " << (cert.parent_path() / "key.pem").string() << ";\n"
             << "    root " << m_root.string() << ";\n";
        if (!passed_prefix.empty()) {
            // If upstream has no path, nginx forwards the request path unchanged; if it has one,
            // that path takes the place of the matched prefix.
            conf << "    location " << passed_prefix << " {\n"
                 << "      proxy_pass " << upstream << ";\n"
                 << "      proxy_http_version 1.1;\n"
                 << "    }\n";
        }
        conf << "  }\n"
                "}\n";
        // Flushes the configuration to disk before nginx reads it.
        conf.close();

        // -e sends errors from before the configuration is parsed to the same log that is read
        // below.
        std::vector<std::string> argv = {"nginx",
                                         "-p",
                                         m_dir.string(),
                                         "-e",
                                         (m_dir / "logs/error.log").string(),
                                         "-c",
                                         (m_dir / "nginx.conf").string()};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = -1;
        // /usr/sbin is often missing from an ordinary user's PATH, so the usual location is tried
        // first.
        const char* path = access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
        if (posix_spawnp(&pid, path, nullptr, nullptr, args.data(), environ) != 0) {
            throw std::runtime_error("nginx fixture: cannot start nginx (run scripts/setup)");
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool exited = false;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // Notices a start that failed, such as a port taken in the meantime, without waiting
            // for the deadline.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            if (accepts(m_http_port) && accepts(m_https_port)) {
                m_pid = pid;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // An exited child was already reaped above, and its pid may belong to another process by
        // now, so only a child that is still running is killed.
        if (!exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        last_error = read_text(m_dir / "logs/error.log");
    }
    // The destructor does not run when a constructor throws, so the folder is removed here, after
    // its log has been read.
    fs::remove_all(m_dir);
    throw std::runtime_error("nginx fixture: nginx did not start: " + last_error);
}

NginxServer::~NginxServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // 0 means the child is still running. After five seconds SIGKILL takes over, so a hanging
        // nginx cannot block the test run.
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

std::string NginxServer::http_url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_http_port) + std::string(path);
}

std::string NginxServer::https_url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(m_https_port) + std::string(path);
}

}  // namespace tirnel::test

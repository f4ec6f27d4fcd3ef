#pragma once
// Debian's nginx as a test patch server: a foreground process with a generated
// configuration in a temporary folder, serving a folder over HTTP and HTTPS on
// 127.0.0.1 at free ports. The HTTPS certificate is self-signed, made once per
// process with openssl; constructing a server makes the HTTP client trust it.
// The destructor stops nginx and removes its folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tirnel::test {

class NginxServer {
  public:
    // Throws std::runtime_error when nginx cannot be started. Requests under
    // passed_prefix, when given, go on to the server at upstream (an http URL),
    // so that a scripted test server can be reached over HTTPS.
    explicit NginxServer(std::filesystem::path root, std::string passed_prefix = "",
                         std::string upstream = "");
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::string http_url(std::string_view path = "") const;
    std::string https_url(std::string_view path = "") const;
    // The self-signed certificate (PEM), for other clients such as curl.
    static std::filesystem::path certificate();

  private:
    std::filesystem::path m_root;
    std::filesystem::path m_dir;
    std::uint16_t m_http_port = 0;
    std::uint16_t m_https_port = 0;
    int m_pid = -1;
};

// Runs a program with arguments (no shell), waiting for it; its exit status,
// or -1 when it could not be started. Output goes to the test's own streams
// unless quiet.
int run_program(const std::vector<std::string>& argv, bool quiet = true);

}  // namespace tirnel::test

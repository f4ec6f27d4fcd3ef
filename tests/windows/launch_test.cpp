// The game launch on Windows from an install folder and of an executable whose
// names are outside ASCII: the release manifest from a loopback server, the
// platform suite's child program as the game.

#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "launcher/launch.hpp"
#include "patcher/hashing.hpp"
#include "patcher/local.hpp"
#include "patcher/manifest.hpp"
#include "platform/platform.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::launcher {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::ScratchDir;

// Answers every request on 127.0.0.1 with one JSON body, until destroyed.
class OneBodyServer {
  public:
    // The socket is bound, listening and its port read back before the constructor returns, so
    // url() can be used at once: a client that connects before the thread reaches accept waits in
    // the listen queue.
    explicit OneBodyServer(std::string body) : m_body(std::move(body)) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        // The port stays zero from the initialiser, which lets the system pick a free one;
        // getsockname then writes the chosen port into the same struct.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(m_listen, 4) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no loopback server: " << WSAGetLastError();
        }
        m_port = ntohs(address.sin_port);
        // Started last, because serve() reads m_listen and m_body without a lock and nothing
        // changes m_body afterwards.
        m_thread = std::thread([this] { serve(); });
    }
    ~OneBodyServer() {
        closesocket(m_listen);  // ends the accept below
        // A std::thread destroyed while still joinable ends the process, and serve() uses members
        // that must outlive it.
        m_thread.join();
        WSACleanup();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  private:
    void serve() {
        for (;;) {
            const SOCKET client = accept(m_listen, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            std::string head;
            char buf[4096];
            // A request head can arrive in several pieces, and the blank line that ends it can
            // straddle two of them, so the search runs over all the text gathered so far.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int n = recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
            send(client, reply.data(), static_cast<int>(reply.size()), 0);
            shutdown(client, SD_SEND);
            closesocket(client);
        }
    }

    std::string m_body;
    SOCKET m_listen = INVALID_SOCKET;
    unsigned short m_port = 0;
    std::thread m_thread;
};

// Looks beside the running test executable, so the result does not depend on the working folder.
fs::path stand_in_game() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return fs::path(std::wstring(buf, n)).parent_path() / "win32_test_child.exe";
}

// The release entry of an installed file, cut into chunks of at most 4 MiB.
patcher::FileEntry entry_of(const fs::path& install, const std::string& path) {
    const std::string bytes = read_text(install / platform::utf8_path(path));
    patcher::FileEntry entry{.path = path, .sha256 = patcher::sha256_hex(bytes)};
    entry.size = bytes.size();
    // substr clips the last piece: 9 MiB gives chunks of 4, 4 and 1 MiB, and an empty file gives
    // none.
    for (std::size_t at = 0; at < bytes.size(); at += std::size_t{4} << 20) {
        const std::string chunk = bytes.substr(at, std::size_t{4} << 20);
        entry.chunks.push_back({patcher::sha256_hex(chunk), chunk.size()});
    }
    return entry;
}

TEST(WindowsLaunch, StartsTheGameInAnInstallFolderOutsideAscii) {
    ScratchDir dir;
    // The literal is split after \x9C because a hex escape takes every hex digit that follows, and
    // the b and e of "ber" are hex digits.
    const std::string install_text = platform::path_utf8(dir.path()) +
                                     "\\Spiele\\\xC3\x9C"
                                     "ber";
    const fs::path install = platform::utf8_path(install_text);
    // The executable's own name is the release's text too.
    const std::string game = "Spiel/K\xC3\xA9strun.exe";
    fs::create_directories(install / platform::utf8_path("Spiel"));
    fs::copy_file(stand_in_game(), install / platform::utf8_path(game));
    const std::string record = install_text +
                               "\\Spiel\\r\xC3\xA9"
                               "cord.txt";

    patcher::Manifest manifest;
    manifest.version = "1.0.0";
    manifest.created_at = "1";
    manifest.executable = game;
    // The child sees "args" as its mode, the record path as its output file and the last text as
    // the one argument to write back.
    manifest.executable_args = {"args", record,
                                "\xC3\xBC"
                                "ber"};
    // Hashed from the copy in the install folder, so size and hashes agree with what is on disk.
    manifest.files = {entry_of(install, game)};
    manifest.total_size = manifest.files[0].size;
    manifest.file_count = 1;
    OneBodyServer server(patcher::write_manifest(manifest, patcher::JsonStyle::Pretty));

    const patcher::LauncherConfig config{
        .patch_url = server.url(), .install_dir = install, .data_dir = dir / "data"};
    // The installed state names the same version and files as the served manifest.
    const auto local = patcher::serialize_local_manifest(
        {.version = "1.0.0", .install_dir = install, .files = manifest.files});
    ASSERT_TRUE(local);
    fs::create_directories(patcher::state_dir(install));
    test::write_text(patcher::local_manifest_path(config), *local);

    const auto launched = launch_game_steps(config);
    ASSERT_TRUE(launched) << launched.error().display();
    // The game records its working folder and arguments as UTF-8 text.
    const fs::path recorded = platform::utf8_path(record);
    // The child runs as its own process and may write its record after the launch has returned, so
    // this polls for up to 200 × 50 ms, or 10 seconds.
    for (int i = 0; i < 200 && !fs::exists(recorded); ++i) Sleep(50);
    // The first line proves that the game's working folder is the install root, not the Spiel
    // folder that holds the executable; the second proves that the argument arrived intact.
    EXPECT_EQ(read_text(recorded), install_text +
                                       "\n\xC3\xBC"
                                       "ber\n");
}

}  // namespace
}  // namespace tirnel::launcher

// Installing a launcher update: its download, its signature check and the
// start of its installer.

#include <cstdlib>
#include <fstream>

#include "platform/platform.hpp"
#include "shell/update.hpp"
#include "shell/url.hpp"

namespace tirnel::shell {

namespace fs = std::filesystem;

std::vector<std::string> passive_installer_args() {
    // Passive: progress only, no questions; then start the new launcher.
    return {"/P", "/R"};
}

namespace {

// The URL's last path segment, reduced to characters that are safe in a file
// name on every platform; a fixed name when nothing is left.
std::string installer_name(std::string_view url) {
    std::string segment;
    if (const auto parsed = parse_url(url)) {
        const auto slash = parsed->path.rfind('/');
        segment = parsed->path.substr(slash == std::string::npos ? 0 : slash + 1);
    }
    std::string name;
    for (const char c : segment) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        // Works byte by byte: "my%20setup.exe" becomes "my_20setup.exe", and a character of
        // several UTF-8 bytes becomes as many underscores.
        name += safe ? c : '_';
    }
    // The prefix keeps "." and ".." from naming a folder and avoids hidden files; ".exe" becomes
    // "launcher-setup.exe". The name is also empty when the URL cannot be parsed.
    if (name.empty() || name.front() == '.') name = "launcher-setup" + name;
    return name;
}

std::expected<fs::path, std::string> fresh_folder() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return std::unexpected("no temporary folder: " + ec.message());
#ifdef _WIN32
    for (int i = 0; i < 100; ++i) {
        fs::path dir = base / platform::utf8_path("tirnel-update-" + std::to_string(std::rand()));
        // create_directory gives false for a folder that already exists, so a name in use leads to
        // another try, up to 100 in all.
        if (fs::create_directory(dir, ec)) return dir;
    }
    return std::unexpected("cannot create a temporary folder");
#else
    std::string pattern = (base / "tirnel-update-XXXXXX").string();
    // mkdtemp creates the folder and writes the chosen name over the six X characters, so pattern
    // must be writable and holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected("cannot create a temporary folder");
    return fs::path(pattern);
#endif
}

}  // namespace

// Expects bytes that verify_installer has already accepted, as no signature is looked at here.
// Each step needs the one before it: folder, complete file, permission to run, start.
std::expected<std::string, std::string> start_installer(std::span<const std::byte> installer,
                                                        std::string_view url) {
    auto dir = fresh_folder();
    if (!dir) return std::unexpected(std::move(dir).error());
    const fs::path file = *dir / platform::utf8_path(installer_name(url));
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(installer.data()),
                  static_cast<std::streamsize>(installer.size()));
        // Closing first brings out errors in flushing buffered bytes, so the one test below covers
        // opening, writing and closing. It also releases the file, since a file still open for
        // writing may not be startable.
        out.close();
        if (!out)
            return std::unexpected("cannot write the installer to " + platform::path_utf8(file));
    }
    // On POSIX systems a file made by ofstream has no execute permission, so the start would fail
    // without this step.
    if (auto runnable = platform::allow_execution(file); !runnable)
        return std::unexpected("cannot start the installer: " + runnable.error().display());
    auto started = platform::spawn_process(file, passive_installer_args(), *dir);
    if (!started)
        return std::unexpected("cannot start the installer: " + started.error().display());
    // Nobody waits for the new process, so the file and its folder must stay in place after the
    // return.
    return platform::path_utf8(file);
}

std::expected<void, std::string> install_update(const UpdateDescriptor& update,
                                                std::string_view pubkey_b64,
                                                std::chrono::milliseconds timeout,
                                                const DownloadEvents& events,
                                                const InstallerStart& start) {
    auto bytes = https_download(update.url, timeout, k_max_installer_bytes, events);
    if (!bytes) return std::unexpected("download failed: " + bytes.error());
    const auto data = std::as_bytes(std::span(*bytes));
    if (auto ok = verify_installer(data, update.signature, pubkey_b64); !ok)
        return std::unexpected(ok.error());
    if (start.before) start.before();
    auto started = start_installer(data, update.url);
    if (start.after) start.after(started.has_value());
    if (!started) return std::unexpected(std::move(started).error());
    return {};
}

}  // namespace tirnel::shell

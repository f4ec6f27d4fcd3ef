/*
 * Turns the tool's argument list into one line of JSON or a ToolError. run_command passes the
 * arguments to dispatch, which picks a command by their number and first word; the command
 * converts its strings to paths, hands the work to the patcher or minisign code and wraps an error
 * from there as a ToolError. The small results are built here with sorted_object, while sync and
 * verify return the summary as the patcher serializes it. Progress leaves by another way, through
 * the warning writer, and so stays out of the result.
 */
#include "bin/stavemill/commands.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "patcher/json_writer.hpp"
#include "patcher/locked_sync.hpp"
#include "patcher/manifest.hpp"
#include "patcher/pack.hpp"
#include "patcher/validate.hpp"
#include "patcher/warning.hpp"
#include "platform/platform.hpp"

namespace tirnel::stavemill {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_usage =
    "usage: stavemill pack SOURCE CLOUD VERSION | sync URL INSTALL VERSION | verify URL INSTALL "
    "VERSION | "
    "verify-launcher INSTALLER SIG CONFIG | validate (JSON on stdin)";

// The tool's own objects are sorted maps: keys in ascending byte order.
std::string sorted_object(const std::map<std::string, std::string>& raw_members) {
    patcher::JsonWriter writer;
    writer.begin_object();
    // Values go in raw, so callers must pass finished JSON: a number as its digits, a string
    // already quoted by json_text. An unquoted text would break the object.
    for (const auto& [key, raw] : raw_members) {
        writer.key(key);
        writer.raw(raw);
    }
    writer.end_object();
    return writer.take();
}

std::string json_text(std::string_view text) {
    std::string out;
    patcher::append_json_string(out, text);
    return out;
}

// The shared success answer of validate and verify-launcher, built at the first use and then kept.
const std::string& valid_true() {
    static const std::string text = sorted_object({{"valid", "true"}});
    return text;
}

// The engine's progress records as "{phase} {files_done}/{files_total}";
// every finished chunk is reported as "downloading", and none reach the console.
void print_progress(patcher::SyncProgress progress) {
    if (progress.phase == "downloading") return;
    // Through the engine's notice writer: main makes a failed write stop the tool with 101.
    patcher::write_warning(
        fmt::format("{} {}/{}", progress.phase, progress.files_done, progress.files_total));
}

// Removes all slashes at the end, not just one: "a/b//" becomes "a/b", and a text of slashes alone
// becomes empty.
std::string trim_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The number of arguments is checked before the name. A single word can only be "validate" and the
// other commands need exactly three values, so a misspelt name gives "unknown command" only when
// four arguments are present; otherwise the usage text is the error.
ToolResult<std::string> dispatch(const std::vector<std::string>& args) {
    if (args.size() == 1) {
        if (args[0] == "validate") return run_validate();
        return std::unexpected(Message{std::string(k_usage)});
    }
    if (args.size() != 4) return std::unexpected(Message{std::string(k_usage)});
    const std::string& command = args[0];
    if (command == "pack") return run_pack(args[1], args[2], args[3]);
    // sync and verify share one path and differ only in the last flag.
    if (command == "sync") return run_sync(args[1], args[2], args[3], false);
    if (command == "verify") return run_sync(args[1], args[2], args[3], true);
    if (command == "verify-launcher") return run_verify_launcher(args[1], args[2], args[3]);
    return std::unexpected(Message{"unknown command"});
}

}  // namespace

ToolResult<std::string> run_command(const std::vector<std::string>& args) {
    // Errors are values here; should a library call throw all the same, the
    // tool still ends with its "Error:" line rather than an abort.
    try {
        return dispatch(args);
    } catch (const std::exception& e) {
        return std::unexpected(patcher::other_error(e.what()));
    }
}

ToolResult<std::string> run_pack(const std::string& source, const std::string& cloud,
                                 const std::string& version) {
    auto manifest =
        patcher::pack_release(platform::utf8_path(source), platform::utf8_path(cloud), version);
    if (!manifest) return std::unexpected(std::move(manifest).error());
    // The figures come from the manifest that packing returned; 2 files of 300 bytes in total give
    // "bytes" 300 and "files" 2 as numbers, with the version as a string.
    return sorted_object({{"bytes", std::to_string(manifest->total_size)},
                          {"files", std::to_string(manifest->file_count)},
                          {"version", json_text(manifest->version)}});
}

// Reads all of stdin before parsing, then checks in two stages: the text must decode as a
// manifest, and the manifest must pass the v2 rules. The first failure is the one returned.
ToolResult<std::string> run_validate() {
    std::string input;
    char buf[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, stdin);
        input.append(buf, n);
        // A short read means either the end or an error, and ferror tells them apart. Input of
        // exactly 65,536 bytes fills the buffer, so a further read of 0 bytes ends the loop.
        if (n < sizeof buf) {
            if (std::ferror(stdin)) {
                // errno is taken right after the failed read, before another call can change it.
                const auto io = platform::IoError::from_errno(errno);
                // A read error has no place in the text, so it is reported as a JSON error at
                // position 0, 0.
                return std::unexpected(patcher::JsonError{io.display(), 0, 0});
            }
            break;
        }
    }
    auto manifest = patcher::parse_manifest(input);
    if (!manifest) return std::unexpected(std::move(manifest).error());
    if (auto valid = patcher::validate_v2_manifest(*manifest); !valid)
        return std::unexpected(std::move(valid).error());
    return valid_true();
}

// Serves both sync and verify. The install path is made absolute first, because the configuration
// takes it and the state directory derived from it.
ToolResult<std::string> run_sync(const std::string& url, const std::string& install,
                                 const std::string& version, bool verify) {
    // An empty path is refused here with its own message and never reaches absolute_path.
    if (install.empty()) {
        return std::unexpected(platform::IoError::custom(platform::IoErrorKind::InvalidInput,
                                                         "cannot make an empty path absolute"));
    }
    auto install_dir = platform::absolute_path(platform::utf8_path(install));
    if (!install_dir) return std::unexpected(std::move(install_dir).error());

    patcher::LauncherConfig config{.patch_url = trim_trailing_slashes(url),
                                   .install_dir = *install_dir,
                                   .data_dir = patcher::state_dir(*install_dir)};
    // Nothing ever sets it: a console interrupt ends the process by default.
    std::atomic<bool> cancel{false};
    auto summary =
        patcher::run_locked_sync(config, version, cancel, verify, nullptr, print_progress);
    if (!summary) return std::unexpected(std::move(summary).error());
    return patcher::serialize_sync_summary(*summary);
}

ToolResult<std::string> run_verify_launcher(const std::string& installer, const std::string& sig,
                                            const std::string& config) {
    auto checked = minisign::verify_launcher(platform::utf8_path(installer),
                                             platform::utf8_path(sig), platform::utf8_path(config));
    // Only success or failure matters here; a good check gives the same fixed answer as validate.
    if (!checked) return std::unexpected(std::move(checked).error());
    return valid_true();
}

}  // namespace tirnel::stavemill

#pragma once
// The Windows stavemill, run under wine, beside the Linux one.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::test {

// The wine prefix of scripts/wine-run.
inline std::filesystem::path wine_prefix() {
    if (const char* p = std::getenv("TIRNEL_WINEPREFIX"); p != nullptr && *p != '\0') return p;
    const char* cache = std::getenv("TIRNEL_WIN_CACHE");
    return std::filesystem::path(cache != nullptr && *cache != '\0' ? cache
                                                                    : "/var/cache/tirnel-win") /
           "wineprefix";
}

// A Linux path as the Windows program names it: below the prefix's drive_c
// on C:, anywhere else on Z:, wine's drive for "/".
inline std::string windows_path(const std::filesystem::path& path) {
    const auto full = std::filesystem::absolute(path).lexically_normal();
    const auto in_c = full.lexically_relative(wine_prefix() / "drive_c");
    std::string text = !in_c.empty() && !in_c.string().starts_with("..") ? "C:/" + in_c.string()
                                                                         : "Z:" + full.string();
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
}

// A fresh folder on the prefix's drive C:, removed with its content. wine
// reports the root of every other drive (a link in its dosdevices folder) as a
// reparse point, which the path join then refuses, as it must on Windows.
inline std::filesystem::path wine_scratch_base() {
    const auto base = wine_prefix() / "drive_c" / "tirnel-tests";
    std::filesystem::create_directories(base);
    return base;
}

inline ProcessResult windows_stavemill(std::vector<std::string> args, ProcessOptions options = {}) {
    args.insert(args.begin(), {TIRNEL_WINE_RUN, TIRNEL_WINDOWS_STAVEMILL});
    options.env.emplace("TIRNEL_TEST_TIME_SCALE", "0.01");
    return run_process(args, options);
}

inline ProcessResult linux_stavemill(std::vector<std::string> args, ProcessOptions options = {}) {
    args.insert(args.begin(), stavemill_path());
    options.env.emplace("TIRNEL_TEST_TIME_SCALE", "0.01");
    return run_process(args, options);
}

}  // namespace tirnel::test

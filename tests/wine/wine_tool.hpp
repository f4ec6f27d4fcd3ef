#pragma once
// The Windows stavemill, run under wine, beside the Linux one.

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace tirnel::test {

// A Linux path as the Windows program names it: wine's drive Z: is "/".
inline std::string windows_path(const std::filesystem::path& path) {
    std::string text = "Z:" + std::filesystem::absolute(path).lexically_normal().string();
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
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

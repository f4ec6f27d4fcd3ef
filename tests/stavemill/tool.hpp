#pragma once
// Helpers for the suites that drive the built stavemill binary.

#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"

namespace tirnel::test {

inline ProcessResult stavemill(std::vector<std::string> args, ProcessOptions options = {}) {
    args.insert(args.begin(), stavemill_path());
    return run_process(args, options);
}

// Runs stavemill with one of its streams ("1" or "2") sent to /dev/full, where
// every write fails. The arguments reach it unchanged as the shell's "$@".
inline ProcessResult stavemill_with_full_stream(const char* stream, std::vector<std::string> args,
                                                ProcessOptions options = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     std::string("exec \"$0\" \"$@\" ") + stream + ">/dev/full",
                                     stavemill_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, options);
}

// Standard base64 with padding.
inline std::string base64(std::string_view bytes) {
    static constexpr char k_alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += k_alphabet[(v >> 18) & 63];
        out += k_alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? k_alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? k_alphabet[v & 63] : '=';
    }
    return out;
}

}  // namespace tirnel::test

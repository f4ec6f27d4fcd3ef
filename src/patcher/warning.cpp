/*
 * Copies the text so that line and line break go out in one write, flushes stderr, and calls the
 * handler held in a process-wide atomic if either step falls short.
 */
#include "patcher/warning.hpp"

#include <atomic>
#include <cstdio>
#include <string>

namespace tirnel::patcher {

namespace {
std::atomic<WarningFailureHandler> g_on_failure{nullptr};
}

void write_warning(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    // One fwrite holds the stream's lock for the whole line.
    const bool written = std::fwrite(text.data(), 1, text.size(), stderr) == text.size() && std::fflush(stderr) == 0;
    if (!written) {
        // Loaded once, so the pointer tested is the pointer called even if another thread swaps
        // the handler meanwhile.
        if (auto handler = g_on_failure.load()) handler();
    }
}

void set_warning_failure_handler(WarningFailureHandler handler) { g_on_failure.store(handler); }

}  // namespace tirnel::patcher

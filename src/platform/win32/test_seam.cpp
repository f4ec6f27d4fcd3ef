#include "platform/win32/test_seam.hpp"

#include <windows.h>

#include <mutex>

namespace tirnel::platform::win32 {

#ifdef TIRNEL_TEST_HOOKS

namespace {

std::mutex g_mutex;
std::vector<std::filesystem::path> g_marked;

}  // namespace

void set_reparse_points_for_tests(std::vector<std::filesystem::path> paths) {
    std::lock_guard lock(g_mutex);
    g_marked = std::move(paths);
}

bool marked_as_reparse_point(const std::filesystem::path& path) {
    std::lock_guard lock(g_mutex);
    // Both separators name the same entry.
    std::wstring text = path.native();
    for (wchar_t& c : text) c = c == L'/' ? L'\\' : c;
    for (const auto& marked : g_marked) {
        if (CompareStringOrdinal(marked.c_str(), -1, text.c_str(), -1, TRUE) == CSTR_EQUAL) {
            return true;
        }
    }
    return false;
}

#else

bool marked_as_reparse_point(const std::filesystem::path&) {
    return false;
}

#endif

}  // namespace tirnel::platform::win32

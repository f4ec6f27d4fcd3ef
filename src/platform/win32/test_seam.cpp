/*
 * Keeps one process-wide list of marks, which the setter replaces whole and the lookup searches
 * under the same mutex. Without TIRNEL_TEST_HOOKS there is no list, and the lookup finds nothing.
 */
#include "platform/win32/test_seam.hpp"

#include <windows.h>

#include <mutex>

namespace tirnel::platform::win32 {

#ifdef TIRNEL_TEST_HOOKS

namespace {

std::mutex g_mutex;
std::vector<ReparseMark> g_marked;

}  // namespace

void set_reparse_points_for_tests(std::vector<ReparseMark> marks) {
    std::lock_guard lock(g_mutex);
    g_marked = std::move(marks);
}

std::optional<std::uint32_t> marked_reparse_tag(const std::filesystem::path& path) {
    std::lock_guard lock(g_mutex);
    // Both separators name the same entry.
    std::wstring text = path.native();
    for (wchar_t& c : text) c = c == L'/' ? L'\\' : c;
    for (const auto& marked : g_marked) {
        // TRUE ignores case, without locale rules; if a path is marked twice, the first mark's tag
        // is returned.
        if (CompareStringOrdinal(marked.path.c_str(), -1, text.c_str(), -1, TRUE) == CSTR_EQUAL) {
            return marked.tag;
        }
    }
    return std::nullopt;
}

#else

std::optional<std::uint32_t> marked_reparse_tag(const std::filesystem::path&) {
    return std::nullopt;
}

#endif

}  // namespace tirnel::platform::win32

#pragma once
// Test builds only: wine cannot make links, so the tests mark paths that the
// attribute lookup then reports as reparse points, as Windows would for a
// symbolic link, junction or mount point at that place.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tirnel::platform::win32 {

// A marked path and the reparse tag it reports; a symbolic link unless told.
struct ReparseMark {
    ReparseMark(std::filesystem::path path, std::uint32_t tag = 0xA000000C)
        : path(std::move(path)), tag(tag) {}
    std::filesystem::path path;
    std::uint32_t tag;
};

#ifdef TIRNEL_TEST_HOOKS
// Replaces the set of marked paths (compared case-insensitively, as given).
void set_reparse_points_for_tests(std::vector<ReparseMark> marks);
#endif
// The tag a test marked this path with; always none outside test builds.
std::optional<std::uint32_t> marked_reparse_tag(const std::filesystem::path& path);

}  // namespace tirnel::platform::win32

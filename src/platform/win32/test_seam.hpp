#pragma once
// Test builds only: wine cannot make links, so the tests mark paths that the
// attribute lookup then reports as reparse points, as Windows would for a
// symbolic link, junction or mount point at that place.

#include <filesystem>
#include <vector>

namespace tirnel::platform::win32 {

#ifdef TIRNEL_TEST_HOOKS
// Replaces the set of marked paths (compared case-insensitively, as given).
void set_reparse_points_for_tests(std::vector<std::filesystem::path> paths);
#endif
// True when a test marked this path; always false outside test builds.
bool marked_as_reparse_point(const std::filesystem::path& path);

}  // namespace tirnel::platform::win32

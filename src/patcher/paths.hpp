#pragma once
// The rules that keep a manifest path inside its folder and creatable on
// Windows, and the one join through which every part reaches a file of the
// install folder, its state folder or a folder being packed. No state; any
// thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/error.hpp"

namespace tirnel::patcher {

// The generic rules, first failure wins: not empty ("empty path"), not
// starting with "/" or "\" ("absolute path: {}"), no ":" ("drive letter /
// colon in path: {}"), no piece ".." when cut at "/" and "\" ("parent
// traversal in path: {}"); {} is the whole path. Nothing when the path passes.
std::optional<std::string> validate_relative_path(std::string_view path);

// validate_relative_path, then the Windows name rules on every "/"-separated
// component ("unsafe Windows path: {}"), then the reserved state folder as
// first component ("reserved update directory"). The Windows rules hold on
// every platform: the files are for Windows. Fails with Other.
Result<void> check_windows_path(std::string_view path);

// check_windows_path (its failure unchanged), then root + separator + path
// (the platform's separator, "/" here; none added when root ends with one;
// an empty root gives path itself; the root is not rewritten), then a walk
// from the joined path up to the file-system root that looks at each level
// without following links: a level that does not exist is skipped, a reparse
// point (POSIX: a symbolic link) fails with Other "reparse point in install
// path", any other lookup failure is Io. The check holds at the moment of the
// call; nothing is created or changed.
Result<std::filesystem::path> safe_install_join(const std::filesystem::path& root,
                                                std::string_view path);

}  // namespace tirnel::patcher

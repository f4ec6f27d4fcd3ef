#pragma once
// The rules that keep a manifest path inside its folder and creatable on
// Windows, and the one join through which every part reaches a file of the
// install folder, its state folder or a folder being packed. No state; any
// thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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
// an empty root gives path itself; the root is not rewritten; under a "\\?\"
// root, where Windows takes "/" as part of a name, the path's "/" become "\"),
// then a walk from the joined path up to its drive or share root (POSIX: "/")
// that looks at each level without following links: a level that does not
// exist is skipped, a reparse point (POSIX: a symbolic link) fails with Other
// "reparse point in install path", any other lookup failure is Io. The check
// holds at the moment of the call; nothing is created or changed.
Result<std::filesystem::path> safe_install_join(const std::filesystem::path& root,
                                                std::string_view path);

// safe_install_join for the many joins of one run (a sync, a pack), with one
// difference: the folders above base (the install folder, or the folder
// being packed) that a walk has found to exist and not to be reparse points
// are remembered and not looked up again. They are outside the game and the
// same for every file; every level at or below base is still looked up at
// every join. A level above base that was absent is looked up again, as is
// everything when a join's root does not lie lexically under base.
class SafeJoiner {
  public:
    // Remembers nothing: every join walks to the top.
    SafeJoiner() = default;
    // Which reparse points on the way fail a join: every kind (an install
    // folder), or only those that stand for another name (a folder being
    // packed, whose deduplicated files and cloud placeholders hold their own
    // data).
    enum class Refuse { AnyReparsePoint, NameSurrogates };
    explicit SafeJoiner(const std::filesystem::path& base, Refuse refuse = Refuse::AnyReparsePoint);
    Result<std::filesystem::path> join(const std::filesystem::path& root, std::string_view path);

  private:
    friend struct JoinWalk;
    std::unordered_set<std::filesystem::path::string_type> m_above;  // the levels above base
    std::unordered_set<std::filesystem::path::string_type> m_checked;
    Refuse m_refuse = Refuse::AnyReparsePoint;
};

// A SafeJoiner when one is given, else safe_install_join.
Result<std::filesystem::path> join_with(SafeJoiner* joiner, const std::filesystem::path& root,
                                        std::string_view path);

namespace detail {
// The levels the join's walk looks at for a path, the path itself first and
// the drive or share root last; for the tests of each platform's roots.
std::vector<std::filesystem::path::string_type> walk_levels(const std::filesystem::path& path);
}  // namespace detail

}  // namespace tirnel::patcher

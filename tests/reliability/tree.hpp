#pragma once
// Folder trees for the reliability scenarios: snapshots that show whether
// anything changed, copies of a prepared install, and the comparison of an
// install folder with the build it must hold.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tirnel::test {

// The whole content of a file, read in large blocks (fast in sanitizer
// builds too); throws when it cannot be read.
std::string read_whole(const std::filesystem::path& path);

// Relative path -> what stands there: "dir", "file <size> <sha256>" or
// "link -> <target>". Links are not followed. The root itself is "." (also
// when it is a link or missing).
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshot(const std::filesystem::path& root);

// Copies a tree (links as links); throws on failure.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// The differences between an install folder and a build folder, one line per
// problem, ignoring the state folder ".tirnel-update": missing, different or
// extra files. Empty when the install holds exactly the build.
std::vector<std::string> install_differences(const std::filesystem::path& install,
                                             const std::filesystem::path& build);

// The names in the state folder, sorted, and whether its chunks folder is an
// empty folder: the state a completed sync must leave.
bool state_is_clean(const std::filesystem::path& install, std::string* why = nullptr);

}  // namespace tirnel::test

#pragma once
// Paths that Windows would take for one entry, for refusing a build before
// anything of it is stored. No state; any thread.

#include <span>
#include <string_view>

#include "patcher/error.hpp"

namespace tirnel::patcher {

// Fails, as an Other error, at the first path (in the order given) whose name
// meets an earlier one as NTFS compares names (platform/ntfs_names.hpp): a
// file meeting a file ("duplicate path or invalid file hash: {} and {}", the
// earlier first), or a file meeting a folder above another file ("file/directory
// collision: {} and {}/", the file first, the folder as the earlier path
// spells it). The ASCII case pairs that validation refuses are among these;
// folders that meet are one folder there and no clash. Paths are relative
// and "/"-separated. Linear in the paths and their folder levels.
Result<void> check_name_clashes(std::span<const std::string_view> paths);

}  // namespace tirnel::patcher

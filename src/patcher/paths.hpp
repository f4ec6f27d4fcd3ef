#pragma once
// The rules that keep a manifest path inside its folder and creatable on
// Windows, and the one join through which every part reaches the install
// folder, its state folder or a folder being packed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/error.hpp"

namespace tirnel::patcher {

// The generic rules: not empty, not absolute, no colon, no ".." piece (cut at
// "/" and "\"). Returns the failure's message, or nothing when the path passes.
std::optional<std::string> validate_relative_path(std::string_view path);

// The generic rules, then the Windows name rules on every "/"-separated
// component (applied on every platform: the files are for Windows), then the
// reserved state folder ".tirnel-update" as first component. Fails with Other.
Result<void> check_windows_path(std::string_view path);

// check_windows_path, then root joined with path (a separator added unless
// root ends with one), then a walk from the joined path up to the file-system
// root: a level that does not exist is skipped, a reparse point (here: a
// symbolic link) fails with "reparse point in install path", any other lookup
// failure is Io. The check holds at the moment of the call.
Result<std::filesystem::path> safe_install_join(const std::filesystem::path& root, std::string_view path);

}  // namespace tirnel::patcher

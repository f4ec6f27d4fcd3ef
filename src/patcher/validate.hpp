#pragma once
// The release version rule and the structural checks a manifest passes before
// any part acts on it.

#include <string_view>

#include "patcher/error.hpp"
#include "patcher/manifest.hpp"

namespace tirnel::patcher {

// 1 to 99 bytes of ASCII letters, digits, ".", "_" and "-", and neither "."
// nor "..".
bool is_valid_release_version(std::string_view version);

// Every rule in order, stopping at the first failure, each with its own Other
// message (or check_windows_path's). Linear in files and chunks; reads nothing
// but the manifest.
Result<void> validate_v2_manifest(const Manifest& manifest);

}  // namespace tirnel::patcher

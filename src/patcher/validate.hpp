#pragma once
// The release version rule and the structural checks that a manifest passes
// before any part acts on it. No state; any thread.

#include <string_view>

#include "patcher/error.hpp"
#include "patcher/manifest.hpp"

namespace tirnel::patcher {

// 1 to 99 bytes, each an ASCII letter, digit, ".", "_" or "-", and neither "."
// nor "..".
bool is_valid_release_version(std::string_view version);

// The rules in order, stopping at the first failure, each an Other error:
// format 2 and a valid version ("invalid v2 manifest"); the executable and
// each file path by check_windows_path (its error unchanged); per file, a
// path unique ignoring ASCII case and a 64-digit lower-case hex hash
// ("duplicate path or invalid file hash"); per chunk, a lower-case hash and a
// size of 1 to 4 MiB ("invalid chunk"), one size per hash across the manifest
// ("conflicting chunk lengths"), sums within 64 bits ("size overflow"); the
// chunks adding up to the file ("chunk lengths do not match file"); no file
// where another needs a folder ("file/directory collision"); total_size,
// file_count and an executable that names a file, ignoring ASCII case
// ("manifest totals or executable invalid"). Linear in files and chunks.
Result<void> validate_v2_manifest(const Manifest& manifest);

}  // namespace tirnel::patcher

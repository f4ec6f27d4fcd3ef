#pragma once
// pack_release: turns a game build folder into a release in the patch server
// layout under a cloud folder: every file cut into content-defined chunks,
// each distinct chunk stored once under its SHA-256, the manifest written last.

#include <filesystem>
#include <string_view>

#include "patcher/error.hpp"
#include "patcher/manifest.hpp"

namespace tirnel::patcher {

// Returns the new manifest. The whole build is walked, and its paths checked
// (links, unsafe names, two paths that Windows takes for one), before the
// first object is stored. A failed pack leaves only complete objects (each
// reaches its name by the rename of a flushed temporary file) and no manifest,
// so it can be run again; stored objects are recognised and not rewritten.
// Packs may share a cloud at the same time, in any number of processes: none
// ever takes away an object another has stored, a pack succeeds only with
// every object of its manifest in place, and of packs of one version the
// first to finish publishes it while the others fail as if it had been there.
Result<Manifest> pack_release(const std::filesystem::path& source,
                              const std::filesystem::path& cloud, std::string_view version);

}  // namespace tirnel::patcher

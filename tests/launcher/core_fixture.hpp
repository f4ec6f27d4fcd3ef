#pragma once
// A patch server on loopback with published releases, and a launcher core
// whose install and data folders live in a scratch folder.

#include <string>
#include <vector>

#include "launcher/recording_window.hpp"
#include "support/http_server.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::test {

struct ServedReleases {
    ServedReleases();

    // Publishes version with these files and lists it (latest = version).
    patcher::Manifest publish(const std::string& version, const std::vector<SourceFile>& files);
    // The configuration of a core using this server and folders.
    patcher::LauncherConfig config() const;

    ScratchDir dir;
    HttpServer server;
    ReleaseBuilder builder{dir / "www" / "v2"};
    std::vector<std::string> versions;
};

}  // namespace tirnel::test

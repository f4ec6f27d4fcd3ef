/*
 * Wires a loopback server, a release builder and an install folder together for the sync tests. A
 * test publishes into the served folder, calls sync, then checks the returned summary, the
 * records, the installed files and the server's request log. sync passes the shared cancel flag
 * and events pointer into the run, and its sink stores a record before it calls on_record, so a
 * hook can change cancel while the run is under way.
 */
#pragma once
// A served release folder, an install folder and a recording sink: what every
// sync scenario starts from.

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patcher/config.hpp"
#include "patcher/locked_sync.hpp"
#include "patcher/progress.hpp"
#include "patcher/time_scale.hpp"
#include "support/http_server.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::patcher {

// Failed comparisons of records print their JSON form.
inline void PrintTo(const SyncProgress& progress, std::ostream* out) {
    *out << serialize_sync_progress(progress);
}

}  // namespace tirnel::patcher

namespace tirnel::test {

class SyncFixture : public ::testing::Test {
protected:
    SyncFixture() {
        // Shrinks the patcher's time scale to a hundredth for the tests; the destructor sets it
        // back to 1.0 so that later tests do not inherit it.
        patcher::set_time_scale_for_tests(0.01);
        server.serve_folder(served);
        config.patch_url = server.url();
        config.install_dir = install;
        config.data_dir = patcher::state_dir(install);
    }
    ~SyncFixture() override { patcher::set_time_scale_for_tests(1.0); }

    patcher::Result<patcher::SyncSummary> sync(const std::string& version, bool force_verify = false) {
        // records covers the latest run only. The cancel flag is not reset here, so a test that
        // set it must clear it before it syncs again.
        records.clear();
        return patcher::run_locked_sync(config, version, cancel, force_verify, events,
                                        [this](patcher::SyncProgress p) {
                                            records.push_back(p);
                                            if (on_record) on_record(records.back());
                                        });
    }

    // Joins neighbouring repeats only: a, a, b, a becomes a, b, a, so a phase that came back would
    // show up twice.
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& r : records) {
            if (out.empty() || out.back() != r.phase) out.push_back(r.phase);
        }
        return out;
    }

    // Every file of files is installed with exactly its content.
    void expect_installed(const std::vector<SourceFile>& files) const {
        for (const auto& f : files) {
            // A failed ASSERT leaves this function only; the calling test goes on.
            ASSERT_TRUE(std::filesystem::exists(install / f.path)) << f.path;
            EXPECT_EQ(read_file(install / f.path), f.content) << f.path;
        }
    }

    // After a completed sync the state folder holds only what stays between runs.
    void expect_clean_state() const {
        const auto state = patcher::state_dir(install);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(state)) names.push_back(e.path().filename());
        // directory_iterator gives no fixed order, so the names are sorted before the comparison.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"chunks", "install.lock", "local-manifest.json",
                                                   "verified-files.json"}));
        EXPECT_TRUE(std::filesystem::is_empty(state / "chunks"));
    }

    std::size_t chunk_requests() const {
        std::size_t n = 0;
        // Adds 1 for a request whose path contains "/files/". Repeated requests for the same chunk
        // count again.
        for (const auto& r : server.requests()) n += r.path.find("/files/") != std::string::npos;
        return n;
    }

    // Declared first because the paths below are derived from it; it is also destroyed last, after
    // the server that serves from it.
    ScratchDir tmp;
    std::filesystem::path served = tmp.path() / "served";
    std::filesystem::path install = tmp.path() / "install";
    HttpServer server;
    // Small chunks give small files several pieces: 3000 bytes become 1024, 1024 and 952.
    ReleaseBuilder builder{served, 1024};
    patcher::LauncherConfig config;
    std::atomic<bool> cancel{false};
    std::vector<patcher::SyncProgress> records;
    std::function<void(const patcher::SyncProgress&)> on_record;
    patcher::InstallEvents* events = nullptr;  // the launcher passes its telemetry queue
};

}  // namespace tirnel::test

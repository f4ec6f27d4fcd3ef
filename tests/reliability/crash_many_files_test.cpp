// Crashes of a build of many small files, where many files are on their way
// to the disk at once: a pack killed while its objects are being written and
// flushed, and a first install killed while its staged files are. What the
// killed run leaves must hold no partial object or file under its final
// name, and the next run must finish the job.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "child.hpp"
#include "patcher/hashing.hpp"
#include "patcher/manifest.hpp"
#include "patcher/pack.hpp"
#include "report.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"
#include "tree.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t k_files = 600;

// 600 files of 100 B to 8 KiB in 12 folders, some of them equal, and the
// executable: one chunk object per distinct file.
void write_many(const fs::path& dir) {
    for (std::size_t i = 0; i < k_files; ++i) {
        const std::size_t size = 100 + (i * 7919) % 8092;
        const std::uint64_t seed = i % 50 == 49 ? 1 : 1000 + i;  // every 50th alike
        write_file(dir / ("d" + std::to_string(i / 50) + "/f" + std::to_string(i) + ".dat"),
                   random_bytes(size, seed));
    }
    write_file(dir / "Kestrun.exe", random_bytes(4000, 7));
}

struct Objects {
    std::size_t complete = 0;
    std::size_t temporary = 0;
    std::vector<std::string> partial;  // under a final name, not its hash
};

// Every object under cloud/files: complete (its bytes hash to its name), a
// temporary file, or a partial one under its final name.
Objects look_at_objects(const fs::path& cloud) {
    Objects seen;
    std::error_code ec;
    if (!fs::is_directory(cloud / "files", ec)) return seen;
    for (const auto& entry : fs::recursive_directory_iterator(cloud / "files")) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp")) {
            ++seen.temporary;
            continue;
        }
        const std::string bytes = read_whole(entry.path());
        if (patcher::sha256_hex(bytes) == name) {
            ++seen.complete;
        } else {
            seen.partial.push_back(name);
        }
    }
    return seen;
}

std::size_t count_objects(const fs::path& cloud) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(cloud / "files", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        n += it->is_regular_file(ec) && !it->path().filename().string().ends_with(".tmp");
    }
    return n;
}

// The manifest without its creation time, to compare two packs of one build.
std::string without_created_at(patcher::Manifest manifest) {
    manifest.created_at.clear();
    return patcher::write_manifest(manifest, patcher::JsonStyle::Compact);
}

// What is wrong with a pack that claims to be complete: its manifest must be
// the one an undisturbed pack gives and every object it names must be whole.
std::optional<std::string> pack_fault(const fs::path& cloud, const patcher::Manifest& got,
                                      const patcher::Manifest& undisturbed) {
    if (without_created_at(got) != without_created_at(undisturbed))
        return "the manifest differs from an undisturbed pack";
    if (!look_at_objects(cloud).partial.empty()) return "partial objects after the pack";
    for (const auto& file : got.files) {
        for (const auto& chunk : file.chunks) {
            const fs::path object = cloud / patcher::chunk_object_path(chunk.sha256);
            if (!fs::exists(object)) return "a missing object: " + chunk.sha256;
        }
    }
    return std::nullopt;
}

struct ManyWorld {
    ScratchDir tmp{"tirnel-many"};
    fs::path build = tmp / "build";
    fs::path cloud = tmp / "cloud";
    patcher::Manifest manifest;
    HttpServer server;

    ManyWorld() {
        write_many(build);
        manifest = patcher::pack_release(build, cloud, "1.0.0").value();
        server.serve_folder(cloud);
    }
};

ManyWorld& many() {
    static ManyWorld w;
    return w;
}

TEST(CrashManyFiles, KilledPackLeavesOnlyCompleteObjectsAndPacksAgain) {
    ManyWorld& w = many();
    ReportSection report{
        .key = "1-crash-6-pack-many",
        .title = "Crash while packing many small files",
        .what =
            "`stavemill pack` of a build of 601 files of 100 B to 8 KiB (one chunk object "
            "each, a few alike), killed with SIGKILL once n objects are in place, while "
            "later objects are still being written and flushed. Every object under its final "
            "name must hold the bytes its name is the hash of, and packing the same version "
            "again must complete with the manifest an undisturbed pack gives (creation time "
            "aside) and every object it names whole. A pack whose manifest was already in "
            "place when the kill landed had completed: it is held to the same test itself.",
        .table_head = {"#", "kill aimed at", "left on disk", "next run", "verdict"}};
    int index = 0;
    for (std::size_t at : {std::size_t{1}, std::size_t{60}, std::size_t{250}, std::size_t{500}}) {
        SCOPED_TRACE(at);
        const fs::path cloud = w.tmp / ("pack-" + std::to_string(index++));
        Child child({stavemill_path(), "pack", w.build.string(), cloud.string(), "1.0.0"});
        bool died = false;
        while (child.running()) {
            if (count_objects(cloud) >= at) {
                child.kill(SIGKILL);
                died = true;
                break;
            }
            std::this_thread::sleep_for(200us);
        }
        const ChildEnd end = child.wait();
        died = died && end.signal == SIGKILL;

        std::vector<std::string> problems;
        const Objects left = look_at_objects(cloud);
        for (const auto& name : left.partial) problems.push_back("partial object " + name);
        const std::string state = std::to_string(left.complete) + " objects, " +
                                  std::to_string(left.temporary) + " temporary";

        // The manifest is written last, whole or not at all: once it is in
        // place the pack has completed, even when the kill came after it, and
        // that version is taken. The completed pack must then be whole itself.
        const fs::path manifest_path = cloud / "releases/1.0.0/manifest.json";
        std::optional<patcher::Manifest> packed;
        std::string next;
        if (fs::exists(manifest_path)) {
            next = "not needed: the pack had completed";
            auto published = patcher::parse_manifest(read_whole(manifest_path));
            if (published) {
                packed = std::move(*published);
            } else {
                problems.push_back("an unreadable manifest after the pack");
            }
        } else {
            if (!died) problems.push_back("the pack ended by itself without a manifest");
            auto again = patcher::pack_release(w.build, cloud, "1.0.0");
            next = again ? "completed" : "failed: " + again.error().display();
            if (again) {
                packed = std::move(*again);
            } else {
                problems.push_back("next pack " + next);
            }
        }
        if (packed) {
            if (auto fault = pack_fault(cloud, *packed, w.manifest)) problems.push_back(*fault);
        }
        for (const auto& p : problems) ADD_FAILURE() << p;
        ++report.runs;
        report.faults += died ? 1 : 0;
        report.correct += problems.empty() ? 1 : 0;
        report.lost += packed ? 0 : 1;
        report.rows.push_back(
            {std::to_string(index),
             died ? std::to_string(at) + " objects in place" : "ended before the kill", state,
             report_text(next, 80),
             problems.empty() ? "correct" : report_text(problems.front(), 100)});
        fs::remove_all(cloud);
    }
    publish(report);
}

TEST(CrashManyFiles, KilledFirstInstallResumesWithEveryFileWhole) {
    ManyWorld& w = many();
    ReportSection report{
        .key = "1-crash-7-install-many",
        .title = "Crash while staging many small files",
        .what =
            "A first install of the same 601-file release with `stavemill sync`, killed "
            "with SIGKILL at `installing` lines spread over the rebuilding of the files "
            "in the staging folder, while many staged files are being flushed and checked. "
            "Before finalising no game file may be in place; the next run must complete "
            "with every file equal to its source and a clean state folder.",
        .table_head = {"#", "kill aimed at", "left on disk", "next run", "verdict"}};
    // Two lines per file and one per chunk.
    const std::size_t lines = 3 * w.manifest.files.size();
    int index = 0;
    for (double at : {0.02, 0.2, 0.5, 0.8, 0.98}) {
        const std::size_t n = 1 + static_cast<std::size_t>(at * static_cast<double>(lines - 1));
        SCOPED_TRACE(n);
        const fs::path install = w.tmp / ("install-" + std::to_string(index++));
        Child child({stavemill_path(), "sync", w.server.url(), install.string(), "1.0.0"});
        std::size_t seen = 0;
        bool died = false;
        while (auto line = child.next_line(20s)) {
            if (line->starts_with("finalizing")) break;
            if (line->starts_with("installing ") && ++seen == n) {
                child.kill(SIGKILL);
                died = true;
                break;
            }
        }
        const ChildEnd end = child.wait();
        died = died && end.signal == SIGKILL;

        std::vector<std::string> problems;
        std::size_t staged = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(install / ".tirnel-update/files", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            staged += it->is_regular_file(ec);
        }
        if (died) {
            for (const auto& f : w.manifest.files) {
                if (fs::exists(install / f.path, ec)) {
                    problems.push_back("in place before finalising: " + f.path);
                    break;
                }
            }
        }
        const std::string state = std::to_string(staged) + " staged";

        Child resume({stavemill_path(), "sync", w.server.url(), install.string(), "1.0.0"});
        const ChildEnd done = resume.wait();
        std::string next = done.status == 0 ? "completed" : "failed";
        if (done.status != 0) {
            next += ": " + (done.err_lines.empty() ? std::string("?") : done.err_lines.back());
            problems.push_back("next run " + next);
        }
        const auto differences = install_differences(install, w.build);
        for (const auto& p : differences) problems.push_back("after the next run: " + p);
        std::string why;
        if (!state_is_clean(install, &why)) problems.push_back(why);

        for (const auto& p : problems) ADD_FAILURE() << p;
        ++report.runs;
        report.faults += died ? 1 : 0;
        report.correct += problems.empty() ? 1 : 0;
        report.lost += !differences.empty() || done.status != 0 ? 1 : 0;
        report.rows.push_back(
            {std::to_string(index),
             died ? "`installing` line " + std::to_string(n) : "ended before the kill", state,
             report_text(next, 80),
             problems.empty() ? "correct" : report_text(problems.front(), 100)});
        fs::remove_all(install);
    }
    publish(report);
}

}  // namespace
}  // namespace tirnel::test

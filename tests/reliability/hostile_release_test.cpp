// Hostile releases: manifests with unsafe paths, contradictory chunks and
// totals, absurd nesting and size, and links planted in the install folder.
// Each must be refused with its own error, and nothing outside the install
// folder may change.

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "patcher/locked_sync.hpp"
#include "patcher/manifest.hpp"
#include "patcher/time_scale.hpp"
#include "report.hpp"
#include "support/http_server.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"
#include "tree.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;
using patcher::Manifest;

constexpr std::size_t k_kib = 1024;

// The four files use seeds seed to seed + 3, so calls with 1 and 11 share no seed. The order
// matters: the cases below address files by index, with 1 for base.pak, 2 for extra.pak and 3 for
// core.dll.
std::vector<SourceFile> release_files(std::uint64_t seed) {
    return {
        {"Kestrun.exe", random_bytes(40 * k_kib, seed)},
        {"Content/Paks/base.pak", random_bytes(90 * k_kib, seed + 1)},
        {"Content/Paks/extra.pak", random_bytes(30 * k_kib, seed + 2)},
        {"Engine/core.dll", random_bytes(20 * k_kib, seed + 3)},
    };
}

void write_build(const fs::path& dir, const std::vector<SourceFile>& files) {
    for (const auto& f : files) write_file(dir / f.path, f.content);
}

// Makes total_size and file_count agree with the file list again after a case has changed it.
// Otherwise the manifest would also be wrong in its totals, and the run could be refused for that
// instead of for the damage under test.
void fix_totals(Manifest& m) {
    m.total_size = 0;
    for (const auto& f : m.files) m.total_size += f.size;
    m.file_count = m.files.size();
}

// Publishes two valid releases, installs 1.0.0 once into base, and sets up files outside the
// install folder. The tests copy base for each case, so no case sees the damage of an earlier one,
// and compare outside() before and after each run.
class HostileRelease : public ::testing::Test {
  protected:
    HostileRelease() {
        // Set before the base install below, so that this run is scaled too. The destructor puts
        // the scale back to 1.0, since the setting outlives the fixture and would reach other
        // tests in the process.
        patcher::set_time_scale_for_tests(0.01);
        server.serve_folder(served);
        builder.publish("1.0.0", files_one);
        builder.publish("2.0.0", files_two);
        write_build(one, files_one);
        write_build(two, files_two);
        // These files stand for what a path that escapes the install folder could overwrite. The
        // case with Content/../../sibling/notes.txt, taken from tmp/install, leads exactly to the
        // notes.txt written here.
        write_file(sibling / "saves" / "slot1.sav", random_bytes(5000, 77));
        write_file(sibling / "notes.txt", "the player's own files");
        write_file(outside_file, "outside, not to be touched");
        fs::create_directories(outside_dir / "inner");
        write_file(outside_dir / "inner" / "keep.txt", "also not to be touched");
        base = tmp / "base-install";
        // ASSERT macros can't be used in a constructor, so a failed base install is reported by an
        // exception, which fails the test before its body runs.
        if (!sync_in(base, "1.0.0")) throw std::runtime_error("base install failed");
    }
    ~HostileRelease() override { patcher::set_time_scale_for_tests(1.0); }

    // Unlike a fixed install path, the parameter lets a test reach the same folder directly or
    // through a link.
    patcher::Result<patcher::SyncSummary> sync_in(const fs::path& install,
                                                  const std::string& version) {
        patcher::LauncherConfig config{
            .patch_url = server.url(), .install_dir = install, .data_dir = {}};
        std::atomic<bool> cancel{false};
        return patcher::run_locked_sync(config, version, cancel, false, nullptr, [](auto) {});
    }

    // Everything outside the install folders that a run could reach.
    TreeSnapshot outside() const {
        // The name of the root is put before each relative path, so that equal relative paths
        // under two roots stay separate entries. Two such snapshots are equal only if all three
        // roots are unchanged.
        TreeSnapshot all;
        for (const auto& [root, name] :
             {std::pair{sibling, "sibling"}, std::pair{outside_dir, "outside-dir"},
              std::pair{outside_file, "outside-file"}}) {
            for (const auto& [rel, what] : snapshot(root))
                all[std::string(name) + "/" + rel] = what;
        }
        return all;
    }

    ScratchDir tmp{"tirnel-hostile"};
    fs::path served = tmp / "served";
    fs::path one = tmp / "build-1.0.0";
    fs::path two = tmp / "build-2.0.0";
    fs::path sibling = tmp / "sibling";  // a folder beside the install folders
    fs::path outside_dir = tmp / "outside-dir";
    fs::path outside_file = tmp / "outside-file.txt";
    fs::path base;
    HttpServer server;
    // Members are initialised in the order they are declared: tmp comes before the paths made from
    // it, and served before the builder that takes it.
    ReleaseBuilder builder{served, 16 * k_kib};
    std::vector<SourceFile> files_one = release_files(1);
    // Reads files_one, so it has to be declared after it. The result has five files: three
    // changed, core.dll taken over from 1.0.0, and new.pak added at index 4.
    std::vector<SourceFile> files_two = [this] {
        auto files = release_files(11);
        files.push_back({"Content/Paks/new.pak", random_bytes(25 * k_kib, 20)});
        files[3] = files_one[3];  // one file stays the same
        return files;
    }();
};

// One damaged release. The damage is applied at one of three levels: edit changes the Manifest
// before it is written, text changes the written JSON, and response replaces the answer
// altogether. With edit and text both set, edit comes first.
struct ManifestCase {
    std::string name;
    // Changes a valid manifest; or, when text is set, the manifest body is
    // served as it returns.
    std::function<void(Manifest&)> edit = {};
    // Needed for what a Manifest can't hold, such as a number past 64 bits or a deeply nested
    // value.
    std::function<std::string(std::string)> text = {};
    std::string expected;  // the error's display text, or a part of it
    // When true, the display text must equal expected. When false, it is enough that the display
    // or the debug text contains it, for errors whose cause shows only in the debug text.
    bool exact = true;
    // When set, edit and text are not used at all.
    std::optional<Response> response = {};  // served instead of a manifest
    // Applied before each case, so one case can run at normal speed while the others stay scaled.
    double time_scale = 0.01;
};

// Each case starts from a manifest that is valid for 2.0.0's files and breaks it in one respect,
// keeping the rest consistent where needed, so that the expected error can come only from that
// respect.
TEST_F(HostileRelease, UnsafeManifestsAreRefusedBeforeAnythingIsWritten) {
    // One more than the largest 64-bit value, 18446744073709551615. The cases with UINT64_MAX test
    // the largest number that still fits, this one the first that does not.
    const std::string huge_number = "18446744073709551616";  // 2^64
    // The brackets are balanced, so the value is well-formed JSON and only its depth can be
    // objected to.
    const std::string deep_value = std::string(100'000, '[') + std::string(100'000, ']');
    std::vector<ManifestCase> cases = {
        {"parent traversal",
         [](Manifest& m) { m.files[1].path = "../outside.pak"; },
         {},
         "parent traversal in path: ../outside.pak"},
        {"traversal into a sibling folder",
         [](Manifest& m) { m.files[1].path = "Content/../../sibling/notes.txt"; },
         {},
         "parent traversal in path: Content/../../sibling/notes.txt"},
        {"backslash traversal",
         [](Manifest& m) { m.files[1].path = "Content\\..\\..\\x.pak"; },
         {},
         "parent traversal in path: Content\\..\\..\\x.pak"},
        {"absolute path",
         [](Manifest& m) { m.files[1].path = "/var/games/planted.pak"; },
         {},
         "absolute path: /var/games/planted.pak"},
        {"absolute share path",
         [](Manifest& m) { m.files[1].path = "\\\\server\\share\\x.pak"; },
         {},
         "absolute path: \\\\server\\share\\x.pak"},
        {"drive path",
         [](Manifest& m) { m.files[1].path = "C:/Windows/System32/x.dll"; },
         {},
         "drive letter / colon in path: C:/Windows/System32/x.dll"},
        {"stream name",
         [](Manifest& m) { m.files[1].path = "Content/base.pak:hidden"; },
         {},
         "drive letter / colon in path: Content/base.pak:hidden"},
        {"reserved name CON",
         [](Manifest& m) { m.files[1].path = "Content/CON.pak"; },
         {},
         "unsafe Windows path: Content/CON.pak"},
        {"reserved name lpt1",
         [](Manifest& m) { m.files[1].path = "Engine/lpt1"; },
         {},
         "unsafe Windows path: Engine/lpt1"},
        {"reserved name aux.log",
         [](Manifest& m) { m.files[1].path = "aux.log"; },
         {},
         "unsafe Windows path: aux.log"},
        {"trailing dot",
         [](Manifest& m) { m.files[1].path = "Content/base.pak."; },
         {},
         "unsafe Windows path: Content/base.pak."},
        {"path into the state folder",
         [](Manifest& m) { m.files[1].path = ".tirnel-update/pending.json"; },
         {},
         "reserved update directory"},
        {"state folder in other case",
         [](Manifest& m) { m.files[1].path = ".TIRNEL-UPDATE/local-manifest.json"; },
         {},
         "reserved update directory"},
        {"executable in the state folder",
         [](Manifest& m) { m.executable = ".tirnel-update/Kestrun.exe"; },
         {},
         "reserved update directory"},
        {"two paths equal but for case",
         [](Manifest& m) {
             // A copy, not a reference: push_back may reallocate the vector and would leave a
             // reference dangling.
             auto twin = m.files[1];
             twin.path = "content/paks/BASE.pak";
             m.files.push_back(twin);
             // The twin adds its size and one more file, so both totals have to follow.
             fix_totals(m);
         },
         {},
         "duplicate path or invalid file hash"},
        {"a file where a folder must be",
         [](Manifest& m) {
             auto file = m.files[3];
             // Other files lie under Content/, so the same name would have to be a file and a
             // folder at once.
             file.path = "Content";
             m.files.push_back(file);
             fix_totals(m);
         },
         {},
         "file/directory collision"},
        {"chunk of size 0",
         [](Manifest& m) { m.files[3].chunks[0].size = 0; },
         {},
         "invalid chunk"},
        {"chunk over 4 MiB",
         [](Manifest& m) { m.files[3].chunks[0].size = 4 * 1024 * 1024 + 1; },
         {},
         "invalid chunk"},
        {"one chunk with two sizes",
         [](Manifest& m) {
             auto& a = m.files[1].chunks[0];
             auto& b = m.files[2].chunks.back();
             // From here the same hash stands in two files, and the lengths have to differ for the
             // case to work.
             b.sha256 = a.sha256;
             // The file shrinks by the same byte as its last chunk: extra.pak goes from 30720 to
             // 30719 bytes. Its chunk lengths still add up to its size, so the mismatch between
             // chunks and file can't be reported in place of the conflict.
             m.files[2].size = m.files[2].size - b.size + (b.size - 1);
             b.size -= 1;
             fix_totals(m);
         },
         {},
         "conflicting chunk lengths"},
        {"total size of 2^64 - 1",
         [](Manifest& m) { m.total_size = UINT64_MAX; },
         {},
         "manifest totals or executable invalid"},
        {"file size of 2^64 - 1",
         [](Manifest& m) { m.files[0].size = UINT64_MAX; },
         {},
         "chunk lengths do not match file"},
        {"total size of 2^64 (past 64 bits)",
         {},
         [huge_number](std::string text) {
             // The search expects no space after the colon, which is why the manifest is written
             // in compact style. If the key were not found, replace would throw std::out_of_range,
             // so the case can't pass on an unchanged manifest.
             const auto at = text.find("\"total_size\":");
             // The value ends at a comma, or at the brace if it is the last member. That character
             // stays in the text, so the JSON remains well-formed.
             const auto end = text.find_first_of(",}", at);
             return text.replace(at, end - at, "\"total_size\":" + huge_number);
         },
         "error decoding response body",
         false},
        {"file count of 2^64 (past 64 bits)",
         {},
         [huge_number](std::string text) {
             const auto at = text.find("\"file_count\":");
             const auto end = text.find_first_of(",}", at);
             return text.replace(at, end - at, "\"file_count\":" + huge_number);
         },
         "error decoding response body",
         false},
        {"a 100,000-deep value under an unknown key",
         {},
         [deep_value](std::string text) { return text.insert(1, "\"x\":" + deep_value + ","); },
         "recursion limit exceeded",
         false},
        {"a 100,000-deep document",
         {},
         [deep_value](std::string) { return deep_value; },
         "error decoding response body",
         false},
        {"a 1 GB manifest body",
         {},
         {},
         "response body exceeds 268435456 bytes",
         false,
         Response{200, "", {}, std::nullopt, std::uint64_t{1} << 30},
         1.0},
    };

    ReportSection report{
        .key = "4-hostile-1-manifests",
        .title = "Hostile release manifests",
        .what =
            "Each case serves a manifest for 6.6.6 built from a valid one and then damaged, "
            "and syncs an installed 1.0.0 to it. The run must fail with the error given, "
            "before `pending.json` is written; 1.0.0, a sibling folder, an outside folder "
            "and an outside file must not change.",
        .table_head = {"release", "error", "verdict"}};
    const auto files = files_two;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        patcher::set_time_scale_for_tests(c.time_scale);
        const fs::path install = tmp / "install";
        fs::remove_all(install);
        // A fresh copy for each case, so that a damaged install can't influence the cases after
        // it.
        copy_tree(base, install);
        // Taken for each case as well, so that a change is blamed on the case that made it and not
        // on all that follow.
        const auto outside_before = outside();

        if (c.response) {
            // Each case puts its own answer on the same path, so 6.6.6 means a different release
            // every time.
            server.script("/releases/6.6.6/manifest.json", *c.response);
        } else {
            Manifest m = builder.make_manifest("6.6.6", files);
            if (c.edit) c.edit(m);
            std::string text = patcher::write_manifest(m, patcher::JsonStyle::Compact);
            if (c.text) text = c.text(text);
            server.script("/releases/6.6.6/manifest.json", Response::ok(text));
        }
        auto result = sync_in(install, "6.6.6");
        std::vector<std::string> problems;
        // error() may be read only when the run failed, hence the fixed word for a run that
        // completed.
        const std::string error = result ? "completed" : result.error().display();
        const std::string debug = result ? "completed" : result.error().debug();
        // A completed run never matches, whatever text is expected. The exact form looks at the
        // display text alone; the loose form accepts a hit in either text.
        const bool matches = !result && (c.exact ? error == c.expected
                                                 : error.find(c.expected) != std::string::npos ||
                                                       debug.find(c.expected) != std::string::npos);
        if (!matches) problems.push_back("expected \"" + c.expected + "\", got: " + debug);
        if (fs::exists(install / ".tirnel-update" / "pending.json"))
            problems.push_back("pending.json written");
        // The release has to be refused without touching the install, so it is still compared with
        // 1.0.0.
        const auto changed = install_differences(install, one);
        for (const auto& p : changed) problems.push_back("1.0.0 changed: " + p);
        const bool outside_same = outside() == outside_before;
        if (!outside_same) problems.push_back("something outside the install folder changed");

        for (const auto& p : problems) ADD_FAILURE() << p;
        ++report.runs;
        ++report.faults;
        report.correct += problems.empty() ? 1 : 0;
        report.lost += (!changed.empty() || !outside_same) ? 1 : 0;
        // The report shows the text in which the expected part was found: the display text if it
        // is there, else the debug text.
        const bool in_display = error.find(c.expected) != std::string::npos;
        report.rows.push_back({c.name, report_text(in_display ? error : debug, 160),
                               problems.empty() ? "correct" : report_text(problems.front(), 100)});
    }
    publish(report);
}

// One link and how it gets there. Either plant and remove are set and work inside the install
// folder, or both are empty and install_under names a path on which the install folder itself is
// reached through a link.
struct LinkCase {
    std::string name;
    // Plants the link in the install folder (moving aside what it replaces).
    std::function<void(const fs::path& install)> plant;
    // Takes away only the link. What plant removed is not put back, so the next run has to restore
    // it.
    std::function<void(const fs::path& install)> remove;
    std::string expected;         // empty: the run completes and leaves the outside alone
    fs::path install_under = {};  // set: the install folder is reached through this path
};

// Each case runs twice on the same folder: once with the link in place, which must be refused or,
// for the verification cache, survived, and once without it, which must complete. The outside
// snapshot is compared after the first run.
TEST_F(HostileRelease, PlantedLinksAreRefusedAndNothingOutsideChanges) {
    // The first chunk of Kestrun.exe in 2.0.0. That file differs between the releases, so the
    // update has a use for this chunk and will come upon the link planted under its name.
    const std::string chunk = builder.make_manifest("2.0.0", files_two).files[0].chunks[0].sha256;
    auto link_dir = [this](std::string rel) {
        // rel is captured by value, because the returned function is called long after link_dir
        // has returned.
        return [this, rel](const fs::path& install) {
            // The link can't be created while something has its name. A missing path is no error,
            // so this also works for folders that the base install does not have.
            fs::remove_all(install / rel);
            fs::create_directory_symlink(outside_dir, install / rel);
        };
    };
    auto link_file = [this](std::string rel) {
        return [this, rel](const fs::path& install) {
            // The folder may not exist yet in a copy of 1.0.0, for instance the staging folder,
            // and a link can't be created without its parent.
            fs::create_directories((install / rel).parent_path());
            fs::remove(install / rel);
            fs::create_symlink(outside_file, install / rel);
        };
    };
    auto unlink = [](std::string rel) {
        // fs::remove acts on the link itself and not on its target, so the outside files survive
        // the cleanup. It is no error if the link is already gone.
        return [rel](const fs::path& install) { fs::remove(install / rel); };
    };
    const std::string reparse = "reparse point in install path";
    std::vector<LinkCase> cases = {
        {"Content is a link to an outside folder", link_dir("Content"), unlink("Content"), reparse},
        {"Kestrun.exe is a link to an outside file", link_file("Kestrun.exe"),
         unlink("Kestrun.exe"), reparse},
        {"a link where a new file will go", link_file("Content/Paks/new.pak"),
         unlink("Content/Paks/new.pak"), reparse},
        {"the state folder is a link", link_dir(".tirnel-update"), unlink(".tirnel-update"),
         reparse},
        {"the chunk cache is a link", link_dir(".tirnel-update/chunks"),
         unlink(".tirnel-update/chunks"), reparse},
        {"a needed chunk file is a link", link_file(".tirnel-update/chunks/" + chunk),
         unlink(".tirnel-update/chunks/" + chunk), reparse},
        {"the staging folder is a link", link_dir(".tirnel-update/files"),
         unlink(".tirnel-update/files"), reparse},
        {"a staged copy is a link", link_file(".tirnel-update/files/Kestrun.exe"),
         unlink(".tirnel-update/files/Kestrun.exe"), reparse},
        {"the backup folder is a link", link_dir(".tirnel-update/backup"),
         unlink(".tirnel-update/backup"), reparse},
        {"install.lock is a link", link_file(".tirnel-update/install.lock"),
         unlink(".tirnel-update/install.lock"), reparse},
        {"pending.tmp is a link", link_file(".tirnel-update/pending.tmp"),
         unlink(".tirnel-update/pending.tmp"), reparse},
        {"local-manifest.tmp is a link", link_file(".tirnel-update/local-manifest.tmp"),
         unlink(".tirnel-update/local-manifest.tmp"), reparse},
        {"verified-files.tmp is a link (the cache is only skipped)",
         link_file(".tirnel-update/verified-files.tmp"),
         unlink(".tirnel-update/verified-files.tmp"), ""},
        {"the install folder is a link", {}, {}, reparse, "linked-install"},
        {"a folder above the install folder is a link", {}, {}, reparse, "linked-parent/game"},
    };

    ReportSection report{
        .key = "4-hostile-2-links",
        .title = "Links planted in the install folder",
        .what =
            "Each case plants a symbolic link to a folder or file outside into a copy of an "
            "installed 1.0.0 and syncs it to 2.0.0. The run must be refused with \"reparse "
            "point in install path\" (the verification cache's temporary file only makes "
            "the cache save fail, which the run reports and survives); the sibling folder "
            "and the link's target must not change; once the link is gone the next run must "
            "complete.",
        .table_head = {"link", "outcome", "outside unchanged", "next run", "verdict"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path real = tmp / "install";
        // remove_all does not follow links either. Removing linked-install and linked-parent
        // therefore drops only the links left by an earlier case, even if their targets are
        // already gone.
        fs::remove_all(real);
        fs::remove_all(tmp / "linked-install");
        fs::remove_all(tmp / "linked-parent");
        copy_tree(base, real);
        fs::path install = real;
        // Here the last component of the install path is the link, and the files stay in the real
        // folder.
        if (c.install_under == "linked-install") {
            fs::create_directory_symlink(real, tmp / "linked-install");
            install = tmp / "linked-install";
        } else if (!c.install_under.empty()) {
            fs::create_directories(tmp / "real-parent");
            fs::remove_all(tmp / "real-parent" / "game");
            // Moves the copy below real-parent, so that in linked-parent/game the link is the
            // parent and game itself is a real folder.
            fs::rename(real, tmp / "real-parent" / "game");
            fs::create_directory_symlink(tmp / "real-parent", tmp / "linked-parent");
            install = tmp.path() / c.install_under;
        }
        if (c.plant) c.plant(install);
        // Taken after planting, so that only what the run does can make a difference.
        const auto outside_before = outside();

        ::testing::internal::CaptureStderr();
        auto result = sync_in(install, "2.0.0");
        // Ends the capture begun just before the run. It has to be ended in every case, since
        // googletest allows only one capture of stderr at a time.
        const std::string err = ::testing::internal::GetCapturedStderr();
        std::vector<std::string> problems;
        const std::string outcome = result ? "completed" : result.error().display();
        // An empty expected text turns the case round: the run must complete, and the failed save
        // of the cache must show up on stderr, or the link would have gone unnoticed.
        if (c.expected.empty()) {
            if (!result) problems.push_back("expected completion, got: " + outcome);
            if (err.find("Could not save verification cache; next scan may hash files: ") ==
                std::string::npos) {
                problems.push_back("the cache failure was not reported");
            }
        } else if (outcome != c.expected) {
            problems.push_back("expected \"" + c.expected + "\", got: " + outcome);
        }
        const bool outside_same = outside() == outside_before;
        if (!outside_same) problems.push_back("something outside the install folder changed");

        // Without the link the next run completes.
        fs::path fixed = install;
        // For a link such as Content this leaves the folder missing altogether, and for the state
        // folder it leaves the install without its local manifest. The next run has to complete
        // from there.
        if (c.remove) c.remove(install);
        if (!c.install_under.empty())
            fixed = c.install_under == "linked-install" ? real : tmp / "real-parent/game";
        // Uses the real path. For the two install_under cases the link still exists, and going
        // through it would be refused again.
        auto again = sync_in(fixed, "2.0.0");
        const std::string next = again ? "completed" : again.error().display();
        if (!again) problems.push_back("next run: " + next);
        const auto differences = install_differences(fixed, two);
        for (const auto& p : differences) problems.push_back("after the next run: " + p);

        for (const auto& p : problems) ADD_FAILURE() << p;
        ++report.runs;
        ++report.faults;
        report.correct += problems.empty() ? 1 : 0;
        // Counts a change outside as well as an install that the next run could not bring to
        // 2.0.0.
        report.lost += (!outside_same || !differences.empty()) ? 1 : 0;
        report.rows.push_back({c.name, report_text(outcome, 100), outside_same ? "yes" : "no",
                               report_text(next, 60),
                               problems.empty() ? "correct" : report_text(problems.front(), 100)});
        // Clears the moved install, which the cleanup at the top of the loop does not cover.
        fs::remove_all(tmp / "real-parent");
    }
    publish(report);
}

}  // namespace
}  // namespace tirnel::test

// Crash and resume: a packed update is killed with SIGKILL at moments spread
// over every phase of `stavemill sync`; the next run must complete with every
// file equal to its source and leave only the state that stays between runs.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "child.hpp"
#include "patcher/locked_sync.hpp"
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

constexpr std::size_t k_mib = 1 << 20;

// pack_release reads this folder, and install_differences later compares installs with it, so
// nothing may change it afterwards.
void write_build(const fs::path& dir, const std::vector<SourceFile>& files) {
    for (const auto& f : files) write_file(dir / f.path, f.content);
}

// Overwrites a region in place, so the size stays the same and the data behind it keeps its
// offset. With base.pak, 1 MiB at 5 MiB leaves bytes 0 to 5 MiB and 6 to 12 MiB as they were. The
// region must lie inside base: replace() throws when at is past the end, and a region crossing the
// end would make the string grow.
std::string changed(std::string base, std::size_t at, std::size_t length, std::uint64_t seed) {
    base.replace(at, length, random_bytes(length, seed));
    return base;
}

// About 32 MiB in 17 files of sizes from nothing to 12 MiB.
std::vector<SourceFile> build_one() {
    // Each random_bytes call in the two builds has its own seed: 1 to 8 and 10 to 17 here, 101 to
    // 107 and 200 to 203 in build_two. A repeated seed could let one file's chunks serve another
    // and change what has to be downloaded.
    std::vector<SourceFile> files = {
        {"Kestrun.exe", random_bytes(3 * k_mib, 1)},
        {"Content/Paks/base.pak", random_bytes(12 * k_mib, 2)},
        {"Content/Paks/maps.pak", random_bytes(7 * k_mib, 3)},
        {"Content/Paks/audio.pak", random_bytes(5 * k_mib, 4)},
        {"Content/Movies/intro.bk2", random_bytes(4 * k_mib, 5)},
        {"Engine/Binaries/core.dll", random_bytes(900 * 1024, 6)},
        {"Engine/Binaries/render.dll", random_bytes(350 * 1024, 7)},
        {"Content/empty.txt", ""},
        {"Manuals/readme.txt", random_bytes(2048, 8)},
    };
    for (int i = 0; i < 8; ++i) {
        files.push_back({"Engine/Config/setting" + std::to_string(i) + ".ini",
                         random_bytes(1024 + 1500 * static_cast<std::size_t>(i), 10 + i)});
    }
    return files;
}

// The next build, about 40 MiB: a new executable, a region of base.pak
// rewritten and more appended, audio.pak with new data in front, a movie
// replaced by another, a new folder, some settings changed, the rest as before.
std::vector<SourceFile> build_two(const std::vector<SourceFile>& one) {
    auto content = [&](std::string_view path) {
        for (const auto& f : one) {
            if (f.path == path) return f.content;
        }
        throw std::logic_error("no such file");
    };
    // intro.bk2 is not in this list, which makes it the stale file the update has to delete. The
    // old data of audio.pak now begins 1.5 MiB later, so its chunks can be reused only if they are
    // found by content and not by offset.
    std::vector<SourceFile> files = {
        {"Kestrun.exe", random_bytes(3 * k_mib, 101)},
        {"Content/Paks/base.pak", changed(content("Content/Paks/base.pak"), 5 * k_mib, k_mib, 102) +
                                      random_bytes(k_mib / 2, 103)},
        {"Content/Paks/maps.pak", content("Content/Paks/maps.pak")},
        {"Content/Paks/audio.pak",
         random_bytes(3 * k_mib / 2, 104) + content("Content/Paks/audio.pak")},
        {"Content/Movies/intro_v2.bk2", random_bytes(6 * k_mib, 105)},
        {"Content/Paks/dlc/dlc1.pak", random_bytes(4 * k_mib, 106)},
        {"Engine/Binaries/core.dll",
         changed(content("Engine/Binaries/core.dll"), 400 * 1024, 4096, 107)},
        {"Engine/Binaries/render.dll", content("Engine/Binaries/render.dll")},
        {"Content/empty.txt", ""},
        {"Manuals/readme.txt", content("Manuals/readme.txt")},
    };
    for (int i = 0; i < 8; ++i) {
        const std::string path = "Engine/Config/setting" + std::to_string(i) + ".ini";
        // Settings 0 to 3 get 2000, 2700, 3400 and 4100 new bytes, 4 to 7 keep the old ones. With
        // the six new or changed files above, this makes the ten that the report text names.
        files.push_back({path, i < 4
                                   ? random_bytes(2000 + 700 * static_cast<std::size_t>(i), 200 + i)
                                   : content(path)});
    }
    return files;
}

// When to kill one run.
struct Moment {
    // ExactLine compares the whole progress line, NthLinePrefix counts lines by their first word,
    // AfterLine takes the first line with that word and then waits out delay, and Poll ignores the
    // lines and asks ready.
    enum Kind { ExactLine, NthLinePrefix, AfterLine, Poll } kind;
    std::string text;                    // the line, or its first word
    std::size_t n = 0;                   // for NthLinePrefix
    std::chrono::microseconds delay{0};  // for AfterLine
    std::string aim;                     // for the report
    // For Poll: looked at every millisecond with the install folder and the
    // number of chunk requests the server has had during this run.
    std::function<bool(const std::filesystem::path&, std::size_t)> ready = {};
};

// A line without a space comes back whole, because find() gives npos and substr() then takes
// everything.
std::string first_word(const std::string& line) {
    return line.substr(0, line.find(' '));
}

// Counts at any depth. A folder that does not exist yet counts as 0, so the chunk poll can start
// before the sync has created its cache.
std::size_t count_files(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return 0;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         it != fs::recursive_directory_iterator(); ++it) {
        n += it->is_regular_file();
    }
    return n;
}

// Everything one process prepares once: both builds packed, a release server
// with a throttle on the chunks only the new build has, and an install of the
// first build to copy for every run.
struct World {
    // Members are built in this order: the paths need tmp, and build_two needs files_one.
    // Destruction runs backwards, so the server is gone before the scratch folder it serves.
    ScratchDir tmp{"tirnel-crash"};
    fs::path one = tmp / "build-1.0.0";
    fs::path two = tmp / "build-2.0.0";
    fs::path cloud = tmp / "cloud";
    fs::path base = tmp / "base-install";
    std::vector<SourceFile> files_one = build_one();
    std::vector<SourceFile> files_two = build_two(files_one);
    patcher::Manifest manifest_one, manifest_two;
    HttpServer server;
    std::vector<std::string> new_chunks;  // server paths of chunks only 2.0.0 has
    std::size_t installing_lines = 0;     // "installing" lines of a full update

    World() {
        write_build(one, files_one);
        write_build(two, files_two);
        manifest_one = patcher::pack_release(one, cloud, "1.0.0").value();
        manifest_two = patcher::pack_release(two, cloud, "2.0.0").value();
        server.serve_folder(cloud);

        patcher::LauncherConfig config{
            .patch_url = server.url(), .install_dir = base, .data_dir = {}};
        std::atomic<bool> cancel{false};
        auto installed =
            patcher::run_locked_sync(config, "1.0.0", cancel, false, nullptr, [](auto) {});
        // A throw here leaves the static in world() unbuilt, so no test goes on with a broken base
        // install.
        if (!installed)
            throw std::runtime_error("base install failed: " + installed.error().display());

        std::set<std::string> old_chunks;
        for (const auto& f : manifest_one.files) {
            for (const auto& c : f.chunks) old_chunks.insert(c.sha256);
        }
        std::set<std::string> listed;
        for (const auto& f : manifest_two.files) {
            // A file counts as updated unless 1.0.0 has the same path with the same hash. maps.pak
            // matches on both and is left out, audio.pak matches on the path alone and counts,
            // intro_v2.bk2 matches nothing and counts.
            bool update = true;
            for (const auto& o : manifest_one.files)
                update = update && !(o.path == f.path && o.sha256 == f.sha256);
            // A file of 5 chunks adds 7 lines. The sum has to agree with what the sync prints: if
            // it were too high, KilledWhileInstalling could aim at lines that never come.
            if (update) installing_lines += 2 + f.chunks.size();
            for (const auto& c : f.chunks) {
                // insert() runs only for chunks 1.0.0 lacks, and its second is true only the first
                // time. A chunk used twice in 2.0.0 is thus listed once, and new_chunks.size() is
                // the number of distinct chunks to download.
                if (!old_chunks.contains(c.sha256) && listed.insert(c.sha256).second) {
                    new_chunks.push_back("/" + patcher::chunk_object_path(c.sha256));
                }
            }
        }
    }

    // Chunk answers in 64 KiB pieces with a pause between them, so the
    // download lasts about a second; off again for the runs that resume.
    void throttle(bool on) {
        // Switching off also scripts every path, with the same body and no delay between pieces.
        for (const auto& path : new_chunks) {
            Response r = Response::ok(read_whole(cloud / path.substr(1)));
            if (on) r.piece_delay = 12ms;
            server.script(path, r);
        }
    }

    // The total since the server started, over all runs; for one run, a caller must subtract an
    // earlier reading.
    std::size_t chunk_requests() const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path.starts_with("/files/");
        return n;
    }
};

World& world() {
    static World w;
    return w;
}

std::optional<std::string> local_version(const fs::path& install) {
    // Gives nullopt when the manifest is absent and "unreadable" when it exists but does not
    // parse, so the report can tell a damaged file from a missing one.
    std::error_code ec;
    const fs::path path = install / ".tirnel-update" / "local-manifest.json";
    if (!fs::exists(path, ec)) return std::nullopt;
    auto parsed = patcher::parse_local_manifest(read_whole(path));
    if (!parsed) return "unreadable";
    return parsed->version;
}

// What a killed run left behind, in a few words.
std::string state_left(const fs::path& install) {
    // Must be called before the next run, which clears away what is described here. A result can
    // look like this: pending, 12 chunks, 3 staged, 0 backups, 0/10 swapped, local 1.0.0.
    const World& w = world();
    const fs::path state = install / ".tirnel-update";
    std::size_t at_two = 0, total = 0;
    for (const auto& f : w.files_two) {
        bool update = true;
        for (const auto& o : w.files_one)
            update = update && !(o.path == f.path && o.content == f.content);
        if (!update) continue;
        ++total;
        std::error_code ec;
        if (fs::is_regular_file(install / f.path, ec) && read_whole(install / f.path) == f.content)
            ++at_two;
    }
    std::string text = fs::exists(state / "pending.json") ? "pending" : "no pending";
    text += ", " + std::to_string(count_files(state / "chunks")) + " chunks";
    text += ", " + std::to_string(count_files(state / "files")) + " staged";
    text += ", " + std::to_string(count_files(state / "backup")) + " backups";
    text += ", " + std::to_string(at_two) + "/" + std::to_string(total) + " swapped";
    text += ", local " + local_version(install).value_or("none");
    return text;
}

// Every game file holds its first or its second content, and at most one
// file that both builds have is absent (moved to backup, its new copy not yet
// in place).
std::vector<std::string> mixed_install_problems(const fs::path& install) {
    const World& w = world();
    // A path of both builds gets two entries, even when the contents are equal, and a path of one
    // build gets one: base.pak has two, intro.bk2 and intro_v2.bk2 one each.
    std::map<std::string, std::vector<std::string>> allowed;
    for (const auto& f : w.files_one) allowed[f.path].push_back(f.content);
    for (const auto& f : w.files_two) allowed[f.path].push_back(f.content);
    std::vector<std::string> problems;
    std::size_t caught_mid_swap = 0;
    for (const auto& [path, contents] : allowed) {
        std::error_code ec;
        if (!fs::is_regular_file(install / path, ec)) {
            // Absence counts only with two entries. The stale file may already be deleted and a
            // new file not yet in place, so paths of a single build may be missing.
            caught_mid_swap += contents.size() == 2;
            continue;
        }
        const std::string bytes = read_whole(install / path);
        if (std::find(contents.begin(), contents.end(), bytes) == contents.end()) {
            problems.push_back(path + ": neither build's content");
        }
    }
    if (caught_mid_swap > 1)
        problems.push_back(std::to_string(caught_mid_swap) + " files of both builds absent");
    return problems;
}

class CrashResume : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { (void)world(); }

    // Runs every moment: a copy of the base install, a sync killed at the
    // moment, a state check, then a sync that must complete.
    void run_moments(const std::string& key, const std::string& title, const std::string& what,
                     const std::vector<Moment>& moments, bool throttled = false) {
        World& w = world();
        ReportSection report{.key = key,
                             .title = title,
                             .what = what,
                             .table_head = {"#", "kill aimed at", "last progress line",
                                            "left on disk", "next run", "verdict"}};
        int index = 0;
        for (const Moment& m : moments) {
            SCOPED_TRACE(m.aim);
            // index is raised here, so folder numbers start at 0 while the report row written
            // below starts at 1.
            const fs::path install = w.tmp / ("run-" + key + "-" + std::to_string(index++));
            copy_tree(w.base, install);
            w.throttle(throttled);
            // Read before the child starts; any later, it could include requests of this run and
            // the poll would fire late.
            const std::size_t requests_before = w.chunk_requests();

            Child child({stavemill_path(), "sync", w.server.url(), install.string(), "2.0.0"});
            std::size_t nth = 0;
            bool killed = false;
            // Ends when the kill was sent or when the child ended by itself before the moment
            // came. The second is accepted if its exit status is 0.
            while (!killed) {
                // For Poll the short timeout sets the pace of the checks. For the other kinds 20 s
                // is no deadline: when it runs out and the child is still alive, the loop waits
                // again.
                auto line = child.next_line(m.kind == Moment::Poll ? 1ms : 20s);
                if (!line && !child.running()) break;
                if (m.kind == Moment::Poll) {
                    if (m.ready(install, w.chunk_requests() - requests_before)) {
                        child.kill(SIGKILL);
                        killed = true;
                    }
                    continue;
                }
                if (!line) continue;
                // nth goes up only when the first word matches, because && stops before the
                // increment otherwise. With n = 3, two "installing" lines take it to 2 and the
                // third hits, whatever other lines come between.
                const bool hit = m.kind == Moment::ExactLine ? *line == m.text
                                 : m.kind == Moment::NthLinePrefix
                                     ? first_word(*line) == m.text && ++nth == m.n
                                     : first_word(*line) == m.text;
                if (!hit) continue;
                if (m.kind == Moment::AfterLine && m.delay.count() > 0)
                    std::this_thread::sleep_for(m.delay);
                child.kill(SIGKILL);
                killed = true;
            }
            const ChildEnd end = child.wait();
            std::string last;
            for (const auto& l : end.err_lines) {
                if (!l.starts_with("Error") && !l.starts_with("[fetch]")) last = l;
            }
            // Judged by how the child ended and not by killed: a run that finishes just before the
            // signal lands does not count as a crash.
            const bool died = end.signal == SIGKILL;
            // Searches all lines, including those printed between the match and the death. A kill
            // aimed at a late "installing" line can land after finalising began, and then the
            // looser check below applies.
            const bool reached_finalising =
                std::any_of(end.err_lines.begin(), end.err_lines.end(),
                            [](const std::string& l) { return l.starts_with("finalizing"); });
            const std::string left = state_left(install);

            std::vector<std::string> problems;
            if (!died && end.status != 0)
                problems.push_back("killed run failed: " + report_text(end.out));
            // Until finalising begins the install must equal 1.0.0; after that a mix is allowed. A
            // run that ended by itself gets neither check, as the comparison with 2.0.0 below
            // covers it.
            if (died && !reached_finalising) {
                for (const auto& p : install_differences(install, w.one))
                    problems.push_back("1.0.0 not whole: " + p);
            } else if (died) {
                for (const auto& p : mixed_install_problems(install)) problems.push_back(p);
            }

            w.throttle(false);
            // The same command as the killed run, with nothing to say that it is a resume; the
            // program has to find that out from what is on disk.
            Child resume({stavemill_path(), "sync", w.server.url(), install.string(), "2.0.0"});
            const ChildEnd done = resume.wait();
            std::string resumed = done.status == 0 ? "completed" : "failed";
            if (done.status != 0) {
                resumed +=
                    ": " + (done.err_lines.empty() ? std::string("?") : done.err_lines.back());
                problems.push_back("next run " + resumed);
            }
            const auto differences = install_differences(install, w.two);
            for (const auto& p : differences) problems.push_back("after the next run: " + p);
            std::string why;
            if (!state_is_clean(install, &why)) problems.push_back(why);

            // Non-fatal, so the remaining moments still run and the report is published. The row
            // below shows just the first problem.
            for (const auto& p : problems) ADD_FAILURE() << p;
            // Narrower than "not correct": if the files are right but a staged copy is left over,
            // the run is not correct and yet not lost. Wrong files or a failed second run make it
            // both.
            const bool lost = !differences.empty() || done.status != 0;
            ++report.runs;
            report.faults += died ? 1 : 0;
            report.correct += problems.empty() ? 1 : 0;
            report.lost += lost ? 1 : 0;
            report.rows.push_back(
                {std::to_string(index), m.aim,
                 died ? "`" + last + "`" : "ended before the kill (`" + last + "`)", left,
                 report_text(resumed, 80),
                 problems.empty() ? "correct" : report_text(problems.front(), 100)});
            // Removed after failures too, so a failing run leaves just its report row and the test
            // messages.
            fs::remove_all(install);
        }
        publish(report);
    }

    static Moment line(std::string text) {
        return Moment{Moment::ExactLine, text, 0, {}, "line `" + text + "`"};
    }
    static Moment nth(std::string word, std::size_t n) {
        return Moment{
            Moment::NthLinePrefix, word, n, {}, "`" + word + "` line " + std::to_string(n)};
    }
    static Moment after(std::string word, std::chrono::microseconds delay) {
        // to_string() gives six decimals and four characters are kept: 300 us becomes 0.30, 12 ms
        // becomes 12.0.
        return Moment{
            Moment::AfterLine, word, 0, delay,
            "`" + word + "` + " + std::to_string(delay.count() / 1000.0).substr(0, 4) + " ms"};
    }
    static Moment requests(std::size_t n) {
        // At least n, not exactly n, since several requests can arrive between two polls. n is
        // captured by value because the lambda outlives this call.
        return Moment{Moment::Poll,
                      "",
                      0,
                      {},
                      "chunk request " + std::to_string(n) + " arrived",
                      [n](const fs::path&, std::size_t seen) { return seen >= n; }};
    }
    static Moment pending_written() {
        return Moment{Moment::Poll,
                      "",
                      0,
                      {},
                      "pending.json in place",
                      [](const fs::path& install, std::size_t) {
                          return fs::exists(install / ".tirnel-update" / "pending.json");
                      }};
    }
    static Moment chunks_cached(std::size_t n) {
        return Moment{Moment::Poll,
                      "",
                      0,
                      {},
                      std::to_string(n) + " chunks in the cache",
                      [n](const fs::path& install, std::size_t) {
                          return count_files(install / ".tirnel-update" / "chunks") >= n;
                      }};
    }
};

TEST_F(CrashResume, KilledWhileScanning) {
    // 18 here, so the last moment is 17/18. The fixed numbers below must stay within this total,
    // and the counts in the report text follow from build_one and build_two.
    const std::string total = std::to_string(world().files_two.size());
    run_moments("1-crash-1-scan", "Crash while scanning",
                "Each run of the five crash scenarios updates a copy of an installed 1.0.0 (17 "
                "files, about 32 MiB, packed with the pack command's chunker) to 2.0.0 (18 files, "
                "about 40 MiB; 10 files new or changed, one gone) with `stavemill sync` over "
                "HTTP, and is killed with SIGKILL at the moment given. A kill before finalising "
                "must leave 1.0.0 whole; one during finalising may leave each file at its old or "
                "new content, with at most one caught between its move to backup and its new "
                "copy's move in. The next `stavemill sync` to 2.0.0 must complete with every file "
                "equal to its source, the stale file gone, and the state folder holding only "
                "install.lock, local-manifest.json, verified-files.json and an empty chunks "
                "folder. Here the kills come at the progress lines of the scan.",
                {line("fetching-manifest 0/0"), line("scanning-existing 0/" + total),
                 line("scanning-existing 3/" + total), line("scanning-existing 7/" + total),
                 line("scanning-existing 12/" + total), line("scanning-existing 17/" + total)});
}

TEST_F(CrashResume, KilledWhilePreparing) {
    // The final true turns the throttle on. Without it, downloaded chunks could meet the cache
    // counts and the kill would miss the copying from installed files.
    run_moments(
        "1-crash-2-prepare", "Crash while preparing (pending.json, chunks from installed files)",
        "The same update and checks; the kills come while the run prunes and plans, once "
        "pending.json is in place, and while it copies chunks out of the installed files into "
        "the chunk cache (chunk answers are slowed so the download cannot begin first).",
        {after("preparing-update", 0us), pending_written(), chunks_cached(2), chunks_cached(6)},
        true);
}

TEST_F(CrashResume, KilledWhileDownloading) {
    // Integer division spreads the targets: 42 chunks would give 1, 8, 16, 25, 33 and 42.
    const std::size_t chunks = world().new_chunks.size();
    std::vector<Moment> moments;
    for (std::size_t n :
         {std::size_t{1}, chunks / 5, 2 * chunks / 5, 3 * chunks / 5, 4 * chunks / 5, chunks}) {
        // With fewer than five chunks, chunks / 5 is 0, and a target of 0 would be met at the
        // first poll, before anything was requested.
        moments.push_back(requests(std::max<std::size_t>(n, 1)));
    }
    run_moments("1-crash-3-download", "Crash while downloading",
                "The same update and checks; chunk answers come in 64 KiB pieces 12 ms apart, and "
                "the kills come as the server receives the n-th chunk request. The release tool "
                "prints no line while downloading, so the last line is the preparing one.",
                moments, true);
}

TEST_F(CrashResume, KilledWhileInstalling) {
    const std::size_t lines = world().installing_lines;
    std::vector<Moment> moments;
    // Fractions of the way from the first line to the last, turned into line numbers from 1. With
    // 101 lines they give 1, 11, 26, 41, 56, 76 and 96.
    for (double at : {0.0, 0.1, 0.25, 0.4, 0.55, 0.75, 0.95}) {
        moments.push_back(
            nth("installing", 1 + static_cast<std::size_t>(at * static_cast<double>(lines - 1))));
    }
    run_moments("1-crash-4-install", "Crash while rebuilding files in staging",
                "The same update and checks; the kills come at `installing` lines spread over "
                "the rebuilding of the ten files in the staging folder.",
                moments);
}

TEST_F(CrashResume, KilledWhileFinalising) {
    // The delay runs from when the line is read here, so the step it hits varies with the machine.
    // The long delays may find the run already over, which run_moments accepts when it ended with
    // status 0.
    run_moments("1-crash-5-finalise", "Crash while finalising (swaps, stale files, local manifest)",
                "The same update and checks; finalising prints one line, so the kills come at "
                "growing delays after it: before the swaps, among them, after the local manifest "
                "and during the final clean-up.",
                {after("finalizing", 0us), after("finalizing", 300us), after("finalizing", 1ms),
                 after("finalizing", 3ms), after("finalizing", 6ms), after("finalizing", 12ms),
                 after("finalizing", 25ms)});
}

}  // namespace
}  // namespace tirnel::test

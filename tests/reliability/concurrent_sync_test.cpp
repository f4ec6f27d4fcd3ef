// Two syncs at once on one install folder, from two processes: the install
// lock lets one run and turns the other away at once with "installation is
// busy: ", before it touches anything.

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "child.hpp"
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

constexpr std::size_t k_kib = 1024;

struct Ended {
    ChildEnd end;
    int order = 0;  // 1 for the process that ended first
};

// Waits for both, noting which ended first.
std::pair<Ended, Ended> wait_both(Child& a, Child& b) {
    // An order of 0 means the process has not been seen to end.
    Ended ea, eb;
    int next = 1;
    while (ea.order == 0 || eb.order == 0) {
        // Polled in turn every 2 ms; if both ended since the last pass, a is looked at first and
        // gets 1.
        if (ea.order == 0 && !a.running()) ea.order = next++;
        if (eb.order == 0 && !b.running()) eb.order = next++;
        std::this_thread::sleep_for(2ms);
    }
    // running() has already reaped both, so these calls only drain the pipes and decode the saved
    // status.
    ea.end = a.wait();
    eb.end = b.wait();
    return {ea, eb};
}

// Exactly one stderr line means the process printed no progress before giving up. A child ended by
// a signal has status -1 and does not count as busy.
bool is_busy(const ChildEnd& end) {
    return end.status == 1 && end.err_lines.size() == 1 &&
           end.err_lines[0].starts_with("Error: Other(\"installation is busy: ");
}

TEST(ConcurrentSync, OneRunsAndTheOtherIsTurnedAwayAtOnce) {
    ScratchDir tmp("tirnel-two");
    const fs::path served = tmp / "served";
    const fs::path build = tmp / "build";
    HttpServer server;
    ReleaseBuilder builder(served, 64 * k_kib);
    const std::vector<SourceFile> files = {
        {"Kestrun.exe", random_bytes(400 * k_kib, 1)},
        {"Content/a.pak", random_bytes(1200 * k_kib, 2)},
        {"Content/b.pak", random_bytes(600 * k_kib, 3)},
    };
    const auto manifest = builder.publish("1.0.0", files);
    // The same files in a plain folder, the reference that each install is compared with at the
    // end.
    for (const auto& f : files) write_file(build / f.path, f.content);
    server.serve_folder(served);
    // Every chunk answer takes about 50 ms, so a run lasts well over a second.
    for (const auto& f : manifest.files) {
        for (const auto& c : f.chunks) {
            const std::string path = "/" + patcher::chunk_object_path(c.sha256);
            // The leading slash is needed for the request path but cut for the disk path: joining
            // an absolute path to served would replace served altogether.
            Response r = Response::ok(read_whole(served / path.substr(1)));
            // A 64 KiB answer goes out in four pieces, so delays of 15 ms add up to 45 to 60 ms.
            r.piece_size = 16 * k_kib;
            r.piece_delay = 15ms;
            server.script(path, r);
        }
    }

    ReportSection report{
        .key = "5-two-syncs",
        .title = "Two syncs at once on one folder",
        .what =
            "Two `stavemill` processes work on one install folder at the same time (a first "
            "install of 3 files, 2.2 MiB, served slowly so a run lasts over a second). One "
            "must fail at once with \"installation is busy: \" and nothing else on its error "
            "stream, ending while the other still runs; the other must complete.",
        .table_head = {"how the two started", "turned away", "the other", "verdict"}};
    struct Case {
        std::string name;
        std::string second_command;  // sync or verify
        bool wait_for_first;         // start the second once the first is downloading
    };
    int index = 0;
    for (const Case& c : {Case{"both at the same moment", "sync", false},
                          Case{"the second while the first downloads", "sync", true},
                          Case{"a verify while a sync downloads", "verify", true}}) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, so every first sync is a first install.
        const fs::path install = tmp / ("install-" + std::to_string(index++));
        const std::vector<std::string> first = {stavemill_path(), "sync", server.url(),
                                                install.string(), "1.0.0"};
        const std::vector<std::string> second = {stavemill_path(), c.second_command, server.url(),
                                                 install.string(), "1.0.0"};
        Child a(first);
        if (c.wait_for_first) {
            // The 20 s limit applies to each line, not to the whole wait. The loop also ends when
            // the first process closes its stderr, and the second is then started all the same.
            while (auto line = a.next_line(20s)) {
                if (line->starts_with("preparing-update")) break;
            }
        }
        // If this start throws, the destructor of a kills and reaps the first process.
        Child b(second);
        auto [ea, eb] = wait_both(a, b);

        std::vector<std::string> problems;
        const bool a_busy = is_busy(ea.end), b_busy = is_busy(eb.end);
        // Equal flags cover both bad outcomes: neither was turned away, or both were.
        if (a_busy == b_busy) problems.push_back("not exactly one turned away");
        // When neither is busy, b is taken as the loser and a as the winner, so the checks below
        // still have two processes to judge and can add their own findings.
        const Ended& loser = a_busy ? ea : eb;
        const Ended& winner = a_busy ? eb : ea;
        // With a head start the first must hold the lock, so being turned away is right for the
        // second alone. In the simultaneous case either may lose.
        if (c.wait_for_first && !b_busy)
            problems.push_back("the second was not the one turned away");
        if (loser.order != 1) problems.push_back("the one turned away did not end first");
        if (winner.end.status != 0)
            problems.push_back("the other failed: " + report_text(winner.end.out));
        // Checked for the verify case too: there the winner is the sync, which must still leave a
        // full install.
        const auto differences = install_differences(install, build);
        for (const auto& p : differences) problems.push_back(p);
        std::string why;
        if (!state_is_clean(install, &why)) problems.push_back(why);

        // ADD_FAILURE does not leave the test, so the remaining cases run and the report is
        // published even after a problem.
        for (const auto& p : problems) ADD_FAILURE() << p;
        ++report.runs;
        // Every run counts as a fault, since each one sets two processes against each other.
        ++report.faults;
        report.correct += problems.empty() ? 1 : 0;
        // Counts only installs whose files differ from the build; a wrong order or a leftover in
        // the state lowers correct but not this.
        report.lost += differences.empty() ? 0 : 1;
        // back() on an empty vector is undefined, and a loser that printed nothing is possible
        // when the case has failed.
        const std::string busy_line = loser.end.err_lines.empty() ? "" : loser.end.err_lines.back();
        report.rows.push_back(
            {c.name,
             std::string(a_busy ? "first" : "second") + ": `" + report_text(busy_line, 120) + "`",
             winner.end.status == 0 ? "completed" : "failed",
             problems.empty() ? "correct" : report_text(problems.front(), 100)});
    }
    publish(report);
}

}  // namespace
}  // namespace tirnel::test

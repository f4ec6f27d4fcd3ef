// Network faults: `stavemill sync` updates an install through a proxy that
// resets, stalls, refuses, truncates, corrupts and slows the answers. Every
// run either completes with every file correct or ends with a clear error
// that leaves the previous install whole; a later run then completes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "child.hpp"
#include "fault_proxy.hpp"
#include "patcher/locked_sync.hpp"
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

// Waits and limits of the child at 3 %: 900 ms of silence is a stall, a JSON
// request may take 450 ms, back-off waits run from 15 ms to 300 ms.
const std::map<std::string, std::string> k_child_env = {{"TIRNEL_TEST_TIME_SCALE", "0.03"}};

constexpr std::size_t k_kib = 1024;

// Writes the bytes given to the ReleaseBuilder once more, as plain files. The two build folders
// are the reference trees that install_differences holds an install against, so the checks do not
// depend on chunks or manifests.
void write_build(const fs::path& dir, const std::vector<SourceFile>& files) {
    for (const auto& f : files) write_file(dir / f.path, f.content);
}

// Two published releases and one installed 1.0.0, which each case copies as its starting point.
// Members are built in the order written, and that order matters: the paths derive from tmp, and
// proxy needs the port of a server that already exists. They are destroyed in reverse, so the
// proxy goes before its server and the scratch folder goes last.
struct World {
    ScratchDir tmp{"tirnel-net"};
    fs::path served = tmp / "served";
    fs::path one = tmp / "build-1.0.0";
    fs::path two = tmp / "build-2.0.0";
    fs::path base = tmp / "base-install";
    HttpServer server;
    FaultProxy proxy{server.port()};

    World() {
        ReleaseBuilder builder(served, 128 * k_kib);
        const std::vector<SourceFile> files_one = {
            {"Kestrun.exe", random_bytes(600 * k_kib, 1)},
            {"Content/a.pak", random_bytes(1200 * k_kib, 2)},
            {"Content/b.pak", random_bytes(900 * k_kib, 3)},
            {"Content/c.dat", random_bytes(300 * k_kib, 4)},
            {"Config/game.ini", random_bytes(3 * k_kib, 5)},
        };
        // Content/c.dat keeps its size and seed and stands for an unchanged file; d.pak is new and
        // game.ini grows from 3 to 4 KiB. These six sizes add up to 3504 KiB, the "6 files, 3.4
        // MiB" of the report text below, so a change here has to be carried there.
        const std::vector<SourceFile> files_two = {
            {"Kestrun.exe", random_bytes(600 * k_kib, 11)},
            {"Content/a.pak", random_bytes(1200 * k_kib, 12)},
            {"Content/b.pak", random_bytes(900 * k_kib, 13)},
            {"Content/c.dat", random_bytes(300 * k_kib, 4)},
            {"Content/d.pak", random_bytes(500 * k_kib, 15)},
            {"Config/game.ini", random_bytes(4 * k_kib, 16)},
        };
        builder.publish("1.0.0", files_one);
        builder.publish("2.0.0", files_two);
        write_build(one, files_one);
        write_build(two, files_two);
        server.serve_folder(served);
        patcher::LauncherConfig config{
            .patch_url = server.url(), .install_dir = base, .data_dir = {}};
        std::atomic<bool> cancel{false};
        // Installs in-process and straight from the server, not through the proxy, so no fault
        // plan can touch the base. A failure throws out of the constructor, because no case can be
        // judged without a whole 1.0.0 to start from.
        auto installed =
            patcher::run_locked_sync(config, "1.0.0", cancel, false, nullptr, [](auto) {});
        if (!installed)
            throw std::runtime_error("base install failed: " + installed.error().display());
    }
};

// Built on the first call and then shared by the tests of the process. If the constructor throws,
// the static stays unbuilt and a later call tries again. SetUpTestSuite makes the first call, so a
// broken setup shows there and not inside a case.
World& world() {
    static World w;
    return w;
}

// Complete and ClearError fix how the faulted run must end, Either leaves that open. The file
// checks do not depend on it: exit status 0 is held against 2.0.0, another status against 1.0.0.
enum class Expect { Complete, ClearError, Either };

// The name also becomes the first cell of the table row, without passing through report_text, so
// it must hold no "|" and no line break.
struct Case {
    std::string name;
    std::function<Fault(const ProxiedRequest&)> plan;
    Expect expect;
};

// Searches from the end, so of several errors the last one counts. The result is empty when no
// line starts with "Error: ", which run_cases treats as a failure even at status 1.
std::string last_error_line(const ChildEnd& end) {
    for (auto it = end.err_lines.rbegin(); it != end.err_lines.rend(); ++it) {
        if (it->starts_with("Error: ")) return *it;
    }
    return {};
}

class NetworkFaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { (void)world(); }

    // Takes each case through two syncs to 2.0.0 on its own copy of the base: one under the plan,
    // one without faults. Problems are collected as text instead of being asserted at once, so a
    // bad case still gets its second run, its row and its counts, and the cases after it still
    // run. The section is published after the loop, so an exception on the way leaves it
    // unwritten.
    void run_cases(const std::string& key, const std::string& title, const std::string& what,
                   const std::vector<Case>& cases, std::vector<std::string> notes = {}) {
        World& w = world();
        ReportSection report{
            .key = key,
            .title = title,
            .what = what,
            .table_head = {"faults", "injected", "expected", "outcome", "next run", "verdict"},
            .notes = std::move(notes)};
        int index = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Key and index keep the folders apart: the third case of "2-network-2-fatal" works in
            // "run-2-network-2-fatal-2".
            const fs::path install = w.tmp / ("run-" + key + "-" + std::to_string(index++));
            copy_tree(w.base, install);

            // The plan must be in place before the child starts, or the first manifest request
            // would be answered under the previous case's plan.
            w.proxy.set_plan(c.plan);
            Child child({stavemill_path(), "sync", w.proxy.url(), install.string(), "2.0.0"},
                        k_child_env);
            const ChildEnd end = child.wait();
            // Read before the plan is replaced below, so that the row tells of the faulted run.
            // Two faults of one kind and one of another give a total of 3 and a text of two parts
            // joined by a comma.
            const auto injected = w.proxy.injected();
            std::uint64_t injected_total = 0;
            std::string injected_text;
            for (const auto& [kind, count] : injected) {
                injected_total += count;
                injected_text += (injected_text.empty() ? "" : ", ") + std::to_string(count) + " " +
                                 fault_name(kind);
            }

            std::vector<std::string> problems;
            std::string outcome;
            // Narrower than a problem: set only when files differ from the build they must match.
            // A wrong exit status, an absent error line or leftovers in the state folder make the
            // run incorrect without counting as lost data.
            bool lost = false;
            if (end.status == 0) {
                outcome = "completed";
                if (c.expect == Expect::ClearError)
                    problems.push_back("completed, but an error was expected");
                for (const auto& p : install_differences(install, w.two)) {
                    problems.push_back("after completing: " + p);
                    lost = true;
                }
            } else {
                const std::string error = last_error_line(end);
                outcome = error.empty()
                              ? "status " + std::to_string(end.status) + " without an error line"
                              : error;
                // Both halves are required: status 2 with an error line fails here just as status
                // 1 without one does.
                if (end.status != 1 || error.empty())
                    problems.push_back("not a clear error: " + outcome);
                if (c.expect == Expect::Complete)
                    problems.push_back("failed, but completion was expected: " + outcome);
                // A run that gave up must have left the old install alone, so the comparison is
                // with 1.0.0. A Kestrun.exe already swapped to 2.0.0 would show as wrong content,
                // and Content/d.pak as not in the build.
                for (const auto& p : install_differences(install, w.one)) {
                    problems.push_back("1.0.0 not whole after the error: " + p);
                    lost = true;
                }
            }

            // The second sync works in the same folder, on whatever state the first one left, so
            // it shows that an interrupted update can be taken up again. After a first run that
            // completed, it must still exit with 0 and leave 2.0.0 in place.
            w.proxy.set_plan({});
            Child again({stavemill_path(), "sync", w.proxy.url(), install.string(), "2.0.0"},
                        k_child_env);
            const ChildEnd done = again.wait();
            const std::string next =
                done.status == 0 ? "completed" : "failed: " + last_error_line(done);
            if (done.status != 0) problems.push_back("next run " + next);
            const auto differences = install_differences(install, w.two);
            for (const auto& p : differences) problems.push_back("after the next run: " + p);
            std::string why;
            if (!state_is_clean(install, &why)) problems.push_back(why);
            lost = lost || !differences.empty();

            // ADD_FAILURE does not leave the function, so the counters and the row below are still
            // filled in. The verdict cell has room for the first problem only; the test output
            // lists them all.
            for (const auto& p : problems) ADD_FAILURE() << p;
            ++report.runs;
            report.faults += injected_total;
            report.correct += problems.empty() ? 1 : 0;
            report.lost += lost ? 1 : 0;
            const char* expected = c.expect == Expect::Complete     ? "completes"
                                   : c.expect == Expect::ClearError ? "clear error"
                                                                    : "either";
            // Six cells, in the order of table_head. Outcome, next run and verdict can carry child
            // output with ports, temporary paths or "|", so they go through report_text to keep
            // the table intact and alike from run to run.
            report.rows.push_back(
                {c.name, injected_text.empty() ? "none" : injected_text, expected,
                 report_text(outcome, 220), report_text(next, 60),
                 problems.empty() ? "correct" : report_text(problems.front(), 100)});
            fs::remove_all(install);
        }
        publish(report);
    }
};

Fault fault(FaultKind kind, std::uint64_t bytes = 0, std::chrono::milliseconds pause = 0ms) {
    return Fault{kind, bytes, pause};
}

// Chunk requests whose index is in the list get the fault.
std::function<Fault(const ProxiedRequest&)> on_chunks(std::vector<std::uint64_t> indexes, Fault f) {
    // The list and the fault are captured by value, because the function is called long after
    // on_chunks has returned. A default Fault lets a request pass, which is also the answer for
    // requests that are not for chunks.
    return [indexes, f](const ProxiedRequest& r) {
        if (!r.is_chunk) return Fault{};
        return std::find(indexes.begin(), indexes.end(), r.chunk_index) != indexes.end() ? f
                                                                                         : Fault{};
    };
}

// Faults the first count requests that are not for chunks, then lets the rest pass. With count 4,
// seen is 0, 1, 2 and 3 for the faulted requests and 4 for the first that gets through.
std::function<Fault(const ProxiedRequest&)> on_manifest(std::uint64_t count, Fault f) {
    // Copying a std::function copies the lambda, as happens when a Case is copied into the vector.
    // The shared pointer makes such copies advance one count instead of each starting at 0.
    // Nothing resets it, so a further case needs a call of its own.
    auto seen = std::make_shared<std::uint64_t>(0);
    return [count, f, seen](const ProxiedRequest& r) {
        // The order of the two tests matters: a chunk request returns before the increment and
        // uses up none of the count.
        if (r.is_chunk || (*seen)++ >= count) return Fault{};
        return f;
    };
}

TEST_F(NetworkFaults, RetriedFaultsComplete) {
    // These cases set a lower bound for the retry rules. After four 503 answers to the manifest,
    // for instance, the run can complete only if it asks a fifth time, so fewer attempts in the
    // engine would fail this test.
    run_cases(
        "2-network-1-retried", "Network faults that retries absorb",
        "Each run of the three network scenarios updates a copy of an installed 1.0.0 to 2.0.0 "
        "(6 files, 3.4 MiB in 128 KiB chunks) with `stavemill sync` through the fault proxy, with "
        "the child's waits and limits at 3 % (a stall is 900 ms of silence). The run must "
        "complete with every file correct, or end with status 1 and an \"Error: \" line while "
        "1.0.0 stays whole; then a run without faults must complete and leave a clean state "
        "folder. Here every fault is one the retry rules absorb, so each run must complete.",
        {
            {"connection reset before the answer, every third chunk request (12)",
             on_chunks({0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33},
                       fault(FaultKind::ResetBeforeHead)),
             Expect::Complete},
            {"no answer at all to the first 3 chunk requests",
             on_chunks({0, 1, 2}, fault(FaultKind::StallBeforeHead)), Expect::Complete},
            {"stall after 64 KiB of the body, chunk requests 0, 4 and 8",
             on_chunks({0, 4, 8}, fault(FaultKind::StallInBody, 64 * k_kib)), Expect::Complete},
            {"503 burst: the first 10 chunk requests",
             on_chunks({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, fault(FaultKind::Status503)),
             Expect::Complete},
            {"503 burst on the manifest: 4 answers", on_manifest(4, fault(FaultKind::Status503)),
             Expect::Complete},
            {"manifest reset 2 times before the answer",
             on_manifest(2, fault(FaultKind::ResetBeforeHead)), Expect::Complete},
            {"one flipped byte in the first 8 chunk answers",
             on_chunks({0, 1, 2, 3, 4, 5, 6, 7}, fault(FaultKind::FlipByte, 70'000)),
             Expect::Complete},
            {"slow drip: every answer in 8 KiB pieces 3 ms apart",
             [](const ProxiedRequest&) { return fault(FaultKind::Drip, 8 * k_kib, 3ms); },
             Expect::Complete},
        },
        {"Flipped bytes go into chunk answers, which are checked against their SHA-256. A "
         "manifest carries no signature of its own: a byte changed in transit that still parses "
         "and validates would be taken as the release and kept in pending.json, so only the "
         "transport (HTTPS) guards it; that case is not injected here."});
}

TEST_F(NetworkFaults, FatalFaultsEndWithAClearErrorAndResume) {
    // The 1000 for the manifest only has to exceed the attempts a run makes. The faulted chunk
    // indexes are low, so that the run reaches them before it could finish.
    run_cases(
        "2-network-2-fatal", "Network faults that end the run",
        "The same update and checks, with faults the retry rules do not absorb: a body cut "
        "short is not retried (on a lone source the run ends), and refusals that outlast every "
        "attempt end the run with the last error. Each must end clearly and resume.",
        {
            {"connection reset in the body after 16 KiB, chunk requests 2 and 5",
             on_chunks({2, 5}, fault(FaultKind::ResetInBody, 16 * k_kib)), Expect::ClearError},
            {"truncated body: chunk request 1 closed after half its length",
             on_chunks({1}, fault(FaultKind::Truncate, 64 * k_kib)), Expect::ClearError},
            {"truncated manifest: closed after 100 bytes",
             on_manifest(1, fault(FaultKind::Truncate, 100)), Expect::ClearError},
            {"503 on every manifest request", on_manifest(1000, fault(FaultKind::Status503)),
             Expect::ClearError},
            {"503 on every chunk request",
             [](const ProxiedRequest& r) {
                 // The manifest must pass here, or the run would end before its first chunk
                 // request and repeat the case above.
                 return r.is_chunk ? fault(FaultKind::Status503) : Fault{};
             },
             Expect::ClearError},
            {"every connection reset at once",
             [](const ProxiedRequest&) { return fault(FaultKind::ResetBeforeHead); },
             Expect::ClearError},
        });
}

// A seeded mix of every fault on about a third of the requests: whatever the
// outcome, nothing may be lost.
TEST_F(NetworkFaults, MixedFaults) {
    std::vector<Case> cases;
    for (std::uint64_t seed : {1, 2, 3, 4}) {
        auto plan = [seed](const ProxiedRequest& r) {
            // A fresh generator per request makes the fault a function of seed and request index
            // alone, without state shared between connections. Seed 2 and index 5 give 2'000'011;
            // the seeds' ranges stay apart until an index reaches 1'000'003.
            std::mt19937_64 rng(seed * 1'000'003 + r.index);
            if (rng() % 3 != 0) return Fault{};
            static const FaultKind kinds[] = {FaultKind::ResetBeforeHead, FaultKind::ResetInBody,
                                              FaultKind::StallBeforeHead, FaultKind::StallInBody,
                                              FaultKind::Status503,       FaultKind::Truncate,
                                              FaultKind::FlipByte,        FaultKind::Drip};
            const FaultKind kind = kinds[rng() % std::size(kinds)];
            // The third draw gives 0 to 98'303 bytes, so a cut or stall can fall at the very start
            // of a body or deep inside it. Adding a draw before this one would change what each
            // seed produces.
            return fault(kind, rng() % (96 * k_kib), 2ms);
        };
        cases.push_back(
            {"seed " + std::to_string(seed) + ": a random fault on a third of all requests", plan,
             Expect::Either});
    }
    run_cases("2-network-3-mixed", "Mixed network faults",
              "The same update and checks, with a seeded random fault of any kind on a third of "
              "all requests; which of them end the run depends on the order the four downloads "
              "ask in, so either outcome is right as long as nothing is lost.",
              cases);
}

}  // namespace
}  // namespace tirnel::test

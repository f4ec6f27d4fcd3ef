/*
 * Runs the queue against real folders: each test works in scratch folders of its own, calls the
 * queue functions and then checks what is left on disk or what read_queued_events returns. Because
 * most operations are silent on failure, the names and contents of the files are the main
 * evidence, gathered by the snapshot helpers below. Locking is tested both within one process, by
 * holding the lock while recording, and across child processes that race on one folder.
 */
#include "telemetry/queue.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "platform/platform.hpp"
#include "support/fork.hpp"
#include "telemetry/queue_install_events.hpp"
#include "telemetry/uuid.hpp"

namespace tirnel::telemetry {
namespace {

using namespace std::chrono;

// A fresh folder under the system temp folder, removed with its contents.
class Scratch {
  public:
    // The random id in the name keeps tests that run at the same time out of each other's folders.
    Scratch() : m_path(fs::temp_directory_path() / ("tirnel-telemetry-" + *new_uuid_v4())) {
        fs::create_directories(m_path);
    }
    // The error_code overload reports a failed removal without throwing, which matters in a
    // destructor; the folder is then simply left behind.
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

// Returns void because ASSERT_TRUE needs that; a failure leaves this helper only, and the calling
// test goes on.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry of a folder: name -> content, or "<dir>" for a folder.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Sorted by name, so two snapshots can be compared whatever order the folder lists its entries
    // in. What lies inside a subfolder is not looked at.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        entries[name] = entry.is_directory() ? "<dir>" : read_text(entry.path());
    }
    return entries;
}

// For tests whose file contents hold a random id or the current time and so cannot be compared as
// a whole.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> result;
    for (const auto& [name, content] : snapshot(folder)) result.insert(name);
    return result;
}

// The 4 opening the third group is the UUID version, and one of 8, 9, a or b opening the fourth is
// the variant. Upper-case digits are refused. The pattern is static so that it is compiled only
// once.
bool is_uuid_v4(const std::string& text) {
    static const std::regex form(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, form);
}

std::string event_json(std::string_view id, EventKind kind, std::uint64_t at) {
    return event_to_json(Event{std::string(id), kind, "0.2.13", at});
}

// Uses the same conversion as the queue, so readings taken before and after a call bracket the
// event's `at` with no rounding difference.
std::uint64_t now_ms() {
    return event_time_ms(system_clock::now());
}

// Has the signature of Clock, so it can be passed wherever a test needs a time that event_time_ms
// turns into 0.
system_clock::time_point before_1970() {
    return system_clock::time_point{} - seconds(5);
}

// Fills folder with count entries of every kind the queue limit counts alike.
void fill(const fs::path& folder, std::size_t count) {
    const char* special[] = {"open.lock", "send.lock", "first-open.sent", "a-start.pending",
                             "broken.json"};
    // Counts entries made so far. The subfolder and the five special names come first, event files
    // make up the rest: a count of 64 gives 1 + 5 + 58, with ids id0 to id57.
    std::size_t made = 0;
    if (count > 0) {
        fs::create_directory(folder / "sub");
        ++made;
    }
    for (const char* name : special) {
        // Ends the special names early when count is below six, so the folder never holds more
        // than was asked for.
        if (made == count) break;
        write_text(folder / name, "x");
        ++made;
    }
    for (std::size_t i = 0; made < count; ++i, ++made) {
        write_text(folder / ("id" + std::to_string(i) + "-end.json"),
                   event_json("id" + std::to_string(i), EventKind::InstallCompleted, i));
    }
}

TEST(QueueEvent, EmptyFolderGetsOneStartFileAndNoPendingFile) {
    Scratch scratch;
    const auto folder = scratch.path() / "data" / "telemetry";  // parents created too
    const auto before = now_ms();
    const std::string id = record_install_started(folder);
    const auto after = now_ms();

    ASSERT_TRUE(is_uuid_v4(id)) << id;
    // Comparing the exact set also shows that the temporary "-start.pending" file is gone after
    // the rename.
    EXPECT_EQ(names(folder), std::set<std::string>{id + "-start.json"});
    const auto event = parse_event(read_text(folder / (id + "-start.json")));
    ASSERT_TRUE(event) << event.error().display();
    EXPECT_EQ(event->id, id);
    EXPECT_EQ(event->kind, EventKind::InstallStarted);
    // Must equal settings::k_launcher_version, which write_event puts into each event, so this
    // text has to change together with that setting.
    EXPECT_EQ(event->version, "0.2.13");
    // The real clock is used here, so `at` can only be bounded; equality is allowed because all
    // three readings may fall in one millisecond.
    EXPECT_GE(event->at, before);
    EXPECT_LE(event->at, after);
}

TEST(QueueEvent, LimitCountsEveryEntry) {
    const struct {
        // The limit is checked before writing: with 63 entries the new file becomes the 64th, with
        // 64 it is dropped. The 70 row covers a folder already past the limit, which a test for
        // equality alone would let through.
        std::size_t entries;
        bool written;
    } cases[] = {{0, true}, {63, true}, {64, false}, {70, false}};
    for (const auto& c : cases) {
        Scratch scratch;
        fill(scratch.path(), c.entries);
        auto expected = snapshot(scratch.path());
        // Checks the helper itself, since a wrong number of entries would test a different
        // boundary.
        ASSERT_EQ(expected.size(), c.entries);

        const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
        queue_event(scratch.path(), id, EventKind::InstallFailed, "end");
        auto actual = snapshot(scratch.path());
        if (c.written) {
            ASSERT_TRUE(actual.contains(id + "-end.json")) << c.entries;
            const auto event = parse_event(actual[id + "-end.json"]);
            ASSERT_TRUE(event);
            EXPECT_EQ(event->kind, EventKind::InstallFailed);
            // With the new file taken out, one comparison serves both outcomes: no other entry was
            // added, removed or changed.
            actual.erase(id + "-end.json");
        }
        EXPECT_EQ(actual, expected) << c.entries;
    }
}

TEST(QueueEvent, FolderThatCannotBeCreatedDropsTheEvent) {
    Scratch scratch;
    // A plain file stands where the folder should be. The first path below is that file and the
    // second lies beneath it, so neither can be made into a folder.
    write_text(scratch.path() / "telemetry", "not a folder");
    for (const auto& folder : {scratch.path() / "telemetry", scratch.path() / "telemetry" / "q"}) {
        // An id comes back even though nothing could be queued, so the caller still has one for
        // the end event.
        EXPECT_TRUE(is_uuid_v4(record_install_started(folder)));
        queue_event(folder, "id", EventKind::InstallCompleted, "end");
        record_first_open(folder, false);
        record_first_open(folder, true);
        // Reading is the one call in this loop that reports the failure instead of swallowing it.
        EXPECT_FALSE(read_queued_events(folder));
    }
    EXPECT_EQ(snapshot(scratch.path()),
              (std::map<std::string, std::string>{{"telemetry", "not a folder"}}));
}

TEST(WriteEvent, ClockBefore1970GivesZero) {
    Scratch scratch;
    const auto path = scratch.path() / "old-start.json";
    ASSERT_TRUE(write_event(path, "old", EventKind::InstallStarted, before_1970));
    EXPECT_EQ(read_text(path),
              R"({"id":"old","kind":"install_started","version":"0.2.13","at":0})");

    // queue_event has to pass its clock on; if it fell back to the default, `at` would be the
    // present time and not 0.
    queue_event(scratch.path(), "q", EventKind::InstallCompleted, "end", before_1970);
    const auto event = parse_event(read_text(scratch.path() / "q-end.json"));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->at, 0u);
}

TEST(WriteEvent, ReplacesAnExistingFile) {
    Scratch scratch;
    const auto path = scratch.path() / "x-end.json";
    write_text(path, "stale");
    // This is exactly the temporary name write_event derives from x-end.json, so the leftover must
    // be overwritten and then renamed away, not block the write.
    write_text(scratch.path() / "x-end.pending", "left by a crash");
    ASSERT_TRUE(write_event(path, "x", EventKind::InstallCompleted));
    EXPECT_EQ(names(scratch.path()), std::set<std::string>{"x-end.json"});
    EXPECT_TRUE(parse_event(read_text(path)));
}

TEST(WriteEvent, FailureReportsAndRemovesTheTemporaryFile) {
    Scratch scratch;
    // The final name is a folder with content: the rename fails.
    fs::create_directory(scratch.path() / "a-start.json");
    write_text(scratch.path() / "a-start.json" / "inside", "kept");
    EXPECT_FALSE(write_event(scratch.path() / "a-start.json", "a", EventKind::InstallStarted));
    // The event had already been written to a-start.pending when the rename failed, so its absence
    // shows that the clean-up ran.
    EXPECT_EQ(names(scratch.path()), std::set<std::string>{"a-start.json"});
    EXPECT_EQ(read_text(scratch.path() / "a-start.json" / "inside"), "kept");

    // The temporary name is a folder: the write fails and nothing appears.
    Scratch second;
    fs::create_directory(second.path() / "b-start.pending");
    EXPECT_FALSE(write_event(second.path() / "b-start.json", "b", EventKind::InstallStarted));
    // The clean-up is attempted after this failure too, and it must leave a folder at the
    // temporary name alone.
    EXPECT_EQ(names(second.path()), std::set<std::string>{"b-start.pending"});
}

// Creates count empty slot files and returns them in the order the folder
// lists them, so that a test decides which event the listing gives first.
std::vector<fs::path> slots_in_listing_order(const fs::path& folder, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        write_text(folder / ("slot" + std::to_string(i) + ".json"), "");
    }
    // Callers overwrite these files in place and do not recreate them, so that the order seen here
    // still holds when the queue lists the folder again.
    std::vector<fs::path> slots;
    const auto listed = platform::list_dir(folder);
    // An EXPECT, because ASSERT cannot be used in a function that returns a value; after a failure
    // the caller stops on the number of slots.
    EXPECT_TRUE(listed);
    if (listed) {
        for (const auto& entry : *listed) slots.push_back(folder / entry.name);
    }
    return slots;
}

TEST(ReadQueuedEvents, OrdersByTimeThenStartKindsFirstThenListing) {
    using K = EventKind;
    // Two start kinds, or two end kinds, rank equally at the same time, so listing order decides
    // between them. In the last case the events at 5 are positions 2 to 5: the start kinds 3 and 4
    // go first, then the end kinds 2 and 5, and after them 0 at time 7 and 1 at time 9.
    const struct {
        std::vector<std::pair<EventKind, std::uint64_t>> listed;  // kind and at, in listing order
        std::vector<std::size_t> expected;                        // positions in queue order
    } cases[] = {
        {{{K::InstallCompleted, 5}, {K::InstallStarted, 5}}, {1, 0}},
        {{{K::InstallStarted, 5}, {K::InstallCompleted, 5}}, {0, 1}},
        {{{K::InstallStarted, 5}, {K::FirstOpen, 5}}, {0, 1}},
        {{{K::FirstOpen, 5}, {K::InstallStarted, 5}}, {0, 1}},
        {{{K::InstallFailed, 5}, {K::InstallCompleted, 5}}, {0, 1}},
        {{{K::InstallStarted, 9}, {K::InstallCompleted, 2}}, {1, 0}},
        {{{K::InstallFailed, 7},
          {K::InstallStarted, 9},
          {K::InstallCompleted, 5},
          {K::InstallStarted, 5},
          {K::FirstOpen, 5},
          {K::InstallFailed, 5}},
         {3, 4, 2, 5, 0, 1}},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        const auto slots = slots_in_listing_order(scratch.path(), c.listed.size());
        ASSERT_EQ(slots.size(), c.listed.size());
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const auto& [kind, at] = c.listed[i];
            // The id carries the listing position, which is what the expected order is checked
            // against below.
            write_text(slots[i], event_json("e" + std::to_string(i), kind, at));
        }
        const auto events = read_queued_events(scratch.path());
        ASSERT_TRUE(events);
        ASSERT_EQ(events->size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ((*events)[i].event.id, "e" + std::to_string(c.expected[i])) << i;
            EXPECT_EQ((*events)[i].path, slots[c.expected[i]]) << i;
        }
    }
}

TEST(ReadQueuedEvents, SkipsWhatIsNotAnEventAndLeavesItInPlace) {
    Scratch scratch;
    const auto& dir = scratch.path();
    // Files given this text unchanged are skipped for their names alone: the extension must be
    // exactly "json" in lower case, and a name whose only dot comes first has no extension.
    const std::string valid = event_json("v", EventKind::InstallStarted, 1);
    write_text(dir / "upper.JSON", valid);
    write_text(dir / "mixed.Json", valid);
    write_text(dir / "empty-object.json", "{}");
    write_text(dir / "empty.json", "");
    // A valid event followed by a second JSON value: only whitespace may follow the event, so the
    // whole file is skipped and not read in part.
    write_text(dir / "trailing.json", valid + "\n{}");
    write_text(dir / "unknown-kind.json",
               R"({"id":"u","kind":"Install_started","version":"v","at":1})");
    write_text(dir / "v-start.pending", valid);
    write_text(dir / ".json", valid);
    write_text(dir / "no-extension", valid);
    // The byte 0xff cannot occur in UTF-8, so this name is not Unicode and is ruled out before its
    // extension is considered.
    write_text(dir / "bad\xff.json", valid);
    write_text(dir / "open.lock", "");
    // Has the right extension, so the name check lets it through and it must be dropped at the
    // attempt to read it.
    fs::create_directory(dir / "folder.json");
    write_text(
        dir / "extra.json",
        R"({"extra":{"a":[1]},"id":"x","kind":"install_completed","version":"0.2.12","at":2})");
    // Its `at` of 3 comes after the 2 in extra.json, which fixes the order of the two results
    // whatever the listing order.
    write_text(dir / "good.json", event_json("g", EventKind::FirstOpen, 3));
    const auto before = snapshot(dir);

    for (int round = 0; round < 2; ++round) {  // offered again, unchanged, every time
        const auto events = read_queued_events(dir);
        ASSERT_TRUE(events);
        ASSERT_EQ(events->size(), 2u);
        EXPECT_EQ((*events)[0].path, dir / "extra.json");
        EXPECT_EQ(event_to_json((*events)[0].event),
                  R"({"id":"x","kind":"install_completed","version":"0.2.12","at":2})");
        EXPECT_EQ((*events)[1].path, dir / "good.json");
        EXPECT_EQ((*events)[1].event, (Event{"g", EventKind::FirstOpen, "0.2.13", 3}));
        EXPECT_EQ(snapshot(dir), before);
    }
}

TEST(ReadQueuedEvents, MissingFolderIsTheListingError) {
    Scratch scratch;
    // A missing folder is an error and not an empty queue; reading does not create it.
    const auto events = read_queued_events(scratch.path() / "absent");
    ASSERT_FALSE(events);
    EXPECT_EQ(events.error().kind(), platform::IoErrorKind::NotFound);
}

TEST(RecordFirstOpen, KnownInstallWritesOnlyAnEmptySentMarker) {
    Scratch scratch;
    const auto folder = scratch.path() / "telemetry";
    record_first_open(folder, true);
    // The lock file stays in the folder for good: only the lock on it is released, so it appears
    // in the expected names of the tests that follow.
    EXPECT_EQ(snapshot(folder),
              (std::map<std::string, std::string>{{"first-open.sent", ""}, {"open.lock", ""}}));
    // Later starts never make the event, whatever they know.
    record_first_open(folder, false);
    record_first_open(folder, true);
    EXPECT_EQ(names(folder), (std::set<std::string>{"first-open.sent", "open.lock"}));
    // The marker's extension is "sent", so the reader passes over it and the queue counts as
    // empty.
    ASSERT_TRUE(read_queued_events(folder));
    EXPECT_TRUE(read_queued_events(folder)->empty());
}

TEST(RecordFirstOpen, NewInstallQueuesOneEventForGood) {
    Scratch scratch;
    const auto folder = scratch.path() / "telemetry";
    record_first_open(folder, false);
    EXPECT_EQ(names(folder), (std::set<std::string>{"first-open.json", "open.lock"}));
    // Holds a random id and a time, so finding the same text later proves the file was not written
    // anew.
    const std::string written = read_text(folder / "first-open.json");
    const auto events = read_queued_events(folder);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ((*events)[0].event.kind, EventKind::FirstOpen);
    EXPECT_TRUE(is_uuid_v4((*events)[0].event.id));

    // Next start, not sent yet: the queued event stays as it is.
    record_first_open(folder, false);
    EXPECT_EQ(read_text(folder / "first-open.json"), written);

    // Next start after the sender finished it: no second event, and the
    // finished event is not truncated into a marker either.
    fs::rename(folder / "first-open.json", folder / "first-open.sent");
    record_first_open(folder, false);
    record_first_open(folder, true);
    EXPECT_EQ(snapshot(folder), (std::map<std::string, std::string>{{"first-open.sent", written},
                                                                    {"open.lock", ""}}));
}

TEST(RecordFirstOpen, SkipsWhileAnotherHolderHasTheLock) {
    Scratch scratch;
    write_text(scratch.path() / "open.lock", "");
    {
        // Held by this same process through a separate open of the file; it must still turn away
        // the handle record_first_open opens for itself.
        auto lock = platform::open_lock_file(scratch.path() / "open.lock");
        ASSERT_TRUE(lock);
        ASSERT_TRUE(platform::lock_exclusive_nowait(*lock));
        record_first_open(scratch.path(), false);
        record_first_open(scratch.path(), true);
        // The marker for a known install is missing as well, since that path also needs the lock.
        EXPECT_EQ(names(scratch.path()), std::set<std::string>{"open.lock"});
    }
    // A later run tries again, and its own lock is gone when it returns.
    record_first_open(scratch.path(), false);
    EXPECT_TRUE(fs::exists(scratch.path() / "first-open.json"));
    auto lock = platform::open_lock_file(scratch.path() / "open.lock");
    ASSERT_TRUE(lock);
    EXPECT_TRUE(platform::lock_exclusive_nowait(*lock));
}

TEST(RecordFirstOpen, IsNotHeldBackByAFullQueue) {
    Scratch scratch;
    fill(scratch.path(), 64);
    // fill makes a first-open.sent, which alone would stop the recording. Renaming it removes that
    // marker while the folder stays at 64 entries.
    fs::rename(scratch.path() / "first-open.sent", scratch.path() / "other.sent");
    record_first_open(scratch.path(), false);
    // The first open goes through write_event directly and not through queue_event, so
    // k_queue_limit is not applied to it.
    EXPECT_TRUE(fs::exists(scratch.path() / "first-open.json"));
}

TEST(RecordFirstOpen, ProcessesRacingMakeExactlyOneEvent) {
    // A race may not show in a single run, hence the rounds; each needs a fresh folder because the
    // event is made once per folder.
    for (int round = 0; round < 5; ++round) {
        Scratch scratch;
        const auto folder = scratch.path() / "telemetry";
        const auto statuses = testing::run_in_children(8, [&](std::size_t) {
            record_first_open(folder, false);
            return 0;
        });
        // Shows only that the children ended normally: record_first_open reports nothing, so the
        // files checked next are the real evidence.
        EXPECT_EQ(statuses, std::vector<int>(8, 0));
        // A child that finds the lock taken gives up, and one that gets it later sees
        // first-open.json and stops, so the number of events does not depend on timing.
        EXPECT_EQ(names(folder), (std::set<std::string>{"first-open.json", "open.lock"}));
        const auto events = read_queued_events(folder);
        ASSERT_TRUE(events);
        ASSERT_EQ(events->size(), 1u);
        EXPECT_EQ((*events)[0].event.kind, EventKind::FirstOpen);
    }
}

TEST(RecordFirstOpen, ProcessesRacingWithDifferentKnowledgeLeaveOneOutcome) {
    for (int round = 0; round < 5; ++round) {
        Scratch scratch;
        const auto folder = scratch.path() / "telemetry";
        const auto statuses = testing::run_in_children(8, [&](std::size_t child) {
            // Odd children claim a known install and try to write the marker, while even ones try
            // to queue the event.
            record_first_open(folder, child % 2 == 1);
            return 0;
        });
        EXPECT_EQ(statuses, std::vector<int>(8, 0));
        const auto entries = names(folder);
        // The first child to get the lock decides the outcome. Both files together would mean that
        // a child had looked for the markers without holding the lock.
        EXPECT_TRUE(entries == (std::set<std::string>{"first-open.json", "open.lock"}) ||
                    entries == (std::set<std::string>{"first-open.sent", "open.lock"}))
            << ::testing::PrintToString(entries);
    }
}

TEST(QueueInstallEvents, RecordsStartAndEndUnderOneId) {
    const struct {
        patcher::InstallEventKind end;
        EventKind expected;
    } cases[] = {{patcher::InstallEventKind::InstallCompleted, EventKind::InstallCompleted},
                 {patcher::InstallEventKind::InstallFailed, EventKind::InstallFailed}};
    for (const auto& c : cases) {
        Scratch scratch;
        QueueInstallEvents hook(scratch.path() / "telemetry");
        // Calls go through the base class, so it is the virtual overrides that are tested.
        patcher::InstallEvents& events = hook;
        const std::string id = events.record_install_started();
        ASSERT_TRUE(is_uuid_v4(id));
        // The start file already uses this id, so the suffix is what keeps the two file names
        // apart.
        events.queue_event(id, c.end, "end");
        EXPECT_EQ(names(hook.folder()),
                  (std::set<std::string>{id + "-start.json", id + "-end.json"}));
        const auto queued = read_queued_events(hook.folder());
        ASSERT_TRUE(queued);
        // Both events may carry the same millisecond; the start kind then sorts first, so the
        // positions checked below do not depend on listing order.
        ASSERT_EQ(queued->size(), 2u);
        EXPECT_EQ((*queued)[0].event.kind, EventKind::InstallStarted);
        EXPECT_EQ((*queued)[1].event.kind, c.expected);
        EXPECT_EQ((*queued)[0].event.id, id);
        EXPECT_EQ((*queued)[1].event.id, id);
    }
}

}  // namespace
}  // namespace tirnel::telemetry

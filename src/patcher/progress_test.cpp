/*
 * Compares the serializers' output with whole JSON strings, so a change in key order, spacing or
 * escaping fails a test. The last test collects records through a sink to check what reaches it.
 */
#include "patcher/progress.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tirnel::patcher {
namespace {

TEST(Progress, SerializesEveryKeyInOrder) {
    // The four counters differ, so two swapped fields would show. The second record uses 2^64 - 1,
    // which must come out digit for digit; a detour through a double would round it.
    EXPECT_EQ(serialize_sync_progress({"scanning-existing", "bin/game.exe", 1, 2, 3, 4}),
              R"({"phase":"scanning-existing","current_file":"bin/game.exe","files_done":1,)"
              R"("files_total":2,"bytes_done":3,"bytes_total":4})");
    // An absent file is null, never left out or written as "".
    EXPECT_EQ(
        serialize_sync_progress({"downloading", std::nullopt, 0, 0, 0, 18446744073709551615u}),
        R"({"phase":"downloading","current_file":null,"files_done":0,"files_total":0,)"
        R"("bytes_done":0,"bytes_total":18446744073709551615})");
    // The retry notice's dash and a quote in a path pass through as UTF-8 / escaped.
    EXPECT_EQ(
        serialize_sync_progress({"Connection interrupted \u2014 retrying 2/3", "a\"b", 0, 0, 0, 0}),
        "{\"phase\":\"Connection interrupted \xE2\x80\x94 retrying 2/3\","
        "\"current_file\":\"a\\\"b\",\"files_done\":0,\"files_total\":0,\"bytes_done\":0,"
        "\"bytes_total\":0}");
}

TEST(Progress, SerializesSummary) {
    EXPECT_EQ(
        serialize_sync_summary({"1.2.0", 3, 1, 4096, false, 7, 2}),
        R"({"version":"1.2.0","files_downloaded":3,"files_removed":1,"bytes_downloaded":4096,)"
        R"("already_up_to_date":false,"files_cached":7,"files_hashed":2})");
    // An idle sync still writes its zero counters, and the flag appears as a bare true, not as a
    // string or a number.
    EXPECT_EQ(serialize_sync_summary({"1.2.0", 0, 0, 0, true, 0, 0}),
              R"({"version":"1.2.0","files_downloaded":0,"files_removed":0,"bytes_downloaded":0,)"
              R"("already_up_to_date":true,"files_cached":0,"files_hashed":0})");
}

TEST(Progress, ReportBuildsRecordAndToleratesNoSink) {
    std::vector<SyncProgress> seen;
    // The sink owns the record it is given, so it can move it into the list.
    ProgressSink sink = [&](SyncProgress p) { seen.push_back(std::move(p)); };
    std::string phase = "installing";
    report_progress(sink, phase, std::string("x/y"), 1, 2, 3, 4);
    phase = "changed";  // the record owns its copy
    report_progress(sink, "complete", std::nullopt, 5, 6, 7, 8);
    // Stops the test here on a wrong count, since the lines below index both records.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (SyncProgress{"installing", "x/y", 1, 2, 3, 4}));
    EXPECT_EQ(seen[1], (SyncProgress{"complete", std::nullopt, 5, 6, 7, 8}));
    // Passes if the call simply returns; without the check for an empty sink it would throw.
    report_progress(ProgressSink{}, "complete", std::nullopt, 0, 0, 0, 0);
}

}  // namespace
}  // namespace tirnel::patcher

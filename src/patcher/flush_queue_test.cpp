/*
 * Checks that a failure stops the queue at the right file: follow-ups before it have run and been
 * counted, those after it do not run. One test fails in a follow-up, under tight and wide limits;
 * the other fails in the flush itself. What the follow-ups wrote is read only after finish(),
 * which waits for the flusher to end its batch, so plain variables are enough.
 */
#include "patcher/flush_queue.hpp"

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tirnel::patcher {
namespace {

namespace fs = std::filesystem;

platform::File written(const fs::path& path) {
    auto file = platform::open_write(path);
    EXPECT_TRUE(file);
    // The length of 1 leaves out the literal's terminating NUL, so the file matches the size of 1
    // given to add().
    EXPECT_TRUE(file->write_all(std::as_bytes(std::span("x", 1))));
    return std::move(*file);
}

TEST(FlushQueue, FollowUpsRunInQueueOrderAndNothingAfterAFailure) {
    // With 1, each add() waits for the file before it; with 64, all 40 files fit without waiting.
    for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
        SCOPED_TRACE(limit);
        test::ScratchDir dir;
        std::vector<int> ran;  // written on the flusher, read after finish()
        FlushQueue queue({.files = limit, .bytes = 1 << 20, .flushers = 4});
        for (int i = 0; i < 40; ++i) {
            auto added = queue.add(written(dir / std::to_string(i)), 1,
                                   [&ran, i](platform::File& file) -> Result<void> {
                                       ran.push_back(i);
                                       if (i == 25) return std::unexpected(other_error("no room"));
                                       TRY(file.close());
                                       return {};
                                   });
            if (!added) {
                // Only once the failure has happened, and it is that failure.
                EXPECT_GT(i, 25);
                EXPECT_EQ(added.error().display(), "no room");
            }
        }
        auto finished = queue.finish();
        ASSERT_FALSE(finished);
        EXPECT_EQ(finished.error().display(), "no room");
        // File 25 ran but failed, so it is in ran and not in the count: 26 calls, 25 done.
        EXPECT_EQ(queue.done(), 25u);
        std::vector<int> expected(26);
        for (int i = 0; i < 26; ++i) expected[i] = i;
        EXPECT_EQ(ran, expected);
    }
}

TEST(FlushQueue, AFileThatCannotBeFlushedStopsTheQueueBeforeItsFollowUp) {
    test::ScratchDir dir;
    bool followed = false;
    FlushQueue queue;
    ASSERT_TRUE(
        queue.add(written(dir / "good"), 1, [](platform::File&) -> Result<void> { return {}; }));
    // A closed handle cannot be flushed.
    ASSERT_TRUE(queue.add(platform::File(), 1, [&](platform::File&) -> Result<void> {
        followed = true;
        return {};
    }));
    auto finished = queue.finish();
    ASSERT_FALSE(finished);
    EXPECT_NE(finished.error().get_if<platform::IoError>(), nullptr);
    EXPECT_FALSE(followed);
    EXPECT_EQ(queue.done(), 1u);
}

}  // namespace
}  // namespace tirnel::patcher

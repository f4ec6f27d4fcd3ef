/*
 * Exercises claim_instance against real lock files in scratch folders, with a lambda playing the
 * channel to the holder. Both claims run in the same process, so the tests count on a second open
 * of the lock file being refused while the first holds its lock.
 */
#include "launcher/instance.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/scratch_dir.hpp"

namespace tirnel::launcher {
namespace {

using std::chrono::milliseconds;
using Outcome = InstanceClaim::Outcome;

// Records what each hand-over call was given, for checking after the claim has returned.
struct Asked {
    std::vector<InstanceId> ids;
    std::vector<milliseconds> waits;
};

TEST(InstanceClaim, FirstHoldsSecondHandsOverToItWithItsLockId) {
    test::ScratchDir dir;
    const auto data = dir / "roaming/Tirnel/launcher-v2";  // missing: made by the claim
    // Zero patience is enough, since a free lock is taken on the first try; with no holder to ask,
    // the hand-over can be null.
    auto first = claim_instance(data, nullptr, milliseconds(0));
    ASSERT_EQ(first.outcome, Outcome::held);

    Asked asked;
    const auto second = claim_instance(
        data,
        [&](const InstanceId& id, milliseconds wait) {
            asked.ids.push_back(id);
            asked.waits.push_back(wait);
            return true;
        },
        milliseconds(5000));
    EXPECT_EQ(second.outcome, Outcome::handed_over);
    EXPECT_FALSE(second.lock);
    ASSERT_EQ(asked.ids.size(), 1u);
    EXPECT_EQ(asked.ids[0], first.lock->id());
    // Shows that the identity was really read: a failed query would have left the default id on
    // both sides, and the comparison above would still pass.
    EXPECT_NE(asked.ids[0], InstanceId{});
    EXPECT_LE(asked.waits[0], milliseconds(5000));
    EXPECT_GT(asked.waits[0], milliseconds(0));
}

TEST(InstanceClaim, WaitsForAHolderThatEndsAndTakesTheSameLock) {
    test::ScratchDir dir;
    auto first = claim_instance(dir.path(), nullptr, milliseconds(0));
    ASSERT_EQ(first.outcome, Outcome::held);
    const InstanceId id = first.lock->id();

    // Nobody takes the hand-over: the holder is ending, and ends while asked.
    int asked = 0;
    // The patience of 60 seconds is only an upper bound. The lock is freed during the first ask,
    // so the retry after a sleep of at most 10 ms succeeds.
    const auto second = claim_instance(
        dir.path(),
        [&](const InstanceId&, milliseconds) {
            if (++asked == 1) first.lock.reset();
            return false;
        },
        milliseconds(60'000), milliseconds(10));
    ASSERT_EQ(second.outcome, Outcome::held);
    // The lock file is neither deleted nor replaced between holders, so its identity stays the
    // same.
    EXPECT_EQ(second.lock->id(), id);
    // A second ask would mean that the retry had failed although the lock was free.
    EXPECT_EQ(asked, 1);
    // Now this one holds it.
    EXPECT_EQ(claim_instance(dir.path(), nullptr, milliseconds(0)).outcome, Outcome::busy);
}

TEST(InstanceClaim, GivesUpWhenTheLockStaysHeldAskingAgainWhileItWaits) {
    test::ScratchDir dir;
    const auto first = claim_instance(dir.path(), nullptr, milliseconds(0));
    ASSERT_EQ(first.outcome, Outcome::held);
    Asked asked;
    const auto second = claim_instance(
        dir.path(),
        [&](const InstanceId& id, milliseconds wait) {
            asked.ids.push_back(id);
            asked.waits.push_back(wait);
            return false;
        },
        milliseconds(300), milliseconds(10));
    EXPECT_EQ(second.outcome, Outcome::busy);
    EXPECT_FALSE(second.lock);
    // The first refusal alone gives one ask; a second proves that the loop asks again after
    // sleeping.
    EXPECT_GT(asked.ids.size(), 1u);
    for (const auto& id : asked.ids) EXPECT_EQ(id, first.lock->id());
    // Each ask waits at most what is left of the patience, and at least one poll.
    for (const auto wait : asked.waits) {
        // The wait is the larger of the time left and the poll, here between 10 and 300 ms.
        EXPECT_LE(wait, milliseconds(300));
        EXPECT_GE(wait, milliseconds(10));
    }
}

TEST(InstanceClaim, AFolderThatCannotHoldTheLockIsUnavailableAndAsksNobody) {
    test::ScratchDir dir;
    test::write_text(dir / "file", "x");
    // A regular file stands where a folder is needed, first as the data folder itself and then as
    // its parent.
    const std::filesystem::path cases[] = {dir / "file", dir / "file" / "below"};
    for (const auto& data : cases) {
        bool asked = false;
        // The lambda would accept the hand-over, so a wrong ask would show up twice: in the flag
        // and as handed_over.
        const auto claim = claim_instance(
            data, [&](const InstanceId&, milliseconds) { return asked = true; }, milliseconds(100));
        EXPECT_EQ(claim.outcome, Outcome::unavailable) << data;
        EXPECT_TRUE(claim.error) << data;
        EXPECT_FALSE(asked) << data;
    }
}

}  // namespace
}  // namespace tirnel::launcher

#include "patcher/claimed_temps.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "support/scratch_dir.hpp"

namespace tirnel::patcher {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_text;

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

TEST(ClaimedTemps, EachWriterHasNamesOfItsOwnAndNeverTakesAnExistingFile) {
    ScratchDir dir;
    auto a = ClaimedTemps::make();
    auto b = ClaimedTemps::make();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->token(), b->token());
    EXPECT_EQ(a->token().size(), 16u);

    const std::string stem = "ab12";
    // A name this writer would take next is already there (left by a run
    // with the same token): the writer moves on to a fresh one.
    write_text(dir / (stem + "." + a->token() + "-0.tmp"), "someone else's");
    auto first = a->create(dir.path(), stem);
    auto second = a->create(dir.path(), stem);
    auto other = b->create(dir.path(), stem);
    ASSERT_TRUE(first && second && other);
    EXPECT_EQ(first->path.filename().string(), stem + "." + a->token() + "-1.tmp");
    EXPECT_EQ(second->path.filename().string(), stem + "." + a->token() + "-2.tmp");
    EXPECT_EQ(other->path.filename().string(), stem + "." + b->token() + "-0.tmp");
    EXPECT_EQ(test::read_text(dir / (stem + "." + a->token() + "-0.tmp")), "someone else's");
    EXPECT_EQ(fs::file_size(first->path), 0u);
}

// A writer clearing a folder removes what writers that have gone left, and
// nothing of a writer still at work, of its own, or of another form.
TEST(ClaimedTemps, OnlyTheLeftoversOfWritersThatHaveGoneAreRemoved) {
    ScratchDir dir;
    auto self = ClaimedTemps::make();
    auto live = ClaimedTemps::make();
    ASSERT_TRUE(self && live);
    const std::string gone = "0123456789abcdef";  // a writer that was killed
    const std::string hash(64, 'c');

    auto live_empty = live->create(dir.path(), hash);  // made, nothing written yet
    auto live_full = live->create(dir.path(), hash);
    ASSERT_TRUE(live_empty && live_full);
    ASSERT_TRUE(live_full->file.write_all(std::as_bytes(std::span("data", 4))));
    auto own = self->create(dir.path(), hash);
    ASSERT_TRUE(own);
    ASSERT_TRUE(own->file.write_all(std::as_bytes(std::span("mine", 4))));
    ASSERT_TRUE(own->file.close());  // unclaimed now, but this writer's own

    struct Case {
        std::string name;
        std::string content;
        bool removed;
        bool old = false;
    };
    const Case cases[] = {
        {hash + "." + gone + "-7.tmp", "half a chunk", true},
        {"manifest.json." + gone + "-0.tmp", "{", true},
        {hash + "." + gone + "-8.tmp", "", false},  // may be a writer before its claim
        {hash + "." + gone + "-9.tmp", "", true, true},
        // Other forms: the old fixed name, a malformed token, no stem, no number.
        {hash + ".tmp", "old tool", false},
        {hash + ".0123456789ABCDEF-1.tmp", "x", false},
        {"." + gone + "-1.tmp", "x", false},
        {hash + "." + gone + "-.tmp", "x", false},
        {hash + "." + gone + "-1.tmpx", "x", false},
        {hash, "an object", false},
    };
    for (const Case& c : cases) {
        write_text(dir / c.name, c.content);
        if (c.old) {
            fs::last_write_time(dir / c.name,
                                fs::file_time_type::clock::now() - std::chrono::hours(2));
        }
    }
    fs::create_directory(dir / (hash + "." + gone + "-10.tmp"));

    self->remove_abandoned(dir.path());
    const std::set<std::string> left = names_in(dir.path());
    for (const Case& c : cases) EXPECT_EQ(left.contains(c.name), !c.removed) << c.name;
    for (const auto* kept : {&live_empty->path, &live_full->path, &own->path}) {
        EXPECT_TRUE(left.contains(kept->filename().string())) << *kept;
    }
    EXPECT_TRUE(left.contains(hash + "." + gone + "-10.tmp"));

    // Once the live writer has gone, its leftovers with data go too.
    live_full->file = platform::File();
    self->remove_abandoned(dir.path());
    EXPECT_FALSE(fs::exists(live_full->path));
    EXPECT_TRUE(fs::exists(live_empty->path));
}

}  // namespace
}  // namespace tirnel::patcher

/*
 * Checks the object store against real files in scratch folders. The first test calls put_in_place
 * directly with different things already standing at the object's name, and tells a kept object
 * from a replaced one by its modification time. The second runs whole packs through ObjectStore
 * and FlushQueue over one shared cloud, changing objects between the end of the flushes and
 * check_in_place.
 */
#include "patcher/object_store.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "patcher/hashing.hpp"
#include "patcher/manifest.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::patcher {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::ScratchDir;
using test::write_text;

// The span only views text, so the string must outlive its use.
std::span<const std::byte> bytes_of(const std::string& text) {
    return std::as_bytes(std::span(text));
}

// What stands at the object's name before the put, and what the put must give.
TEST(ObjectStore, PutInPlaceLeavesAMatchingObjectAndReplacesAnyOtherByRename) {
    const std::string content = "chunk bytes";
    const std::string hash = sha256_hex(content);
    struct Case {
        const char* name;
        const char* before;  // nullptr: nothing at the name
        bool kept;           // the object there is left as it was
    };
    // The content is 11 bytes long. "chunk BYTES" has the same length and can only be told apart
    // by its hash, while "chunk" differs in size already.
    const Case cases[] = {
        {"absent", nullptr, false},
        {"matching", "chunk bytes", true},
        {"same size, other bytes", "chunk BYTES", false},
        {"short", "chunk", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path object = dir / hash;
        const fs::path tmp = dir / (hash + ".t.tmp");
        fs::file_time_type old_time{};
        if (c.before != nullptr) {
            write_text(object, c.before);
            // Set a day back so that a replacement, whose temporary file is written now, cannot
            // show the same time as the object it replaced.
            fs::last_write_time(object, fs::file_time_type::clock::now() - std::chrono::hours(24));
            old_time = fs::last_write_time(object);  // as the file system keeps it
        }
        write_text(tmp, content);
        auto file = platform::open_write_existing(tmp);
        ASSERT_TRUE(file);

        auto put = put_in_place(*file, tmp, object, hash, content.size());
        ASSERT_TRUE(put) << put.error().debug();
        EXPECT_EQ(read_text(object), content);
        EXPECT_FALSE(fs::exists(tmp));
        // Both ways to succeed, keeping the object or renaming over it, must close the handle.
        EXPECT_FALSE(file->is_open());
        // With nothing there before, old_time is still the clock's epoch, which differs from the
        // new file's time, so kept is false as expected.
        EXPECT_EQ(fs::last_write_time(object) == old_time, c.kept);
    }

    // Something that is no file holds the name: nothing partial ever takes
    // it, and the complete temporary file stays beside it.
    ScratchDir dir;
    const fs::path object = dir / hash;
    // Writing a file below the object's name makes that name a folder with something in it, so
    // neither the match nor the rename can succeed.
    write_text(object / "x", "");
    const fs::path tmp = dir / (hash + ".t.tmp");
    write_text(tmp, content);
    auto file = platform::open_write_existing(tmp);
    ASSERT_TRUE(file);
    auto refused = put_in_place(*file, tmp, object, hash, content.size());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<IoError>()) << refused.error().debug();
    EXPECT_TRUE(fs::is_directory(object));
    EXPECT_EQ(read_text(tmp), content);
}

TEST(ObjectStore, APackSucceedsOnlyWithEveryObjectAtItsName) {
    ScratchDir dir;
    const fs::path cloud = dir.path();
    auto temps = ClaimedTemps::make();
    ASSERT_TRUE(temps);
    const std::string a = "first object", b = "second object", c = "third object";
    // c is there already, as another pack stored it.
    write_text(cloud / chunk_object_path(sha256_hex(c)), c);

    // Each call is a new pack: the queue and the store start empty, while the cloud and the
    // temporary names are shared by all calls. The result is "in place" or the error's debug text,
    // so one comparison covers both outcomes.
    const auto stored = [&](auto&& tamper) -> std::string {
        FlushQueue flushes;
        ObjectStore store(cloud, flushes, *temps);
        // The second a takes the path for a hash already met, and c the path for an object found
        // in the cloud.
        for (const std::string* s : {&a, &b, &c, &a}) {
            if (auto put = store.put(sha256_hex(*s), bytes_of(*s)); !put)
                return put.error().debug();
        }
        if (auto done = flushes.finish(); !done) return done.error().debug();
        // Runs after finish, so no queued rename can undo the change before check_in_place looks.
        tamper();
        auto checked = store.check_in_place();
        return checked ? "in place" : checked.error().debug();
    };
    EXPECT_EQ(stored([] {}), "in place");
    for (const std::string* s : {&a, &b, &c}) {
        EXPECT_EQ(read_text(cloud / chunk_object_path(sha256_hex(*s))), *s);
    }

    // Another tool removes or cuts an object in the meantime: no success.
    const fs::path b_object = cloud / chunk_object_path(sha256_hex(b));
    const fs::path c_object = cloud / chunk_object_path(sha256_hex(c));
    const auto error = [](platform::IoErrorKind kind, const char* what, const fs::path& object) {
        return PatchError(IoError::custom(kind, what + platform::path_utf8(object))).debug();
    };
    // The put in this run still finds c in place; it is removed only afterwards, so the final
    // check has to notice.
    EXPECT_EQ(stored([&] { fs::remove(c_object); }),
              error(platform::IoErrorKind::NotFound,
                    "chunk object missing after it was stored: ", c_object));
    // This run's put stores the missing c again, leaving b as the only bad object: 6 bytes where
    // 13 were recorded.
    EXPECT_EQ(stored([&] { write_text(b_object, "second"); }),
              error(platform::IoErrorKind::InvalidData,
                    "chunk object not of its size after it was stored: ", b_object));
}

}  // namespace
}  // namespace tirnel::patcher

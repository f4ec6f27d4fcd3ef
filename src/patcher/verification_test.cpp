/*
 * Tests the verification cache at three levels: its JSON text, its file in the state folder, and
 * the checks on single files that fill and consult it. The file tests work on real files in a
 * scratch folder, because a verdict depends on fingerprints the file system supplies. An entry is
 * usually made by hashing a real file, then the file, the cache text or the folder is changed and
 * the next load, save or check is examined. Recorder stands in for the caller's hook, so its list
 * of calls shows whether content was read, and lets a test step in while a file is being hashed.
 */
#include "patcher/verification.hpp"

#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tirnel::patcher {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::ScratchDir;
using test::write_text;

// 2^100 + 7, beyond what a double or a u64 holds.
constexpr unsigned __int128 k_big = (static_cast<unsigned __int128>(1) << 100) + 7;

// Takes size and hash from the same content, so the entry describes exactly a file written with
// that text. A test gets a mismatch by writing something else to disk.
FileEntry entry_for(std::string path, std::string_view content) {
    return FileEntry{std::move(path), sha256_hex(content), content.size(), {}};
}

// Hooks that record their calls, and optionally act on the first one.
struct Recorder {
    // The hashed-so-far value of each hook call, in order. An empty list after a check means that
    // no read was begun.
    std::vector<std::uint64_t> calls;
    // Runs inside the first hook call, before any byte is read, and its result becomes the hook's.
    // The position is judged by the length of calls, so clearing that list makes the next call the
    // first again.
    std::function<Result<void>()> on_first;
    // The returned hook points back to this Recorder, which must therefore stay alive and in place
    // while the hook is in use.
    BeforeRead hook() {
        return [this](const FileEntry&, std::uint64_t hashed) -> Result<void> {
            calls.push_back(hashed);
            if (calls.size() == 1 && on_first) return on_first();
            return {};
        };
    }
};

// Sets an exact whole-second time, so that a changed or an equal modification time does not hinge
// on how quickly the test runs. The seconds count from the Unix epoch and are converted to the
// file system's own clock.
void set_mtime(const fs::path& path, std::int64_t sec) {
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(sec))));
}

// Pins the text byte for byte: key order, no spaces, and the two identity numbers as an array. The
// times are 2^100 + 7 and 2^100 + 8, so a detour through a double would lose their last digits and
// fail here.
TEST(VerificationCacheJson, ExactCompactFormAndRoundTrip) {
    VerificationCache cache;
    cache.install_dir = "/games/Tirnel";
    cache.files["Data/a.pak"] = {std::string(64, 'a'), {5, k_big, 1, 2, k_big + 1}};
    const auto text = serialize_verification_cache(cache);
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        "{\"schema\":1,\"install_dir\":\"/games/Tirnel\",\"files\":{\"Data/a.pak\":{\"sha256\":\"" +
            std::string(64, 'a') +
            "\",\"fingerprint\":{\"size\":5,\"modified\":1267650600228229401496703205383,"
            "\"identity\":[1,2],\"changed\":1267650600228229401496703205384}}}}");
    auto back = parse_verification_cache(*text);
    ASSERT_TRUE(back) << back.error().display();
    // Compares schema, folder, keys, hashes and complete fingerprints through the defaulted
    // operators.
    EXPECT_EQ(*back, cache);
}

// Both records under "x" are well formed, so the result shows which one is kept: size 9 and hash h
// from the second, not size 1 from the first. The first is an object holding an array fingerprint,
// the second an array holding an object one, which covers both mixtures.
TEST(VerificationCacheJson, ArrayFormsAndLaterDuplicateWins) {
    const std::string h(64, 'b');
    const std::string json = "[1, \"/g\", {\"x\": {\"sha256\": \"" + std::string(64, 'c') +
                             "\", \"fingerprint\": [1, 2, [3, 4], 5]},"
                             " \"x\": [\"" +
                             h + "\", {\"size\": 9, \"modified\": " +
                             "340282366920938463463374607431768211455, \"identity\": [7, 8], "
                             "\"changed\": 0}]}]";
    auto cache = parse_verification_cache(json);
    ASSERT_TRUE(cache) << cache.error().display();
    ASSERT_EQ(cache->files.size(), 1u);
    const VerifiedFile& x = cache->files.at("x");
    EXPECT_EQ(x.sha256, h);
    EXPECT_EQ(x.fingerprint.size, 9u);
    // All 128 bits set, 2^128 - 1, is the largest time the field can hold. One more is rejected in
    // MalformedFormsFail.
    EXPECT_TRUE(x.fingerprint.modified == ~static_cast<unsigned __int128>(0));
    EXPECT_EQ(x.fingerprint.volume, 7u);
    EXPECT_EQ(x.fingerprint.file_index, 8u);
}

// Each text departs from a valid one in one respect, so a failure can be tied to that rule. The
// limits are tested one past the end: 2^128 for a time and 2^64 for an identity number. Identity
// needs exactly two numbers, 1.0 does not count as an integer, and text after the closing brace is
// an error.
TEST(VerificationCacheJson, MalformedFormsFail) {
    const std::string fp = "{\"size\":1,\"modified\":1,\"identity\":[1,2],\"changed\":1}";
    const std::string sha = "\"" + std::string(64, 'a') + "\"";
    auto with_fingerprint = [&](const std::string& f) {
        return "{\"schema\":1,\"install_dir\":\"/g\",\"files\":{\"p\":{\"sha256\":" + sha +
               ",\"fingerprint\":" + f + "}}}";
    };
    const std::string cases[] = {
        "{\"schema\":1,\"install_dir\":\"/g\",\"files\":[]}",  // files must be an object
        "{\"schema\":1,\"install_dir\":\"/g\"}",               // every key required
        "[1,\"/g\"]",
        with_fingerprint("{\"size\":1,\"modified\":1,\"identity\":[1],\"changed\":1}"),
        with_fingerprint("{\"size\":1,\"modified\":1,\"identity\":[1,2,3],\"changed\":1}"),
        with_fingerprint("{\"size\":1,\"modified\":1.0,\"identity\":[1,2],\"changed\":1}"),
        with_fingerprint("{\"size\":1,\"modified\":-1,\"identity\":[1,2],\"changed\":1}"),
        with_fingerprint("{\"size\":1,\"modified\":340282366920938463463374607431768211456,"
                         "\"identity\":[1,2],\"changed\":1}"),
        with_fingerprint("{\"size\":1,\"modified\":1,\"identity\":[1,18446744073709551616],"
                         "\"changed\":1}"),
        with_fingerprint(fp) + " x",
    };
    for (const std::string& json : cases) {
        EXPECT_FALSE(parse_verification_cache(json)) << json;
    }
    // The control: the same wrapper with a sound fingerprint parses, so the failures above come
    // from the altered parts and not from the wrapper.
    EXPECT_TRUE(parse_verification_cache(with_fingerprint(fp)));
}

// The comparison works on the text of the paths and does not ask the file system. That is why
// "/g/../T" and "/T" differ: with a symbolic link at "/g" they could be different folders.
TEST(SameInstallPath, ComponentRule) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    for (const Case& c :
         {Case{"/g/T", "/g/T", true}, Case{"/g//T/", "/g/T", true}, Case{"/g/./T/.", "/g/T", true},
          Case{"./g", "./g", true}, Case{"./g", "g", false}, Case{"g/./h", "g/h", true},
          Case{"/g", "g", false}, Case{"/g/T", "/g/t", false}, Case{"/g/../T", "/T", false},
          Case{"/g/T", "/g/T/x", false}}) {
        EXPECT_EQ(same_install_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    }
}

// Gives each test its own install folder with an existing state folder, which saving requires. The
// paths are built from dir, so dir has to stay declared first.
class VerificationCacheFile : public ::testing::Test {
  protected:
    ScratchDir dir;
    fs::path install = dir / "install";
    fs::path state = install / ".tirnel-update";
    fs::path cache_file = state / "verified-files.json";

    void SetUp() override { fs::create_directories(state); }

    // A cache with one entry for a real file, saved for the given release.
    VerificationCache cache_with_entry(const std::string& path, std::string_view content) {
        write_text(install / path, content);
        // Nothing has been saved at this point in a fresh fixture, so the load yields the empty
        // cache for this install folder. The entry is then earned by really hashing the file and
        // exists in memory until a test saves it.
        VerificationCache cache = load_verification_cache(install);
        Recorder r;
        EXPECT_TRUE(
            verify_existing_file(cache, install / path, entry_for(path, content), false, r.hook()));
        EXPECT_EQ(cache.files.size(), 1u);
        return cache;
    }

    void write_cache(const std::string& text) { write_text(cache_file, text); }
};

// Without even the state folder, loading still gives a usable cache bound to the install folder,
// and the configuration form gives the same one.
TEST_F(VerificationCacheFile, NoFileIsTheEmptyCache) {
    fs::remove_all(state);
    const VerificationCache cache = load_verification_cache(install);
    EXPECT_EQ(cache.schema, 1u);
    EXPECT_EQ(cache.install_dir, install);
    EXPECT_TRUE(cache.files.empty());
    const LauncherConfig config{"http://127.0.0.1:1", install, dir / "data"};
    EXPECT_EQ(load_verification_cache(config), cache);
}

// Pruning compares keys exactly: "data/A.PAK" goes although it differs from a release path in
// letter case alone. The release also names "b", which has no entry, and saving does not invent
// one, so one entry remains.
TEST_F(VerificationCacheFile, SavedCacheLoadsBackAndPrunesToTheRelease) {
    VerificationCache cache = cache_with_entry("Data/a.pak", "alpha");
    cache.files["Data/gone.pak"] = cache.files.at("Data/a.pak");
    cache.files["data/A.PAK"] = cache.files.at("Data/a.pak");  // differs in case only
    const std::vector<FileEntry> release = {entry_for("Data/a.pak", "alpha"), entry_for("b", "b")};

    ASSERT_TRUE(save_verification_cache(cache, install, release));
    EXPECT_EQ(cache.files.size(), 1u);
    EXPECT_TRUE(cache.files.contains("Data/a.pak"));
    // The temporary file has been renamed onto the cache file, so none is left behind after a
    // successful save.
    EXPECT_FALSE(fs::exists(state / "verified-files.tmp"));
    EXPECT_EQ(load_verification_cache(install), cache);

    // Through the configuration form too.
    const LauncherConfig config{"http://127.0.0.1:1", install, dir / "data"};
    // An empty release matches no key, so the entry is pruned and the saved file holds none.
    ASSERT_TRUE(save_verification_cache(cache, config, {}));
    EXPECT_TRUE(load_verification_cache(install).files.empty());
}

// Starts from a file that loads with one entry and spoils it in one way at a time. Each result
// must be the empty cache and not an error, since losing the cache merely costs hashing again.
TEST_F(VerificationCacheFile, ForeignOrFaultyFilesAreTheEmptyCache) {
    VerificationCache cache = cache_with_entry("a", "alpha");
    ASSERT_TRUE(save_verification_cache(cache, install, std::vector{entry_for("a", "alpha")}));
    const std::string good = read_text(cache_file);
    ASSERT_EQ(load_verification_cache(install).files.size(), 1u);

    // Replaces the first occurrence and checks that there was one, as a text left unaltered would
    // make the case meaningless.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    std::string upper_hash = good;
    // The searched text is 10 characters long, so this is the index of the first hash digit.
    const auto sha_at = upper_hash.find("\"sha256\":\"") + 10;
    upper_hash[sha_at] =
        static_cast<char>(std::toupper(static_cast<unsigned char>(upper_hash[sha_at])));
    // Upper-casing leaves a decimal digit as it was. In that case the digit becomes "G", which is
    // no hex digit, so the hash is malformed either way.
    if (upper_hash == good) upper_hash.replace(sha_at, 1, "G");

    const std::string faulty[] = {
        replaced("\"schema\":1", "\"schema\":2"),
        replaced(install.string(), (dir / "other").string()),
        upper_hash,
        good.substr(0, good.size() / 2),  // truncated
        "",
        "not json at all",
        "{\"manifest_version\":2,\"version\":\"1\"}",  // another file of the state folder
        std::string("\x00\x01\x02", 3),
    };
    for (const std::string& text : faulty) {
        write_cache(text);
        EXPECT_TRUE(load_verification_cache(install).files.empty()) << text;
    }

    // The same folder written differently is the same install.
    write_cache(replaced(install.string(), install.string() + "//./"));
    EXPECT_EQ(load_verification_cache(install).files.size(), 1u);
}

// The cache file remains reachable through the link with its contents intact. An empty load
// therefore comes from refusing the link, not from a missing file.
TEST_F(VerificationCacheFile, AReparsePointOnTheWayEmptiesLoadAndFailsSave) {
    VerificationCache cache = cache_with_entry("a", "alpha");
    ASSERT_TRUE(save_verification_cache(cache, install, std::vector{entry_for("a", "alpha")}));
    fs::rename(state, dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", state);

    EXPECT_TRUE(load_verification_cache(install).files.empty());
    auto saved = save_verification_cache(cache, install, std::vector{entry_for("a", "alpha")});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "reparse point in install path");
}

TEST_F(VerificationCacheFile, AFailedSaveKeepsTheOldFileWhole) {
    VerificationCache cache = cache_with_entry("a", "alpha");
    ASSERT_TRUE(save_verification_cache(cache, install, std::vector{entry_for("a", "alpha")}));
    const std::string before = read_text(cache_file);

    // The temporary name is taken by a folder: the write fails as Io.
    fs::create_directories(state / "verified-files.tmp" / "x");
    // The empty release makes the pruning visible: the entry leaves memory before the write is
    // tried, while the file on disk keeps its old text.
    auto saved = save_verification_cache(cache, install, {});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().is<platform::IoError>());
    EXPECT_EQ(read_text(cache_file), before);
    EXPECT_TRUE(cache.files.empty());  // the pruning stays
    fs::remove_all(state / "verified-files.tmp");

    // An install folder that is not valid Unicode cannot be written as JSON.
    const fs::path odd = dir / "odd\xff";
    fs::create_directories(odd / ".tirnel-update");
    VerificationCache odd_cache = empty_verification_cache(odd);
    auto odd_saved = save_verification_cache(odd_cache, odd, {});
    ASSERT_FALSE(odd_saved);
    EXPECT_TRUE(odd_saved.error().is<JsonError>());

    // No state folder: Io.
    fs::remove_all(state);
    auto no_state = save_verification_cache(cache, install, {});
    ASSERT_FALSE(no_state);
    EXPECT_TRUE(no_state.error().is<platform::IoError>());
}

// Keeps one cache and one recorder for a whole test, so successive checks build on each other.
// Tests that count hook calls clear the recorder between steps where needed.
class VerifyExistingFile : public ::testing::Test {
  protected:
    ScratchDir dir;
    VerificationCache cache = empty_verification_cache(dir.path());
    Recorder recorder;

    Result<FileCheck> verify(const fs::path& path, const FileEntry& entry, bool must_hash = false) {
        return verify_existing_file(cache, path, entry, must_hash, recorder.hook());
    }
};

TEST_F(VerifyExistingFile, HashesOnceThenAnswersFromTheCache) {
    const FileEntry entry = entry_for("a.pak", "alpha");
    write_text(dir / "a.pak", "alpha");

    auto first = verify(dir / "a.pak", entry);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->matches);
    EXPECT_FALSE(first->cached);
    // The first call comes before the read that returns the 5 bytes, the second before the read
    // that finds the end.
    EXPECT_EQ(recorder.calls, (std::vector<std::uint64_t>{0, 5}));  // the read at the end too
    ASSERT_TRUE(cache.files.contains("a.pak"));
    EXPECT_EQ(cache.files.at("a.pak").sha256, entry.sha256);
    EXPECT_EQ(cache.files.at("a.pak").fingerprint.size, 5u);

    recorder.calls.clear();
    auto second = verify(dir / "a.pak", entry);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->matches);
    EXPECT_TRUE(second->cached);
    EXPECT_TRUE(recorder.calls.empty());

    // The new release has other content under the same path: the cached
    // verdict is a mismatch, and the entry stays.
    auto changed = verify(dir / "a.pak", entry_for("a.pak", "omega"));
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->matches);
    EXPECT_TRUE(changed->cached);
    EXPECT_TRUE(cache.files.contains("a.pak"));

    // must_hash never uses the cache and puts back a fresh entry.
    auto forced = verify(dir / "a.pak", entry, true);
    ASSERT_TRUE(forced);
    EXPECT_TRUE(forced->matches);
    EXPECT_FALSE(forced->cached);
    // The list was cleared before the cached checks, which added nothing, so both calls belong to
    // the forced one.
    EXPECT_EQ(recorder.calls.size(), 2u);
    EXPECT_TRUE(cache.files.contains("a.pak"));
}

TEST_F(VerifyExistingFile, AnEmptyFileIsHashedWithOneHookCall) {
    write_text(dir / "empty", "");
    auto check = verify(dir / "empty", entry_for("empty", ""));
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->matches);
    EXPECT_EQ(recorder.calls, (std::vector<std::uint64_t>{0}));
}

TEST_F(VerifyExistingFile, ANewTimeOrANewIdentityMeansHashingAgain) {
    const FileEntry entry = entry_for("a.pak", "alpha");
    write_text(dir / "a.pak", "alpha");
    set_mtime(dir / "a.pak", 1'600'000'000);
    ASSERT_TRUE(verify(dir / "a.pak", entry));
    const Fingerprint first = cache.files.at("a.pak").fingerprint;

    set_mtime(dir / "a.pak", 1'600'000'100);
    auto touched = verify(dir / "a.pak", entry);
    ASSERT_TRUE(touched);
    EXPECT_TRUE(touched->matches);
    EXPECT_FALSE(touched->cached);
    EXPECT_NE(cache.files.at("a.pak").fingerprint, first);

    // A copy with the same content, size and time is another file.
    fs::copy_file(dir / "a.pak", dir / "copy.pak");
    set_mtime(dir / "copy.pak", 1'600'000'100);
    fs::rename(dir / "copy.pak", dir / "a.pak");
    auto copied = verify(dir / "a.pak", entry);
    ASSERT_TRUE(copied);
    EXPECT_TRUE(copied->matches);
    EXPECT_FALSE(copied->cached);
}

TEST_F(VerifyExistingFile, MismatchesAreVerdictsNotErrors) {
    const FileEntry entry = entry_for("a.pak", "alpha");
    // The planted entry carries the expected hash, so a check that trusted the hash without a file
    // behind it would wrongly report a match.
    cache.files["a.pak"] = {entry.sha256, {}};

    // Missing: the entry goes.
    auto missing = verify(dir / "a.pak", entry);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->matches);
    EXPECT_FALSE(missing->cached);
    EXPECT_FALSE(cache.files.contains("a.pak"));

    // Right size, other content: hashed, no entry.
    write_text(dir / "a.pak", "alphA");
    auto wrong = verify(dir / "a.pak", entry);
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(wrong->matches);
    EXPECT_FALSE(cache.files.contains("a.pak"));

    // Wrong size: no read at all.
    recorder.calls.clear();
    write_text(dir / "a.pak", "alpha!");
    // Six bytes against an expected five: the size settles it before the hook is called or any
    // content is read.
    auto longer = verify(dir / "a.pak", entry);
    ASSERT_TRUE(longer);
    EXPECT_FALSE(longer->matches);
    EXPECT_TRUE(recorder.calls.empty());

    // A folder, and a FIFO, at the file's place.
    fs::create_directory(dir / "folder");
    test::make_fifo(dir / "fifo");
    // The expected size is 0 and the hash that of no content, so a FIFO must be turned down for
    // its type, not its size. A blocking open for reading would wait for a writer, so this case
    // could also hang instead of failing.
    for (const char* name : {"folder", "fifo"}) {
        auto odd = verify(dir / name, entry_for(name, ""));
        ASSERT_TRUE(odd) << name;
        EXPECT_FALSE(odd->matches) << name;
    }
}

// The file has the right 5 bytes when the check begins and grows to 9 inside the first hook call.
// The outcome must be an error asking for a retry, not a plain mismatch, and no entry may remain.
TEST_F(VerifyExistingFile, AFileGrowingWhileHashedFails) {
    write_text(dir / "a.pak", "alpha");
    recorder.on_first = [&]() -> Result<void> {
        // The stream is a temporary, closed at the end of the statement, so the added bytes are in
        // the file before hashing goes on.
        std::ofstream(dir / "a.pak", std::ios::app) << "more";
        return {};
    };
    auto check = verify(dir / "a.pak", entry_for("a.pak", "alpha"));
    ASSERT_FALSE(check);
    EXPECT_TRUE(check.error().is<PatchError::Other>());
    EXPECT_EQ(check.error().display(), "file changed during verification; retry update");
    EXPECT_FALSE(cache.files.contains("a.pak"));
}

// A cancellation raised in the hook reaches the caller as a cancellation, not turned into a
// mismatch or another error.
TEST_F(VerifyExistingFile, TheHookErrorEndsTheCheck) {
    write_text(dir / "a.pak", "alpha");
    recorder.on_first = [] { return Result<void>(std::unexpected(PatchError::cancelled())); };
    auto check = verify(dir / "a.pak", entry_for("a.pak", "alpha"));
    ASSERT_FALSE(check);
    EXPECT_TRUE(check.error().is_cancelled());
}

TEST_F(VerifyExistingFile, RefreshKeepsTheEntryThroughARenameNotACopy) {
    const FileEntry entry = entry_for("a.pak", "alpha");
    write_text(dir / "staged", "alpha");
    // The entry is stored under the manifest path "a.pak" although the bytes were read from
    // "staged". That lets a staged file be verified first and keep its entry once it is renamed
    // into place.
    ASSERT_TRUE(verify(dir / "staged", entry, true));
    ASSERT_TRUE(cache.files.contains("a.pak"));

    fs::rename(dir / "staged", dir / "a.pak");
    // The product's rename may give a new creation time; that alone does not count.
    cache.files.at("a.pak").fingerprint.changed += 1;
    refresh_cache_entry(cache, dir / "a.pak", "a.pak");
    ASSERT_TRUE(cache.files.contains("a.pak"));
    // A cached answer needs the complete fingerprint to be equal, so this hit also proves that the
    // refresh took over the file's real creation time in place of the altered one.
    auto hit = verify(dir / "a.pak", entry);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->cached);
    EXPECT_TRUE(hit->matches);

    // Same content and size, but the copy is a different file with its own identity, so the entry
    // no longer vouches for what lies at the path.
    fs::copy_file(dir / "a.pak", dir / "copy");
    fs::rename(dir / "copy", dir / "a.pak");
    refresh_cache_entry(cache, dir / "a.pak", "a.pak");
    EXPECT_FALSE(cache.files.contains("a.pak"));

    // A changed time drops the entry; a missing file too; no entry, no change.
    ASSERT_TRUE(verify(dir / "a.pak", entry, true));
    set_mtime(dir / "a.pak", 1'000'000'000);
    refresh_cache_entry(cache, dir / "a.pak", "a.pak");
    EXPECT_FALSE(cache.files.contains("a.pak"));
    ASSERT_TRUE(verify(dir / "a.pak", entry, true));
    fs::remove(dir / "a.pak");
    refresh_cache_entry(cache, dir / "a.pak", "a.pak");
    EXPECT_FALSE(cache.files.contains("a.pak"));
    refresh_cache_entry(cache, dir / "a.pak", "a.pak");
    EXPECT_TRUE(cache.files.empty());
}

}  // namespace
}  // namespace tirnel::patcher

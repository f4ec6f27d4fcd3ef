/*
 * Checks the version rule and the manifest rules by changing a small valid manifest and comparing
 * the displayed error, with an empty text standing for success. Files go in through add_file,
 * which keeps the totals in step, so that a case fails on the rule it names. Later tests repeat
 * this with thousands of files, a very deep path and many similar chunk hashes. They assert
 * results but no time limit, so a slow lookup shows up just as a long run.
 */
#include "patcher/validate.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "patcher/hashing.hpp"

namespace tirnel::patcher {
namespace {

TEST(ReleaseVersion, Rule) {
    // 98 + 1 = 99 bytes, the longest version accepted; the string of 100 further down is one byte
    // too long.
    const std::string allowed_99 = std::string(98, 'a') + "Z";
    // "..." and ".a" pass because just the exact texts "." and ".." are refused, not a leading
    // dot.
    for (const std::string& ok :
         {std::string("1.0.0"), std::string("2024_10-rc.1"), std::string("..."), std::string(".a"),
          std::string("a"), allowed_99}) {
        EXPECT_TRUE(is_valid_release_version(ok)) << ok;
    }
    for (const std::string& bad :
         {std::string(""), std::string(100, '1'), std::string("."), std::string(".."),
          std::string("1 0"), std::string("1/0"), std::string("1\\0"), std::string("v\xc3\xa9"),
          std::string("1:0"), std::string("1\n")}) {
        EXPECT_FALSE(is_valid_release_version(bad)) << bad;
    }
}

std::string hash_of(char c) {
    // The character is not checked, so hash_of('A') or hash_of('g') has the right length and fails
    // on its alphabet alone.
    return std::string(64, c);
}

// The failure's text, or empty for a valid manifest.
std::string message_of(const Manifest& m) {
    const Result<void> r = validate_v2_manifest(m);
    return r ? "" : r.error().display();
}

// A distinct well-formed hash per index.
std::string sha256_of_index(int i) {
    return sha256_hex(std::to_string(i));
}

// A valid manifest: Kestrun.exe (two chunks) and Data/a.pak (one chunk).
Manifest valid_manifest() {
    // manifest_version keeps its default, which has to be 2 for the valid case to pass. Both files
    // use chunk a with size 100, so sharing a chunk is covered from the start; 100 + 200 gives
    // 300, and 300 + 100 the total of 400.
    Manifest m;
    m.version = "1.2.3";
    m.created_at = "1700000000";
    m.executable = "Kestrun.exe";
    m.files = {
        FileEntry{"Kestrun.exe", hash_of('1'), 300, {{hash_of('a'), 100}, {hash_of('b'), 200}}},
        FileEntry{"Data/a.pak", hash_of('2'), 100, {{hash_of('a'), 100}}},
    };
    m.total_size = 400;
    m.file_count = 2;
    return m;
}

// Adds a file and keeps the totals right, so that only the rule under test fails.
void add_file(Manifest& m, FileEntry file) {
    m.total_size += file.size;
    ++m.file_count;
    m.files.push_back(std::move(file));
}

TEST(ValidateManifest, EveryRuleWithItsMessage) {
    struct Case {
        const char* name;
        std::function<void(Manifest&)> change;
        std::string message;  // empty: valid
    };
    const Case cases[] = {
        {"valid", [](Manifest&) {}, ""},
        {"format 1", [](Manifest& m) { m.manifest_version = 1; }, "invalid v2 manifest"},
        {"bad version", [](Manifest& m) { m.version = ".."; }, "invalid v2 manifest"},
        {"unsafe executable", [](Manifest& m) { m.executable = "bin/"; },
         "unsafe Windows path: bin/"},
        {"absolute file path", [](Manifest& m) { m.files[1].path = "/etc/passwd"; },
         "absolute path: /etc/passwd"},
        {"reserved file path", [](Manifest& m) { m.files[1].path = ".tirnel-update/pending.json"; },
         "reserved update directory"},
        {"same path ignoring case",
         [](Manifest& m) {
             // Lower-cased this is data/a.pak, the path already taken by Data/a.pak.
             add_file(m, {"data/A.PAK", hash_of('3'), 100, {{hash_of('a'), 100}}});
         },
         "duplicate path or invalid file hash"},
        {"upper-case file hash", [](Manifest& m) { m.files[1].sha256 = hash_of('A'); },
         "duplicate path or invalid file hash"},
        {"short file hash", [](Manifest& m) { m.files[1].sha256 = std::string(63, '2'); },
         "duplicate path or invalid file hash"},
        {"upper-case chunk hash", [](Manifest& m) { m.files[1].chunks[0].sha256 = hash_of('C'); },
         "invalid chunk"},
        {"non-hex chunk hash", [](Manifest& m) { m.files[1].chunks[0].sha256 = hash_of('g'); },
         "invalid chunk"},
        {"chunk of size 0",
         [](Manifest& m) {
             // The file's size is 0 too, so the chunk sum agrees and the minimum chunk size of 1
             // is what fails.
             add_file(m, {"z", hash_of('3'), 0, {{hash_of('c'), 0}}});
         },
         "invalid chunk"},
        {"chunk over 4 MiB",
         [](Manifest& m) {
             add_file(m, {"z", hash_of('3'), 4194305, {{hash_of('c'), 4194305}}});
         },
         "invalid chunk"},
        {"chunk of exactly 4 MiB",
         [](Manifest& m) {
             add_file(m, {"z", hash_of('3'), 4194304, {{hash_of('c'), 4194304}}});
         },
         ""},
        {"one hash, two sizes, two files",
         [](Manifest& m) {
             // Chunk a already has size 100 in the base manifest.
             add_file(m, {"z", hash_of('3'), 200, {{hash_of('a'), 200}}});
         },
         "conflicting chunk lengths"},
        {"one hash, two sizes, one file",
         [](Manifest& m) {
             add_file(m, {"z", hash_of('3'), 300, {{hash_of('c'), 100}, {hash_of('c'), 200}}});
         },
         "conflicting chunk lengths"},
        {"one hash, one size, twice",
         [](Manifest& m) {
             add_file(m, {"z", hash_of('3'), 200, {{hash_of('a'), 100}, {hash_of('a'), 100}}});
         },
         ""},
        {"chunks short of the file", [](Manifest& m) { m.files[0].size = 301; },
         "chunk lengths do not match file"},
        {"empty file without chunks",
         [](Manifest& m) {
             add_file(m, {"empty", hash_of('3'), 0, {}});
         },
         ""},
        {"empty file with a chunk",
         [](Manifest& m) {
             add_file(m, {"empty", hash_of('3'), 0, {{hash_of('c'), 5}}});
         },
         "chunk lengths do not match file"},
        {"file where a folder is needed",
         [](Manifest& m) {
             add_file(m, {"data", hash_of('3'), 100, {{hash_of('a'), 100}}});
         },
         "file/directory collision"},
        {"file two levels up",
         [](Manifest& m) {
             add_file(m, {"Data/b/c/d.pak", hash_of('3'), 100, {{hash_of('a'), 100}}});
             // Lower-cased this is data/b, a folder two levels above d.pak. It comes after the
             // file that needs the folder: collisions are looked up once the whole file list is
             // indexed, so the order does not matter.
             add_file(m, {"DATA/B", hash_of('3'), 100, {{hash_of('a'), 100}}});
         },
         "file/directory collision"},
        {"two files in one folder",
         [](Manifest& m) {
             add_file(m, {"Data/b.pak", hash_of('3'), 100, {{hash_of('a'), 100}}});
         },
         ""},
        {"executable names no file", [](Manifest& m) { m.executable = "Other.exe"; },
         "manifest totals or executable invalid"},
        {"executable differs in case only", [](Manifest& m) { m.executable = "kestrun.EXE"; }, ""},
        {"total_size one too many", [](Manifest& m) { ++m.total_size; },
         "manifest totals or executable invalid"},
        {"file_count one too few", [](Manifest& m) { --m.file_count; },
         "manifest totals or executable invalid"},
        {"no files",
         [](Manifest& m) {
             // With both totals at 0 the sums agree, so the failure comes from the executable
             // missing among the files.
             m.files.clear();
             m.total_size = 0;
             m.file_count = 0;
         },
         "manifest totals or executable invalid"},
    };
    for (const Case& c : cases) {
        Manifest m = valid_manifest();
        c.change(m);
        const Result<void> result = validate_v2_manifest(m);
        if (c.message.empty()) {
            // GoogleTest evaluates the streamed text just when the check fails, so error() is not
            // called on a success.
            EXPECT_TRUE(result) << c.name << ": " << result.error().display();
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_TRUE(result.error().is<PatchError::Other>()) << c.name;
            EXPECT_EQ(result.error().display(), c.message) << c.name;
        }
    }
}

// Faults are added from the later rules to the earlier ones and none is repaired, so each new
// message shows that its rule runs before those already broken.
TEST(ValidateManifest, RulesApplyInOrder) {
    // Several faults at once: the earliest rule's message wins.
    Manifest m = valid_manifest();
    m.total_size = 0;                  // rule 5
    m.files[1].chunks[0].size = 0;     // rule 3.4
    m.files[1].sha256 = hash_of('F');  // rule 3.3
    EXPECT_EQ(message_of(m), "duplicate path or invalid file hash");
    m.files[0].path = "a//b";  // rule 3.1, an earlier file
    EXPECT_EQ(message_of(m), "unsafe Windows path: a//b");
    m.executable = "";  // rule 2
    EXPECT_EQ(message_of(m), "empty path");
    m.version = "";  // rule 1
    EXPECT_EQ(message_of(m), "invalid v2 manifest");
}

}  // namespace
}  // namespace tirnel::patcher

namespace tirnel::patcher {
namespace {

// Enough files and shared chunks that the lookups collide and wrap around.
TEST(ValidateManifest, ManyFilesFindTheirDuplicatesAndFolders) {
    // Adds 3000 files in 97 folders, with 50 chunk hashes of size 10 shared among them. Indexes
    // from 100000 up keep the chunk hashes apart from the file hashes, which use 0 to 2999. With
    // the two base files the path table holds 3002 keys, so it gets 8192 slots (6004 rounded up to
    // a power of two).
    auto many = [] {
        Manifest m = valid_manifest();
        for (int i = 0; i < 3000; ++i) {
            const std::string hash = sha256_of_index(i);
            add_file(m, {"Dir" + std::to_string(i % 97) + "/File" + std::to_string(i),
                         hash,
                         10,
                         {{sha256_of_index(i % 50 + 100000), 10}}});
        }
        return m;
    };
    EXPECT_EQ(message_of(many()), "");

    Manifest duplicate = many();
    // 1755 % 97 is 9, so this is Dir9/File1755 again in another case.
    add_file(duplicate, {"dir9/FILE1755", hash_of('4'), 10, {{sha256_of_index(100000), 10}}});
    EXPECT_EQ(message_of(duplicate), "duplicate path or invalid file hash");

    Manifest folder = many();
    // i % 97 ends at 96, so Dir96 exists as a folder and this file stands in its place.
    add_file(folder, {"DIR96", hash_of('4'), 10, {{sha256_of_index(100001), 10}}});
    EXPECT_EQ(message_of(folder), "file/directory collision");

    Manifest conflict = many();
    // 49 + 100000 is the last shared chunk, known with size 10; file and chunk both say 11, so
    // just the size per hash is wrong.
    add_file(conflict, {"new", hash_of('4'), 11, {{sha256_of_index(100049), 11}}});
    EXPECT_EQ(message_of(conflict), "conflicting chunk lengths");
}

}  // namespace
}  // namespace tirnel::patcher

namespace tirnel::patcher {
namespace {

// A path of 100,000 levels (200 KB, well within what a server can send): its
// folders are looked up one by one, and each lookup must cost its one level,
// not the length of the folder's whole text.
TEST(ValidateManifest, DeepPathsFindTheirFoldersInOnePass) {
    std::string deep = "a";
    // Gives 1 + 99,999 * 2 = 199,999 bytes and 99,999 folders to look up.
    for (int i = 1; i < 100000; ++i) deep += "/a";
    Manifest m = valid_manifest();
    add_file(m, {deep, hash_of('3'), 0, {}});
    EXPECT_EQ(message_of(m), "");

    // The file that stands where the deepest folder must be.
    Manifest folder = m;
    // Dropping the last "/a" names the deepest folder, which is the last one looked up, so the
    // search has to walk the whole path.
    add_file(folder, {deep.substr(0, deep.size() - 2), hash_of('4'), 0, {}});
    EXPECT_EQ(message_of(folder), "file/directory collision");
}

}  // namespace
}  // namespace tirnel::patcher

namespace tirnel::patcher {
namespace {

// Chunk texts come from whoever wrote the manifest: 50,000 that share their
// first half must still be told apart, each found in one lookup.
TEST(ValidateManifest, ChunksThatShareTheirFirstDigitsStayApart) {
    Manifest m = valid_manifest();
    FileEntry file{"many.pak", hash_of('5'), 0, {}};
    for (int i = 0; i < 50000; ++i) {
        // 32 zeros and the last 32 digits of a SHA-256: 64 valid digits that differ in the second
        // half.
        file.chunks.push_back({std::string(32, '0') + sha256_of_index(i).substr(32), 1});
        ++file.size;
    }
    add_file(m, file);
    EXPECT_EQ(message_of(m), "");

    Manifest conflict = m;
    FileEntry last = conflict.files.back();
    // Chunk 123 appears again with size 2 instead of 1. The file size and the total grow by 2 as
    // well, so that the conflict is the sole fault left to find.
    conflict.files.back().chunks.push_back({last.chunks[123].sha256, 2});
    conflict.files.back().size += 2;
    conflict.total_size += 2;
    EXPECT_EQ(message_of(conflict), "conflicting chunk lengths");
}

}  // namespace
}  // namespace tirnel::patcher

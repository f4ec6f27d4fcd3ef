#include "patcher/pack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <set>

#include "patcher/chunker.hpp"
#include "patcher/hashing.hpp"
#include "patcher/paths.hpp"
#include "support/process.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::patcher {
namespace {

namespace fs = std::filesystem;
using test::random_bytes;
using test::read_file;
using test::write_file;

// The hash of zero bytes, written out so that the check on an empty file does not lean on
// sha256_hex, the function the other expectations use.
const std::string k_empty_sha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Gives a success a text of its own, so that comparing with an expected message fails readably
// when a pack unexpectedly succeeds, and error() is not called on a result that holds a value.
std::string error_of(const Result<Manifest>& result) {
    return result ? std::string("(succeeded)") : result.error().display();
}

// The pointer leads into the manifest's own vector, so it is good only while that manifest lives
// and its files are unchanged. Null means that no entry has exactly this path; the comparison
// respects case.
const FileEntry* find_entry(const Manifest& manifest, std::string_view path) {
    for (const FileEntry& f : manifest.files) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

std::set<std::string> paths_of(const Manifest& manifest) {
    std::set<std::string> out;
    for (const FileEntry& f : manifest.files) out.insert(f.path);
    return out;
}

// The object names a manifest needs, as paths relative to the cloud folder.
std::set<std::string> objects_needed(const Manifest& manifest) {
    // A set, because a chunk that occurs several times in a file or in several files still needs
    // just one object. That makes the result directly comparable with stored().
    std::set<std::string> out;
    for (const FileEntry& f : manifest.files) {
        for (const ChunkEntry& c : f.chunks) out.insert(chunk_object_path(c.sha256));
    }
    return out;
}

// The chunks of content as one pass of the cut over the whole of it.
std::vector<ChunkEntry> expected_chunks(const std::string& content) {
    const auto cdc = FastCdc::make(k_pack_chunker_sizes);
    std::vector<ChunkEntry> out;
    const auto* bytes = reinterpret_cast<const std::byte*>(content.data());
    // The step is the length of the cut, so the header has no increment and the loop relies on
    // every cut being longer than zero. Each cut sees all the remaining bytes, so no buffer edge
    // can influence a boundary. Empty content gives an empty list.
    for (std::size_t at = 0; at < content.size();) {
        const Cut cut = cdc->cut({bytes + at, content.size() - at});
        out.push_back({sha256_hex(std::string_view(content).substr(at, cut.length)), cut.length});
        at += cut.length;
    }
    return out;
}

class PackTest : public ::testing::Test {
  protected:
    // Must stay declared before source and cloud: members are initialised in order of declaration,
    // and both of those start from tmp.path().
    test::ScratchDir tmp;
    fs::path source = tmp.path() / "build";
    fs::path cloud = tmp.path() / "cloud";

    // Only the source is created. The cloud folder is left missing, so the tests also cover
    // pack_release creating it.
    void SetUp() override { fs::create_directories(source); }

    void put(const std::string& path, const std::string& content) {
        write_file(source / path, content);
    }

    // Uses the current values of source and cloud, the same ones put and stored use, so assigning
    // new folders to the fields redirects all of them together.
    Result<Manifest> pack(std::string_view version) { return pack_release(source, cloud, version); }

    // Every file under cloud/files, relative to cloud.
    std::set<std::string> stored() const {
        std::set<std::string> out;
        // Iterating a missing folder would throw; a cloud in which nothing has been stored counts
        // as an empty set instead.
        if (!fs::exists(cloud / "files")) return out;
        for (const auto& e : fs::recursive_directory_iterator(cloud / "files")) {
            // Every regular file counts, whatever its name, so a leftover ".tmp" makes the set
            // differ from the one expected. generic_string keeps "/" as the separator.
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), cloud).generic_string());
        }
        return out;
    }

    // The file rebuilt from its chunk objects.
    std::string rebuild(const FileEntry& entry) const {
        // Chunks are joined in the order listed, and a repeated one is read again each time. The
        // result therefore matches the original only if the manifest lists every occurrence in its
        // place.
        std::string out;
        for (const ChunkEntry& c : entry.chunks)
            out += read_file(cloud / chunk_object_path(c.sha256));
        return out;
    }
};

TEST_F(PackTest, StoresEachDistinctChunkOnceAndRebuildsEveryFile) {
    const std::string big = random_bytes(9 << 20, 2);
    const std::string region = random_bytes(5 << 20, 3);
    // The last file holds the same 5 MiB region at offset 0 and again at 5,242,880 + 300,000 =
    // 5,542,880. The second copy is shifted by an uneven amount, so equal chunks appear in it only
    // if the cuts follow the content and not fixed offsets.
    std::map<std::string, std::string> build = {
        {"Kestrun.exe", random_bytes(1000, 1)},
        {"at_min.bin", random_bytes(k_pack_chunker_sizes.min, 4)},
        {"empty.dat", ""},
        {"a/big.pak", big},
        {"b/c/copy.pak", big},
        {"zeros.bin", std::string(12 << 20, '\0')},
        {"repeat.bin", region + random_bytes(300'000, 5) + region},
    };
    for (const auto& [path, content] : build) put(path, content);

    auto manifest = pack("1.0.0");
    ASSERT_TRUE(manifest) << error_of(manifest);
    EXPECT_EQ(manifest->manifest_version, 2u);
    EXPECT_EQ(manifest->version, "1.0.0");
    EXPECT_EQ(manifest->executable, "Kestrun.exe");
    EXPECT_TRUE(manifest->executable_args.empty());
    EXPECT_EQ(manifest->file_count, build.size());
    std::uint64_t total = 0;
    for (const auto& [path, content] : build) {
        SCOPED_TRACE(path);
        const FileEntry* entry = find_entry(*manifest, path);
        // Ends the whole test if a path is missing. The lookups after the loop use paths from the
        // same build and can therefore be dereferenced unchecked.
        ASSERT_NE(entry, nullptr);
        // Counts every file in full, even where chunks are shared: the 9 MiB of big enter the
        // total twice, although the objects behind them are stored once.
        total += content.size();
        EXPECT_EQ(entry->size, content.size());
        EXPECT_EQ(entry->sha256, sha256_hex(content));
        EXPECT_EQ(rebuild(*entry), content);
    }
    EXPECT_EQ(manifest->total_size, total);

    // Small files are one chunk holding the whole file; an empty one has none.
    const FileEntry* empty = find_entry(*manifest, "empty.dat");
    EXPECT_TRUE(empty->chunks.empty());
    EXPECT_EQ(empty->sha256, k_empty_sha256);
    for (const char* small : {"Kestrun.exe", "at_min.bin"}) {
        const FileEntry* entry = find_entry(*manifest, small);
        ASSERT_EQ(entry->chunks.size(), 1u) << small;
        // With a single chunk covering the whole file, the chunk's hash and the file's hash are
        // taken over the same bytes and must be equal.
        EXPECT_EQ(entry->chunks[0].sha256, entry->sha256);
    }

    // Equal data gives equal chunks, listed at every occurrence.
    EXPECT_EQ(find_entry(*manifest, "b/c/copy.pak")->chunks,
              find_entry(*manifest, "a/big.pak")->chunks);
    for (const char* repeated : {"zeros.bin", "repeat.bin"}) {
        const auto& chunks = find_entry(*manifest, repeated)->chunks;
        std::set<std::string> distinct;
        for (const ChunkEntry& c : chunks) distinct.insert(c.sha256);
        // Fewer distinct hashes than list entries means that at least one chunk was listed more
        // than once in the file.
        EXPECT_LT(distinct.size(), chunks.size()) << repeated;
    }

    // One object per distinct chunk, each exactly its bytes; no temporary left.
    EXPECT_EQ(stored(), objects_needed(*manifest));
    for (const std::string& object : stored()) {
        const std::string name = fs::path(object).filename().string();
        EXPECT_EQ(sha256_hex(read_file(cloud / object)), name);
    }

    auto on_disk = parse_manifest(read_file(cloud / "releases/1.0.0/manifest.json"));
    ASSERT_TRUE(on_disk) << on_disk.error().display();
    // Compares the parsed file with the returned value as a whole, so the caller's manifest and
    // the published one cannot drift apart in a field that the equality covers.
    EXPECT_EQ(*on_disk, *manifest);
}

TEST_F(PackTest, ChunkBoundariesAreTheCutsOverTheWholeContent) {
    // Random data, a long run of one byte and a repeat: cuts found by the
    // mask, forced at the maximum size, and found again after a repeat.
    const std::string a = random_bytes(7 << 20, 11);
    // The parts are 7, 9, 3 and 7 MiB plus 123,457 bytes, 27,386,433 bytes in all. The odd tail
    // keeps the end of the file off any round block size.
    const std::string content =
        a + std::string(9 << 20, 'x') + random_bytes(3 << 20, 12) + a + random_bytes(123'457, 13);
    put("Kestrun.exe", "x");
    put("data/level.pak", content);

    auto manifest = pack("1.0.0");
    ASSERT_TRUE(manifest) << error_of(manifest);
    const FileEntry* entry = find_entry(*manifest, "data/level.pak");
    ASSERT_NE(entry, nullptr);
    // Compares both hashes and sizes, in order. A boundary that came from how the file was read,
    // and not from the content, would show up here.
    EXPECT_EQ(entry->chunks, expected_chunks(content));
    // The last chunk is left out because it holds whatever remains and may be shorter than the
    // minimum. Writing i + 1 < size() also avoids the unsigned wrap of size() - 1 on an empty
    // list.
    for (std::size_t i = 0; i + 1 < entry->chunks.size(); ++i) {
        EXPECT_GE(entry->chunks[i].size, k_pack_chunker_sizes.min);
        EXPECT_LE(entry->chunks[i].size, k_pack_chunker_sizes.max);
    }
}

TEST_F(PackTest, DebugSymbolsAndSavedFoldersAreLeftOut) {
    put("Kestrun.exe", "x");
    // The flag says whether the file stays in the manifest. Two rules are probed, both ignoring
    // case: a name ending in ".pdb", which includes the bare ".pdb" that std::filesystem sees as
    // having no extension, and a path component that is exactly "saved". Near misses such as
    // "mysaved" and "a.pdb.txt" must stay. "a/saved" as a folder beside "a/SaVeD" as a file needs
    // a case-sensitive file system.
    const std::pair<const char*, bool> cases[] = {
        {"Game.pdb", false},
        {"bin/Game.PDB", false},
        {".pdb", false},
        {"Saved/Config/Game.ini", false},
        {"a/saved/b/c.sav", false},
        {"a/SaVeD", false},    // a file named saved
        {"Saved/CON", false},  // left out before the name rules apply
        {"Saved.txt", true},
        {"mysaved/x", true},
        {"saved_games/x", true},
        {"pdb", true},
        {"a.pdb.txt", true},
        {".hidden", true},
    };
    for (const auto& [path, kept] : cases) put(path, path);

    auto manifest = pack("1.0.0");
    ASSERT_TRUE(manifest) << error_of(manifest);
    std::set<std::string> expected = {"Kestrun.exe"};
    for (const auto& [path, kept] : cases) {
        if (kept) expected.insert(path);
    }
    EXPECT_EQ(paths_of(*manifest), expected);
    // The set above would hide a path listed twice, so the manifest's own count is checked as
    // well.
    EXPECT_EQ(manifest->file_count, expected.size());
}

TEST_F(PackTest, LinksAnywhereInTheBuildFailTheCommand) {
    struct Case {
        const char* name;
        const char* link;
        const char* target;
    };
    // A link fails the pack even where an ordinary file would merely be left out, as under Saved
    // or with a ".pdb" name. So the link check cannot come after the filter.
    const Case cases[] = {
        {"link to a file", "Kestrun2.exe", "Kestrun.exe"},
        {"inside a left-out folder", "Saved/Config/current.ini", "../../Kestrun.exe"},
        {"link to a folder, deep", "a/b/c/content", "../../../data"},
        {"dangling", "data/missing.pak", "nowhere"},
        {"named like a debug symbol file", "x.pdb", "Kestrun.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh folders, so a link from one case cannot cause the failure expected
        // of the next.
        test::ScratchDir dir;
        source = dir.path() / "build";
        cloud = dir.path() / "cloud";
        put("Kestrun.exe", "x");
        put("data/level.pak", random_bytes(1000, 1));
        put("Saved/Config/old.ini", "y");
        fs::create_directories((source / c.link).parent_path());
        // The target is stored as text and resolved from the link's own folder: from Saved/Config,
        // "../../Kestrun.exe" leads to the executable at the top of the build, and from a/b/c,
        // "../../../data" leads to its data folder. create_symlink makes no parent folders, hence
        // the line before.
        fs::create_symlink(c.target, source / c.link);

        EXPECT_EQ(error_of(pack("1.0.0")), "symlink in release");
        EXPECT_FALSE(fs::exists(cloud / "releases"));
    }
}

// Windows takes names that meet in letter case, in any script, for one file:
// such a build is refused before any object is stored, naming both paths
// (two files in byte order, whatever order the file system lists them in).
TEST_F(PackTest, PathsThatWindowsTakesForOneFailBeforeAnyObjectIsStored) {
    const auto duplicate = [](const std::string& a, const std::string& b) {
        const std::string text = "duplicate path or invalid file hash: ";
        return std::set<std::string>{text + std::min(a, b) + " and " + std::max(a, b)};
    };
    struct Case {
        std::vector<std::string> files;
        std::set<std::string> errors;  // the one error; empty: the pack succeeds
    };
    const Case cases[] = {
        {{"Content/\xC3\x84.pak", "Content/\xC3\xA4.pak"},
         duplicate("Content/\xC3\x84.pak", "Content/\xC3\xA4.pak")},
        {{"\xC3\x84pfel", "\xC3\xA4pfel/kern.pak"},
         {"file/directory collision: \xC3\x84pfel and \xC3\xA4pfel/"}},
        {{"Data/\xC3\x96l/x.pak", "data/\xC3\xB6l/x.pak"},
         duplicate("Data/\xC3\x96l/x.pak", "data/\xC3\xB6l/x.pak")},
        {{"\xCF\x83.pak", "\xCF\x82.pak"}, duplicate("\xCF\x83.pak", "\xCF\x82.pak")},
        {{"Data/A.pak", "data/a.PAK"}, duplicate("Data/A.pak", "data/a.PAK")},
        // Names that only look alike, and folders that meet, which Windows merges.
        {{"\xC3\x9F.pak", "ss.pak", "\xC3\xA9.pak", "e\xCC\x81.pak", "\xC3\x96l/a.pak",
          "\xC3\xB6l/b.pak"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files[0]);
        test::ScratchDir dir;
        source = dir.path() / "build";
        cloud = dir.path() / "cloud";
        put("Kestrun.exe", random_bytes(1000, 1));
        put("big.pak", random_bytes(3 << 20, 2));
        std::uint64_t seed = 3;
        for (const std::string& file : c.files) put(file, random_bytes(1000, seed++));

        auto packed = pack("1.0.0");
        if (c.errors.empty()) {
            ASSERT_TRUE(packed) << error_of(packed);
            std::set<std::string> expected(c.files.begin(), c.files.end());
            expected.insert({"Kestrun.exe", "big.pak"});
            EXPECT_EQ(paths_of(*packed), expected);
            continue;
        }
        EXPECT_TRUE(c.errors.contains(error_of(packed))) << error_of(packed);
        EXPECT_EQ(stored(), std::set<std::string>{});
        EXPECT_FALSE(fs::exists(cloud / "releases"));
    }
}

TEST_F(PackTest, SpecialFilesAreRefusedByTheWalk) {
    put("Kestrun.exe", "x");
    fs::create_directories(source / "run");
    // Asserted because fs::canonical below needs the pipe to exist. The expected message names the
    // canonical path, which can differ from the scratch path if a folder on the way is a link.
    ASSERT_EQ(test::run_process({"/usr/bin/mkfifo", (source / "run/pipe").string()}).status, 0);
    // Opening a pipe would wait for a writer for ever.
    EXPECT_EQ(error_of(pack("1.0.0")), "IO error for operation on " +
                                           fs::canonical(source / "run/pipe").string() +
                                           ": not a regular file");
}

TEST_F(PackTest, PathsFailTheSafeJoinAsTheLauncherWould) {
    const fs::path fixture_source = source, fixture_cloud = cloud;
    // One path for each kind of refusal in check_windows_path: a device name before the first dot,
    // a device name in a later component, a trailing dot, a colon, and the reserved first
    // component.
    for (const char* path : {"CON.txt", "bin/aux", "trailing.", "a:b", ".tirnel-update/state"}) {
        SCOPED_TRACE(path);
        test::ScratchDir dir;
        source = dir.path() / "build";
        cloud = dir.path() / "cloud";
        put("Kestrun.exe", "x");
        put(path, "y");
        const auto rule = check_windows_path(path);
        // The expected text is taken from the rule itself, so the test ties the packer to the same
        // check without fixing its wording. It must have refused the path before error() may be
        // read.
        ASSERT_FALSE(rule);
        EXPECT_EQ(error_of(pack("1.0.0")), rule.error().display());
    }
    // Back to the fixture's folders, which outlive the loop's.
    source = fixture_source;
    cloud = fixture_cloud;

    // A single file as SOURCE: its relative path is empty.
    put("Kestrun.exe", "x");
    EXPECT_EQ(error_of(pack_release(source / "Kestrun.exe", cloud, "1.0.0")), "empty path");
}

TEST_F(PackTest, CloudMustBeOutsideTheSource) {
    put("Kestrun.exe", "x");
    const std::string inside_error = "cloud directory must be outside source";

    EXPECT_EQ(error_of(pack_release(source, source, "1.0.0")), inside_error);
    // "sub/.." leads back to the source, so a plain comparison of the two path texts would see
    // different folders and let this through.
    EXPECT_EQ(error_of(pack_release(source, source / "sub" / "..", "1.0.0")), inside_error);
    EXPECT_FALSE(fs::exists(source / "releases"));
    EXPECT_FALSE(fs::exists(source / "files"));

    // A missing CLOUD inside SOURCE is created before the comparison.
    EXPECT_EQ(error_of(pack_release(source, source / "out/cloud", "1.0.0")), inside_error);
    EXPECT_TRUE(fs::is_directory(source / "out/cloud"));
    EXPECT_TRUE(fs::is_empty(source / "out/cloud"));

    // Through a link to SOURCE: the canonical forms are compared.
    fs::create_directory_symlink(source, tmp.path() / "alias");
    EXPECT_EQ(error_of(pack_release(source, tmp.path() / "alias/out", "1.0.0")), inside_error);
    // Removes the link itself and not the source behind it. The next line clears the folders that
    // the refused packs created inside the source.
    fs::remove(tmp.path() / "alias");
    fs::remove_all(source / "out");

    // A sibling whose name begins with SOURCE's name is outside it.
    auto sibling = pack_release(source, tmp.path() / "build2", "1.0.0");
    // Compared as plain text, ".../build" is a prefix of ".../build2"; only a comparison by whole
    // components tells them apart.
    EXPECT_TRUE(sibling) << error_of(sibling);

    // SOURCE inside CLOUD is allowed.
    const fs::path outer = tmp.path() / "outer";
    write_file(outer / "build/Kestrun.exe", "x");
    // Only the build folder is walked, so the releases and files folders that appear beside it in
    // outer do not become part of the release.
    auto nested = pack_release(outer / "build", outer, "1.0.0");
    ASSERT_TRUE(nested) << error_of(nested);
    EXPECT_TRUE(fs::exists(outer / "releases/1.0.0/manifest.json"));
}

TEST_F(PackTest, VersionRule) {
    put("Kestrun.exe", "x");
    // Letters, digits, dot, hyphen and underscore are accepted. 99 characters is the longest
    // length that passes; the list below shows 100 being refused.
    for (const std::string& version :
         std::vector<std::string>{"1.0.0-rc_2", "A.b-C_d", std::string(99, '9'), "0"}) {
        auto packed = pack(version);
        EXPECT_TRUE(packed) << version << ": " << error_of(packed);
    }
    // The accepted versions above created the cloud folder. It has to go, or the last check could
    // not show that a refused version creates nothing.
    fs::remove_all(cloud);
    for (const std::string& version : std::vector<std::string>{
             "", ".", "..", "1 0", "1/0", "..\\x", "1.0+1", "v\xC3\xA9", std::string(100, '9')}) {
        EXPECT_EQ(error_of(pack(version)), "invalid version") << version;
    }
    // Checked first: nothing was created.
    EXPECT_FALSE(fs::exists(cloud));
}

TEST_F(PackTest, AVersionAlreadyPackedIsRefusedBeforeAnyObjectIsWritten) {
    put("Kestrun.exe", "x");
    put("data.pak", random_bytes(2 << 20, 1));
    ASSERT_TRUE(pack("1.0.0"));
    const auto objects = stored();

    // Adds content that is not stored yet. Without it, a pack that wrote objects before noticing
    // the existing version would leave stored() unchanged and go undetected.
    put("new.pak", random_bytes(2 << 20, 2));
    EXPECT_EQ(error_of(pack("1.0.0")), "release version already exists; use a new version");
    EXPECT_EQ(stored(), objects);

    // A version folder that an earlier failed pack left without a manifest
    // does not block.
    write_file(cloud / "releases/1.1.0/manifest.json.tmp", "{");
    auto again = pack("1.1.0");
    ASSERT_TRUE(again) << error_of(again);
    EXPECT_TRUE(fs::exists(cloud / "releases/1.1.0/manifest.json"));
}

TEST_F(PackTest, ABuildWithoutTopLevelExecutableStoresObjectsButNoManifest) {
    put("bin/Kestrun.exe", "x");
    const std::string data = random_bytes(3 << 20, 7);
    put("data.pak", data);

    // An executable in a subfolder does not count. The refusal comes once the chunks are stored,
    // which is why the objects are expected below while the releases folder is not.
    EXPECT_EQ(error_of(pack("1.0.0")), "manifest totals or executable invalid");
    std::set<std::string> expected = {chunk_object_path(sha256_hex(std::string("x")))};
    for (const ChunkEntry& c : expected_chunks(data)) expected.insert(chunk_object_path(c.sha256));
    EXPECT_EQ(stored(), expected);
    EXPECT_FALSE(fs::exists(cloud / "releases"));

    // An empty build fails the same way, with CLOUD created.
    fs::create_directories(tmp.path() / "empty");
    EXPECT_EQ(error_of(pack_release(tmp.path() / "empty", tmp.path() / "empty-cloud", "1.0.0")),
              "manifest totals or executable invalid");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "empty-cloud"));
}

TEST_F(PackTest, RepackingWritesOnlyWhatIsMissingOrWrong) {
    put("Kestrun.exe", random_bytes(5000, 1));
    put("a/data.pak", random_bytes(6 << 20, 2));
    put("b/more.pak", random_bytes(3 << 20, 3));
    put("b/empty", "");
    auto first = pack("1.0.0");
    ASSERT_TRUE(first) << error_of(first);

    // Objects already stored are not rewritten: their old times stay.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    for (const std::string& object : stored()) fs::last_write_time(cloud / object, old_time);
    const auto objects = stored();

    auto second = pack("1.0.1");
    ASSERT_TRUE(second) << error_of(second);
    EXPECT_EQ(second->files, first->files);
    EXPECT_EQ(second->total_size, first->total_size);
    EXPECT_EQ(stored(), objects);
    for (const std::string& object : objects) {
        EXPECT_EQ(fs::last_write_time(cloud / object), old_time) << object;
    }

    // A wrong object and a missing one are put right, and the half-written
    // temporary file that a pack killed while storing the missing one left
    // beside it goes.
    const std::string wrong = chunk_object_path(find_entry(*first, "a/data.pak")->chunks[0].sha256);
    const std::string gone = chunk_object_path(find_entry(*first, "b/more.pak")->chunks[0].sha256);
    const std::string right_bytes = read_file(cloud / wrong);
    write_file(cloud / wrong, std::string(right_bytes.size(), 'z'));
    fs::remove(cloud / gone);
    write_file(cloud / (gone + ".0123456789abcdef-4.tmp"), "stale");

    auto third = pack("1.0.2");
    ASSERT_TRUE(third) << error_of(third);
    EXPECT_EQ(stored(), objects);
    EXPECT_EQ(read_file(cloud / wrong), right_bytes);
    EXPECT_EQ(sha256_hex(read_file(cloud / gone)), fs::path(gone).filename().string());
}

TEST_F(PackTest, ObjectsReachTheirNameOnlyByRenameOfACompleteTemporary) {
    const std::string content = "abc";
    const std::string hash = sha256_hex(content);
    const std::string object = chunk_object_path(hash);
    put("Kestrun.exe", content);
    // The temporary files beside the object's name.
    const auto temporaries = [&] {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator((cloud / object).parent_path())) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(hash + ".") && name.ends_with(".tmp")) out.push_back(e.path());
        }
        return out;
    };

    // The object's folder cannot be made: the object's name stays unused.
    write_file((cloud / object).parent_path(), "a file where the folder goes");
    auto failed = pack("1.0.0");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<IoError>()) << failed.error().debug();
    fs::remove((cloud / object).parent_path());

    // Something that is no file stands at the name: the complete temporary
    // stays beside it, and nothing partial ever takes the name.
    fs::create_directories(cloud / object / "x");
    failed = pack("1.0.0");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<IoError>()) << failed.error().debug();
    ASSERT_EQ(temporaries().size(), 1u);
    EXPECT_EQ(read_file(temporaries()[0]), content);
    EXPECT_TRUE(fs::is_directory(cloud / object));
    EXPECT_FALSE(fs::exists(cloud / "releases"));

    // The next pack stores the object and clears what the failed one left.
    fs::remove_all(cloud / object);
    auto packed = pack("1.0.0");
    ASSERT_TRUE(packed) << error_of(packed);
    EXPECT_EQ(read_file(cloud / object), content);
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(PackTest, ManifestIsPrettyJsonWrittenWholeAndLast) {
    put("Kestrun.exe", "abc");
    const auto before = std::time(nullptr);
    auto manifest = pack("1.0.0");
    const auto after = std::time(nullptr);
    ASSERT_TRUE(manifest) << error_of(manifest);
    const std::string& created = manifest->created_at;
    ASSERT_FALSE(created.empty());
    EXPECT_NE(created[0], '0');
    EXPECT_GE(std::stoll(created), before);
    EXPECT_LE(std::stoll(created), after);

    const std::string h = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::string expected =
        "{\n"
        "  \"manifest_version\": 2,\n"
        "  \"version\": \"1.0.0\",\n"
        "  \"created_at\": \"" +
        created +
        "\",\n"
        "  \"executable\": \"Kestrun.exe\",\n"
        "  \"executable_args\": [],\n"
        "  \"total_size\": 3,\n"
        "  \"file_count\": 1,\n"
        "  \"files\": [\n"
        "    {\n"
        "      \"path\": \"Kestrun.exe\",\n"
        "      \"sha256\": \"" +
        h +
        "\",\n"
        "      \"size\": 3,\n"
        "      \"chunks\": [\n"
        "        {\n"
        "          \"sha256\": \"" +
        h +
        "\",\n"
        "          \"size\": 3\n"
        "        }\n"
        "      ]\n"
        "    }\n"
        "  ]\n"
        "}";
    EXPECT_EQ(read_file(cloud / "releases/1.0.0/manifest.json"), expected);
    EXPECT_EQ(std::set<std::string>({"manifest.json"}), [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(cloud / "releases/1.0.0")) {
            names.insert(e.path().filename().string());
        }
        return names;
    }());

    // A manifest that cannot be written leaves no file at its name, so the
    // version can be packed again.
    write_file(cloud / "releases/1.0.1", "a file where the folder goes");
    auto failed = pack("1.0.1");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<IoError>()) << failed.error().debug();
    fs::remove(cloud / "releases/1.0.1");
    EXPECT_TRUE(pack("1.0.1"));

    // A name taken once the version was found free (another pack of it
    // published first; here a link to nowhere, which the first look takes for
    // nothing) is never replaced, and this pack leaves nothing behind.
    fs::create_directories(cloud / "releases/1.0.2");
    fs::create_symlink("nowhere", cloud / "releases/1.0.2/manifest.json");
    EXPECT_EQ(error_of(pack("1.0.2")), "release version already exists; use a new version");
    EXPECT_TRUE(fs::is_symlink(cloud / "releases/1.0.2/manifest.json"));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(cloud / "releases/1.0.2"), fs::directory_iterator()),
        1);
}

}  // namespace
}  // namespace tirnel::patcher

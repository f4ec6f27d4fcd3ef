/*
 * Pins the JSON forms of the release records byte for byte, and the reader's errors down to line
 * and column. Most manifest cases start from one small manifest, kept as a record and as its
 * pretty and compact texts, and change a single spot of the compact text before parsing. The
 * expected columns count bytes in that text, so editing it shifts them. Further tests cover the
 * channel list, the local manifest, paths that are not valid Unicode, and oversized or malformed
 * input.
 */
#include "patcher/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.hpp"

namespace tirnel::patcher {
namespace {

// One file of two chunks, 3 + 2 = 5 bytes, and one empty file without chunks, so total_size is 5
// and file_count 2. The hashes are two letters long, which works because parsing does not check
// their form. manifest_version keeps its default of 2.
Manifest small_manifest() {
    Manifest m;
    m.version = "1.0.0";
    m.created_at = "1700000000";
    m.executable = "bin/game.exe";
    m.executable_args = {"-windowed"};
    m.total_size = 5;
    m.file_count = 2;
    m.files = {
        {"bin/game.exe", "aa", 5, {{"cc", 3}, {"dd", 2}}},
        {"empty.txt", "ee", 0, {}},
    };
    return m;
}

// Written by hand, not produced by the writer, so it fixes the layout: two spaces per level, an
// empty array as [] on one line, and no newline at the end.
constexpr std::string_view k_small_pretty = R"({
  "manifest_version": 2,
  "version": "1.0.0",
  "created_at": "1700000000",
  "executable": "bin/game.exe",
  "executable_args": [
    "-windowed"
  ],
  "total_size": 5,
  "file_count": 2,
  "files": [
    {
      "path": "bin/game.exe",
      "sha256": "aa",
      "size": 5,
      "chunks": [
        {
          "sha256": "cc",
          "size": 3
        },
        {
          "sha256": "dd",
          "size": 2
        }
      ]
    },
    {
      "path": "empty.txt",
      "sha256": "ee",
      "size": 0,
      "chunks": []
    }
  ]
})";

// The same data on a single line of 330 bytes with no spaces. The adjacent literals join without a
// break, so a column is simply a byte's position counted from 1.
constexpr std::string_view k_small_compact =
    R"({"manifest_version":2,"version":"1.0.0","created_at":"1700000000","executable":"bin/game.exe",)"
    R"("executable_args":["-windowed"],"total_size":5,"file_count":2,"files":[{"path":"bin/game.exe",)"
    R"("sha256":"aa","size":5,"chunks":[{"sha256":"cc","size":3},{"sha256":"dd","size":2}]},)"
    R"({"path":"empty.txt","sha256":"ee","size":0,"chunks":[]}]})";

// Success gives "ok", which lets one table of cases hold both accepted and refused documents. The
// auto parameter takes any of the result types used here.
std::string error_text(const auto& result) {
    return result ? "ok" : result.error().display();
}

TEST(Manifest, WritesExactBytesInBothForms) {
    EXPECT_EQ(write_manifest(small_manifest(), JsonStyle::Pretty), k_small_pretty);
    EXPECT_EQ(write_manifest(small_manifest(), JsonStyle::Compact), k_small_compact);
    EXPECT_EQ(write_chunk_entry(ChunkEntry{"cc", 3}, JsonStyle::Pretty),
              "{\n  \"sha256\": \"cc\",\n  \"size\": 3\n}");
    EXPECT_EQ(write_file_entry(FileEntry{"a", "b", 0, {}}, JsonStyle::Compact),
              R"({"path":"a","sha256":"b","size":0,"chunks":[]})");
}

TEST(Manifest, TextsEscapeOnlyQuotesBackslashesAndControls) {
    FileEntry f{"d/a\"b\\c\x01\x1f\b\t\n\f\r\x7f \xC3\xA9", "h", 1, {}};
    EXPECT_EQ(write_file_entry(f, JsonStyle::Compact),
              "{\"path\":\"d/a\\\"b\\\\c\\u0001\\u001f\\b\\t\\n\\f\\r\x7f "
              "\xC3\xA9\",\"sha256\":\"h\",\"size\":1,"
              "\"chunks\":[]}");
    const std::string pretty = write_file_entry(f, JsonStyle::Pretty);
    // read_file_entry is meant for a value inside a larger document, so the reader is made by hand
    // here and nothing checks what follows the value.
    JsonReader reader(pretty);
    auto back = read_file_entry(reader);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, f);
}

// The values are picked to break a careless writer or reader: UINT64_MAX cannot be held exactly by
// a double, one argument is empty, others need escapes, and the last file uses the same chunk
// twice, which must not be merged.
TEST(Manifest, RoundTripsThroughBothForms) {
    Manifest m = small_manifest();
    m.version = "2.0.0-\xC3\xA9";
    m.executable_args = {"--a=\"q\"", "", "\\"};
    m.total_size = UINT64_MAX;
    m.files.push_back({"x/y z", "ff", 1, {{"cc", 3}, {"cc", 3}}});
    for (auto style : {JsonStyle::Compact, JsonStyle::Pretty}) {
        auto back = parse_manifest(write_manifest(m, style));
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_EQ(*back, m);
    }
    // Reading one form and writing the other gives the exact bytes of the other, so whitespace is
    // all that differs between them.
    auto from_pretty = parse_manifest(k_small_pretty);
    ASSERT_TRUE(from_pretty);
    EXPECT_EQ(write_manifest(*from_pretty, JsonStyle::Compact), k_small_compact);
}

// Replaces the first occurrence of from in the compact small manifest.
std::string edited(std::string_view from, std::string_view to) {
    std::string s(k_small_compact);
    const auto at = s.find(from);
    // If from is absent the test is marked failed with the text it looked for, and replace then
    // throws because npos lies past the end. The surrounding quotes matter in a search: "size":5
    // with its opening quote skips total_size and finds the first file's size.
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
}

TEST(Manifest, ReaderRulesForManifests) {
    // Missing executable_args reads as empty and is written back as [] in both forms.
    auto no_args = parse_manifest(edited(R"("executable_args":["-windowed"],)", ""));
    ASSERT_TRUE(no_args) << no_args.error().display();
    EXPECT_TRUE(no_args->executable_args.empty());
    EXPECT_NE(write_manifest(*no_args, JsonStyle::Compact).find(R"("executable_args":[],)"),
              std::string::npos);
    EXPECT_NE(write_manifest(*no_args, JsonStyle::Pretty).find("\n  \"executable_args\": [],\n"),
              std::string::npos);

    // An unknown key, whatever it holds, is skipped and not written back.
    auto extra =
        parse_manifest(edited(R"("total_size")", R"("comment":{"a":[1,{"b":null}]},"total_size")"));
    ASSERT_TRUE(extra) << extra.error().display();
    EXPECT_EQ(*extra, small_manifest());
    EXPECT_EQ(write_manifest(*extra, JsonStyle::Compact), k_small_compact);

    // Wrong values are reported at their last byte: the version number starts at column 21, so the
    // ten digits of 4294967296 end at 30. A duplicate key is refused before its value is read: the
    // second "files" ends at 174 and the error stands at its colon, 175. A missing field is known
    // only at the closing brace, column 330, because the misspelt "Files" counts as an unknown key
    // and is skipped.
    const std::pair<std::string, std::string> cases[] = {
        {edited(R"("files")", R"("files":[],"files")"),
         "duplicate field `files` at line 1 column 175"},
        {"{}", "missing field `manifest_version` at line 1 column 2"},
        {edited(R"("manifest_version":2)", R"("manifest_version":4294967296)"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
        {edited(R"("total_size":5)", R"("total_size":-1)"),
         "invalid value: integer `-1`, expected u64 at line 1 column 141"},
        {edited(R"("size":5)", R"("size":1.0)"),
         "invalid type: floating point `1.0`, expected u64 at line 1 column 212"},
        {edited(R"("version":"1.0.0")", R"("version":null)"),
         "invalid type: null, expected a string at line 1 column 36"},
        {edited(R"("executable_args":["-windowed"])", R"("executable_args":null)"),
         "invalid type: null, expected a sequence at line 1 column 116"},
        {edited(R"("files":[{)", R"("files":[5,{)"),
         "invalid type: integer `5`, expected struct FileEntry at line 1 column 166"},
        {edited(R"("chunks":[{)", R"("chunks":[[]]}]})"),
         "invalid length 0, expected struct ChunkEntry with 2 elements at line 1 column 223"},
        {edited(R"("files")", R"("Files")"), "missing field `files` at line 1 column 330"},
        {"5", "invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
        {std::string(k_small_compact) + "\n{}", "trailing characters at line 2 column 1"},
        {std::string(k_small_compact) + "\n", "ok"},
        {" \t\r\n" + std::string(k_small_pretty) + "\n\n", "ok"},
    };
    for (const auto& [json, display] : cases)
        EXPECT_EQ(error_text(parse_manifest(json)), display) << json;
}

// In an array the position alone names the field. Arrays and objects may be mixed at every level:
// here the second chunk and the second file are objects, and the chunk's keys come in the opposite
// order.
TEST(Manifest, RecordsReadFromArraysInKeyOrder) {
    const std::string eight =
        R"([2,"1.0.0","1700000000","bin/game.exe",["-windowed"],5,2,)"
        R"([["bin/game.exe","aa",5,[["cc",3],{"size":2,"sha256":"dd"}]],{"path":"empty.txt","sha256":"ee","size":0,"chunks":[]}]])";
    auto from_array = parse_manifest(eight);
    ASSERT_TRUE(from_array) << from_array.error().display();
    EXPECT_EQ(*from_array, small_manifest());

    // Too few elements are noticed at the closing bracket, column 57, even though only the file
    // list is missing.
    const std::string seven = R"([2,"1.0.0","1700000000","bin/game.exe",["-windowed"],5,2])";
    EXPECT_EQ(error_text(parse_manifest(seven)),
              "invalid length 7, expected struct Manifest with 8 elements at line 1 column 57");
    // Drops the closing bracket and adds a ninth element. The text without that bracket is 174
    // bytes, the comma is byte 175, and the error points at the quote after it, 176.
    const std::string nine = eight.substr(0, eight.size() - 1) + R"(,"more"])";
    EXPECT_EQ(error_text(parse_manifest(nine)), "trailing characters at line 1 column 176");
}

// Missing optional keys read as empty and appear as null in the reply. The full case gives its
// keys in reverse and gets them back in the fixed order; its manifest_version of 3 is accepted,
// since parsing does not judge the number.
TEST(Channels, OptionalKeysAndReply) {
    auto minimal = parse_channels(R"({"manifest_version":2,"versions":["1.0.0","1.1.0"]})");
    ASSERT_TRUE(minimal) << minimal.error().display();
    EXPECT_FALSE(minimal->latest);
    EXPECT_FALSE(minimal->updated_at);
    EXPECT_EQ(
        channels_reply(*minimal),
        R"({"manifest_version":2,"latest":null,"versions":["1.0.0","1.1.0"],"updated_at":null})");

    auto full =
        parse_channels(R"({"updated_at":"t","latest":"1.1.0","versions":[],"manifest_version":3})");
    ASSERT_TRUE(full) << full.error().display();
    EXPECT_EQ(full->manifest_version, 3u);
    EXPECT_EQ(full->latest, "1.1.0");
    EXPECT_EQ(channels_reply(*full),
              R"({"manifest_version":3,"latest":"1.1.0","versions":[],"updated_at":"t"})");

    // In the array form null is what stands for an absent optional. Leaving out the last element
    // instead is an error, as the three-element case below shows.
    auto nulls = parse_channels(R"([2,null,["a"],null])");
    ASSERT_TRUE(nulls) << nulls.error().display();
    EXPECT_EQ(*nulls, (Channels{2, std::nullopt, {"a"}, std::nullopt}));

    const std::pair<std::string, std::string> cases[] = {
        {R"({"manifest_version":2,"latest":"1.0.0"})",
         "missing field `versions` at line 1 column 39"},
        {R"({"manifest_version":2,"versions":null})",
         "invalid type: null, expected a sequence at line 1 column 37"},
        {R"({"manifest_version":2,"versions":[],"latest":5})",
         "invalid type: integer `5`, expected a string at line 1 column 46"},
        {R"([2,null,["a"]])",
         "invalid length 3, expected struct Channels with 4 elements at line 1 column 14"},
        {R"([2,null,["a"],null,null])", "trailing characters at line 1 column 20"},
    };
    for (const auto& [json, display] : cases)
        EXPECT_EQ(error_text(parse_channels(json)), display) << json;
}

TEST(LocalManifest, PrettyBytesAndRoundTrip) {
    LocalManifest empty{"1.0.0", "/games/tirnel", {}};
    auto text = serialize_local_manifest(empty);
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        "{\n  \"version\": \"1.0.0\",\n  \"install_dir\": \"/games/tirnel\",\n  \"files\": []\n}");

    // The folder name holds a two-byte letter and quotes, so it goes through both the path
    // conversion and the JSON escapes. utf8_path builds it from UTF-8 whatever the platform's
    // native path type is.
    LocalManifest local =
        local_manifest_from(small_manifest(), platform::utf8_path("/games/t\xC3\xADrnel \"x\""));
    text = serialize_local_manifest(local);
    ASSERT_TRUE(text);
    auto back = parse_local_manifest(*text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, local);
    // Compared as UTF-8 because string() would use the platform's narrow encoding, which need not
    // be UTF-8 on Windows.
    const std::u8string dir = back->install_dir.u8string();
    EXPECT_EQ(std::string(dir.begin(), dir.end()), "/games/t\xC3\xADrnel \"x\"");

    EXPECT_EQ(error_text(parse_local_manifest(R"({"version":"1","install_dir":7,"files":[]})")),
              "invalid type: integer `7`, expected a string at line 1 column 30");
    EXPECT_EQ(
        error_text(parse_local_manifest(R"(["1","/x"])")),
        "invalid length 2, expected struct LocalManifest with 3 elements at line 1 column 10");
}

TEST(LocalManifest, PathThatIsNotUtf8FailsToSerialize) {
#ifdef _WIN32
    // Windows names are UTF-16: what cannot become UTF-8 is an unpaired surrogate.
    LocalManifest local{"1.0.0", std::filesystem::path(L"/games/\xD800"), {}};
#else
    // The byte 0xFF occurs in no UTF-8 text.
    LocalManifest local{"1.0.0", std::filesystem::path("/games/\xFF"), {}};
    // These three bytes follow the UTF-8 pattern but encode U+D800, a surrogate, which UTF-8
    // forbids. A check of the bit pattern alone would let them through.
    EXPECT_EQ(error_text(path_text("/a/\xED\xA0\x80")), "path contains invalid UTF-8 characters");
#endif
    auto text = serialize_local_manifest(local);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(path_text(platform::utf8_path("/a/\xC3\xA9")).value(), "/a/\xC3\xA9");
}

TEST(Manifest, ChunkObjectPathAndLocalManifestFrom) {
    // Four chosen characters and 60 more make the usual 64, and the first two pairs differ, so
    // swapped folder levels would be noticed.
    const std::string hash = "0a9f" + std::string(60, 'e');
    EXPECT_EQ(chunk_object_path(hash), "files/0a/9f/" + hash);

    Manifest m = small_manifest();
    // Put in front although "z" sorts after "bin/game.exe", and built from one chunk used twice, 3
    // + 3 = 6 bytes. The local manifest must keep both the order and the repetition.
    m.files.insert(m.files.begin(), FileEntry{"z", "11", 6, {{"cc", 3}, {"cc", 3}}});
    const LocalManifest local = local_manifest_from(m, "/install");
    EXPECT_EQ(local.version, m.version);
    EXPECT_EQ(local.install_dir, std::filesystem::path("/install"));
    EXPECT_EQ(local.files, m.files);
}

// Hostile manifests: each ends in a positioned JSON error, never a crash or a hang.
TEST(Manifest, HostileDocuments) {
    // The key is unknown, so this shows that skipped values are held to the depth limit too. The
    // brackets start at column 131, which makes column 258 the 128th of them; the other 99,872 are
    // never reached.
    const std::string deep =
        edited(R"("total_size")", R"("x":)" + std::string(100'000, '[') + R"(,"total_size")");
    EXPECT_EQ(error_text(parse_manifest(deep)), "recursion limit exceeded at line 1 column 258");

    // Ten MiB, 10,485,760 bytes, is still an acceptable string. In the unterminated case 33 bytes
    // come before it, so the input ends at column 10,485,793, where the error is reported.
    const std::string big(10 * 1024 * 1024, 'v');
    auto long_version = parse_manifest(edited(R"("1.0.0")", "\"" + big + "\""));
    ASSERT_TRUE(long_version);
    EXPECT_EQ(long_version->version.size(), big.size());
    EXPECT_EQ(error_text(parse_manifest(R"({"manifest_version":2,"version":")" + big)),
              "EOF while parsing a string at line 1 column 10485793");

    // The number starts at column 140, so its 10,000 digits end at 10,139. Under an unknown key
    // the same digits are accepted, because a skipped number is never converted to a value.
    EXPECT_EQ(error_text(parse_manifest(
                  edited(R"("total_size":5)", R"("total_size":)" + std::string(10'000, '9')))),
              "number out of range at line 1 column 10139");
    auto skipped_number = parse_manifest(
        edited(R"("total_size")", R"("n":)" + std::string(10'000, '9') + R"(,"total_size")"));
    EXPECT_TRUE(skipped_number) << skipped_number.error().display();

    // Each string opens at column 33, so the first byte after "1. is column 36. C0 80 is an
    // overlong form of NUL, which UTF-8 does not allow. A surrogate escape is judged once its four
    // hex digits are read, at column 41. The raw NUL needs the explicit length 5, or the C string
    // would end at it.
    const std::pair<std::string, std::string> strings[] = {
        {"\"1.\xC0\x80\"", "invalid unicode code point at line 1 column 36"},
        {"\"1.\\udfff\"", "lone trailing surrogate in hex escape at line 1 column 41"},
        {"\"1.\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 41"},
        {std::string("\"1.\0\"", 5),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 36"},
    };
    for (const auto& [value, display] : strings) {
        EXPECT_EQ(error_text(parse_manifest(edited(R"("1.0.0")", value))), display) << value;
    }
    // Written as an escape, NUL is legal and becomes a real byte in the text. The expected string
    // therefore gives its length, 3, and does not stop at the NUL.
    auto escaped_nul = parse_manifest(edited(R"("1.0.0")", R"("1.\u0000")"));
    ASSERT_TRUE(escaped_nul);
    EXPECT_EQ(escaped_nul->version, std::string("1.\0", 3));
}

}  // namespace
}  // namespace tirnel::patcher

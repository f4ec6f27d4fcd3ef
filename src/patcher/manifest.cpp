/*
 * Turns the release records into JSON and back. A parser runs inside parse_document, which hands
 * it a reader, demands that nothing but whitespace follows the value, and turns exhausted memory
 * into an error value. Each record is read through a table of fields whose lambdas write into a
 * local record that is returned only when the whole table has succeeded. The writers emit the same
 * keys in the same order as those tables, so both sides must change together. Only the structure
 * is checked here: hashes, paths and totals are taken as they come.
 */
#include "patcher/manifest.hpp"

#include <fmt/format.h>

#include <new>
#include <stdexcept>
#include <type_traits>

namespace tirnel::patcher {

namespace {

// TRY returns early on an error, so out keeps its old value unless a whole string was read.
JsonResult<void> read_string_into(JsonReader& r, std::string& out) {
    out = TRY(r.read_string());
    return {};
}

// An explicit null and a missing key end the same way: here null resets out, while a missing key
// never calls this and leaves the freshly made record's empty optional. Null has to be tried
// first, since read_string rejects it.
JsonResult<void> read_optional_string_into(JsonReader& r, std::optional<std::string>& out) {
    if (TRY(r.consume_null())) {
        out.reset();
        return {};
    }
    out = TRY(r.read_string());
    return {};
}

// Appends without clearing, so out must start empty. The callers pass a new record's vector, and a
// key given twice is an error, so two lists never run together.
JsonResult<void> read_string_list(JsonReader& r, std::vector<std::string>& out) {
    return read_list(r, [&](JsonReader& r) -> JsonResult<void> {
        out.push_back(TRY(r.read_string()));
        return {};
    });
}

JsonResult<void> read_files(JsonReader& r, std::vector<FileEntry>& out) {
    return read_list(r, [&](JsonReader& r) -> JsonResult<void> {
        out.push_back(TRY(read_file_entry(r)));
        return {};
    });
}

// Reads one whole document holding one value of T. A document too large for
// memory becomes an error value rather than an exception.
template <class T, class Decode>
JsonResult<T> parse_document(std::string_view json, Decode decode) {
    // The try spans the decoding because that is where strings and vectors grow. The allocator
    // reports failure as bad_alloc, a container asked to exceed its maximum size as length_error.
    // Neither belongs to a place in the text, hence line and column 0.
    try {
        JsonReader reader(json);
        T value = TRY(decode(reader));
        TRY(reader.finish());
        return value;
    } catch (const std::bad_alloc&) {
        return std::unexpected(JsonError{"out of memory while reading the document", 0, 0});
    } catch (const std::length_error&) {
        return std::unexpected(JsonError{"out of memory while reading the document", 0, 0});
    }
}

void write_string_list(JsonWriter& w, const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& s : list) w.string(s);
    w.end_array();
}

void write_files(JsonWriter& w, const std::vector<FileEntry>& files) {
    w.begin_array();
    for (const auto& f : files) write_file_entry(w, f);
    w.end_array();
}

// The caller has already written the key, so a value must follow: an absent optional becomes null,
// not an omitted key.
void write_optional(JsonWriter& w, const std::optional<std::string>& value) {
    if (value) {
        w.string(*value);
    } else {
        w.null();
    }
}

// Shared by both failure branches of path_text, so that callers see one text whichever way the
// platform detects the bad path.
JsonError invalid_path_error() {
    return JsonError{"path contains invalid UTF-8 characters", 0, 0};
}

}  // namespace

JsonResult<ChunkEntry> read_chunk_entry(JsonReader& reader) {
    ChunkEntry chunk;
    // Each row gives the key, whether it may be missing, and the decoder. Row order matters too: a
    // record may also arrive as an array, whose elements are matched to the rows by position, so
    // ["cc",3] is sha256 "cc" and size 3. Reordering rows changes what such arrays mean.
    const RecordField fields[] = {
        {"sha256", false, [&](JsonReader& r) { return read_string_into(r, chunk.sha256); }},
        {"size", false,
         [&](JsonReader& r) -> JsonResult<void> {
             chunk.size = TRY(r.read_u64());
             return {};
         }},
    };
    // The name is quoted in error messages, as in "expected struct ChunkEntry with 2 elements", so
    // it is part of the observable output.
    TRY(read_record(reader, "struct ChunkEntry", fields));
    return chunk;
}

JsonResult<FileEntry> read_file_entry(JsonReader& reader) {
    FileEntry file;
    const RecordField fields[] = {
        {"path", false, [&](JsonReader& r) { return read_string_into(r, file.path); }},
        {"sha256", false, [&](JsonReader& r) { return read_string_into(r, file.sha256); }},
        {"size", false,
         [&](JsonReader& r) -> JsonResult<void> {
             file.size = TRY(r.read_u64());
             return {};
         }},
        {"chunks", false,
         [&](JsonReader& r) {
             return read_list(r, [&](JsonReader& r) -> JsonResult<void> {
                 // Appending keeps the order of the document, which is the order in which the
                 // chunks make up the file.
                 file.chunks.push_back(TRY(read_chunk_entry(r)));
                 return {};
             });
         }},
    };
    TRY(read_record(reader, "struct FileEntry", fields));
    return file;
}

JsonResult<Manifest> parse_manifest(std::string_view json) {
    return parse_document<Manifest>(json, [](JsonReader& reader) -> JsonResult<Manifest> {
        Manifest m;
        // Only executable_args may be missing, and then stays empty. In the array form all eight
        // elements are needed, that one included.
        const RecordField fields[] = {
            {"manifest_version", false,
             [&](JsonReader& r) -> JsonResult<void> {
                 // Read as 32 bits, so 4294967296 is refused, not wrapped to 0. Which version
                 // numbers are acceptable is not decided here; any u32 passes.
                 m.manifest_version = TRY(r.read_u32());
                 return {};
             }},
            {"version", false, [&](JsonReader& r) { return read_string_into(r, m.version); }},
            {"created_at", false, [&](JsonReader& r) { return read_string_into(r, m.created_at); }},
            {"executable", false, [&](JsonReader& r) { return read_string_into(r, m.executable); }},
            {"executable_args", true,
             [&](JsonReader& r) { return read_string_list(r, m.executable_args); }},
            {"total_size", false,
             [&](JsonReader& r) -> JsonResult<void> {
                 m.total_size = TRY(r.read_u64());
                 return {};
             }},
            {"file_count", false,
             [&](JsonReader& r) -> JsonResult<void> {
                 m.file_count = TRY(r.read_u64());
                 return {};
             }},
            {"files", false, [&](JsonReader& r) { return read_files(r, m.files); }},
        };
        TRY(read_record(reader, "struct Manifest", fields));
        return m;
    });
}

JsonResult<Channels> parse_channels(std::string_view json) {
    return parse_document<Channels>(json, [](JsonReader& reader) -> JsonResult<Channels> {
        Channels c;
        // latest and updated_at may be missing or null in an object. An array still needs four
        // elements, with null holding the place of an absent one.
        const RecordField fields[] = {
            {"manifest_version", false,
             [&](JsonReader& r) -> JsonResult<void> {
                 c.manifest_version = TRY(r.read_u32());
                 return {};
             }},
            {"latest", true, [&](JsonReader& r) { return read_optional_string_into(r, c.latest); }},
            {"versions", false, [&](JsonReader& r) { return read_string_list(r, c.versions); }},
            {"updated_at", true,
             [&](JsonReader& r) { return read_optional_string_into(r, c.updated_at); }},
        };
        TRY(read_record(reader, "struct Channels", fields));
        return c;
    });
}

JsonResult<LocalManifest> parse_local_manifest(std::string_view json) {
    return parse_document<LocalManifest>(json, [](JsonReader& reader) -> JsonResult<LocalManifest> {
        LocalManifest local;
        const RecordField fields[] = {
            {"version", false, [&](JsonReader& r) { return read_string_into(r, local.version); }},
            {"install_dir", false,
             [&](JsonReader& r) -> JsonResult<void> {
                 // Must be a named local: the view below points into its bytes while the path is
                 // being built.
                 const std::string text = TRY(r.read_string());
                 // The text is checked UTF-8, so the char8_t constructor converts
                 // it faithfully on every platform.
                 local.install_dir = std::filesystem::path(std::u8string_view(
                     reinterpret_cast<const char8_t*>(text.data()), text.size()));
                 return {};
             }},
            {"files", false, [&](JsonReader& r) { return read_files(r, local.files); }},
        };
        TRY(read_record(reader, "struct LocalManifest", fields));
        return local;
    });
}

void write_chunk_entry(JsonWriter& w, const ChunkEntry& chunk) {
    w.begin_object();
    w.key("sha256");
    w.string(chunk.sha256);
    w.key("size");
    w.u64(chunk.size);
    w.end_object();
}

// An empty file still gets "chunks":[], because the reader does not let that key be missing.
void write_file_entry(JsonWriter& w, const FileEntry& file) {
    w.begin_object();
    w.key("path");
    w.string(file.path);
    w.key("sha256");
    w.string(file.sha256);
    w.key("size");
    w.u64(file.size);
    w.key("chunks");
    w.begin_array();
    for (const auto& c : file.chunks) write_chunk_entry(w, c);
    w.end_array();
    w.end_object();
}

// executable_args is written even when empty, so a manifest read without the key gains
// "executable_args":[] when written back.
std::string write_manifest(const Manifest& m, JsonStyle style) {
    JsonWriter w(style);
    w.begin_object();
    w.key("manifest_version");
    w.u64(m.manifest_version);
    w.key("version");
    w.string(m.version);
    w.key("created_at");
    w.string(m.created_at);
    w.key("executable");
    w.string(m.executable);
    w.key("executable_args");
    write_string_list(w, m.executable_args);
    w.key("total_size");
    w.u64(m.total_size);
    w.key("file_count");
    w.u64(m.file_count);
    w.key("files");
    write_files(w, m.files);
    w.end_object();
    return w.take();
}

// The standalone form: the same bytes the record has inside a larger document, but with its own
// writer and therefore starting at no indentation.
std::string write_file_entry(const FileEntry& file, JsonStyle style) {
    JsonWriter w(style);
    write_file_entry(w, file);
    return w.take();
}

std::string write_chunk_entry(const ChunkEntry& chunk, JsonStyle style) {
    JsonWriter w(style);
    write_chunk_entry(w, chunk);
    return w.take();
}

namespace {

// A template so that only the branch of this platform's path type is compiled.
template <class Path>
std::string native_text(const Path& path) {
    std::string text;
    if constexpr (std::is_same_v<typename Path::value_type, char>) {
        // These bytes are copied unchecked, since such a path may hold any bytes; path_text has to
        // test them before they go into JSON.
        text = path.native();
    } else {
        // Wide native paths convert to UTF-8; unpaired surrogates throw.
        const std::u8string u8 = path.u8string();
        // u8string yields char8_t, which std::string cannot take directly, so the bytes are copied
        // one by one.
        text.assign(u8.begin(), u8.end());
    }
    return text;
}

}  // namespace

// A bad path shows itself in two ways: as bytes that fail the UTF-8 test, or as an exception from
// converting a wide path. Both end in the same error.
JsonResult<std::string> path_text(const std::filesystem::path& path) {
    try {
        const std::string text = native_text(path);
        if (!is_valid_utf8(text)) return std::unexpected(invalid_path_error());
        return text;
    } catch (const std::exception&) {
        return std::unexpected(invalid_path_error());
    }
}

JsonResult<std::string> serialize_local_manifest(const LocalManifest& local) {
    // Done before the writer exists, as this is the only step that can return an error; no
    // half-written document is ever produced.
    const std::string install_dir = TRY(path_text(local.install_dir));
    JsonWriter w(JsonStyle::Pretty);
    w.begin_object();
    w.key("version");
    w.string(local.version);
    w.key("install_dir");
    w.string(install_dir);
    w.key("files");
    write_files(w, local.files);
    w.end_object();
    return w.take();
}

std::string channels_reply(const Channels& channels) {
    JsonWriter w(JsonStyle::Compact);
    w.begin_object();
    w.key("manifest_version");
    w.u64(channels.manifest_version);
    w.key("latest");
    write_optional(w, channels.latest);
    w.key("versions");
    write_string_list(w, channels.versions);
    w.key("updated_at");
    write_optional(w, channels.updated_at);
    w.end_object();
    return w.take();
}

// The first four characters pick two folder levels, which spreads the objects over many folders: a
// hash starting 0a9f goes to files/0a/9f/ under its full name. With fewer than two characters the
// second substr throws std::out_of_range.
std::string chunk_object_path(std::string_view hash) {
    return fmt::format("files/{}/{}/{}", hash.substr(0, 2), hash.substr(2, 2), hash);
}

// The version and file list are copied, so manifest stays usable; install_dir is moved in. The
// totals, creation time and executable are not carried over.
LocalManifest local_manifest_from(const Manifest& manifest, std::filesystem::path install_dir) {
    return LocalManifest{manifest.version, std::move(install_dir), manifest.files};
}

}  // namespace tirnel::patcher

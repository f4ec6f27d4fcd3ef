#pragma once
// The release records: Manifest (format 2), FileEntry, ChunkEntry, the channel
// list and the install's local manifest, with their exact JSON forms.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/error.hpp"
#include "patcher/json_reader.hpp"
#include "patcher/json_writer.hpp"

namespace tirnel::patcher {

struct ChunkEntry {
    std::string sha256;  // 64 lower-case hex digits; also the chunk's name
    std::uint64_t size = 0;
    bool operator==(const ChunkEntry&) const = default;
};

struct FileEntry {
    std::string path;  // relative, "/"-separated, letter case as packed
    std::string sha256;
    std::uint64_t size = 0;
    std::vector<ChunkEntry> chunks;  // file order; concatenated they are the file
    bool operator==(const FileEntry&) const = default;
};

struct Manifest {
    std::uint32_t manifest_version = 2;
    std::string version;
    std::string created_at;  // decimal Unix seconds; nobody interprets it
    std::string executable;
    std::vector<std::string> executable_args;  // may be missing in JSON: empty
    std::uint64_t total_size = 0;
    std::uint64_t file_count = 0;
    std::vector<FileEntry> files;  // pack order, never sorted
    bool operator==(const Manifest&) const = default;
};

struct Channels {
    std::uint32_t manifest_version = 2;
    std::optional<std::string> latest;
    std::vector<std::string> versions;
    std::optional<std::string> updated_at;
    bool operator==(const Channels&) const = default;
};

struct LocalManifest {
    std::string version;
    std::filesystem::path install_dir;
    std::vector<FileEntry> files;
    bool operator==(const LocalManifest&) const = default;
};

// Readers: one whole buffer, reader rules of json_reader.hpp.
JsonResult<Manifest> parse_manifest(std::string_view json);
JsonResult<Channels> parse_channels(std::string_view json);
JsonResult<LocalManifest> parse_local_manifest(std::string_view json);
// Decoders for a value inside a larger document (the reader stands at it).
JsonResult<FileEntry> read_file_entry(JsonReader& reader);
JsonResult<ChunkEntry> read_chunk_entry(JsonReader& reader);

// Writers, keys in declaration order. Only paths can fail (not valid Unicode).
void write_chunk_entry(JsonWriter& writer, const ChunkEntry& chunk);
void write_file_entry(JsonWriter& writer, const FileEntry& file);
std::string write_manifest(const Manifest& manifest, JsonStyle style);
std::string write_file_entry(const FileEntry& file, JsonStyle style);
std::string write_chunk_entry(const ChunkEntry& chunk, JsonStyle style);
// Pretty; fails with "path contains invalid UTF-8 characters".
JsonResult<std::string> serialize_local_manifest(const LocalManifest& local);
// The list_versions reply: compact, absent optionals as null.
std::string channels_reply(const Channels& channels);

// A path as JSON text: its bytes when they are valid UTF-8, else the error
// "path contains invalid UTF-8 characters".
JsonResult<std::string> path_text(const std::filesystem::path& path);

// "files/{h[0..2]}/{h[2..4]}/{h}"; h has at least four characters.
std::string chunk_object_path(std::string_view hash);

LocalManifest local_manifest_from(const Manifest& manifest, std::filesystem::path install_dir);

}  // namespace tirnel::patcher

/*
 * Stores chunks under names derived from their hashes. put writes a new chunk to a temporary file
 * and queues a closure; put_in_place, called later by that closure, turns the file into the
 * object. m_sizes links the calls: put skips hashes already in it, and check_in_place walks it,
 * which is conclusive only after the queue has finished.
 */
#include "patcher/object_store.hpp"

#include <fmt/format.h>

#include "patcher/hashing.hpp"
#include "patcher/manifest.hpp"

namespace tirnel::patcher {

namespace fs = std::filesystem;

namespace {

// The temporary file is no longer needed: closed, and removed where it can be
// (a leftover is unclaimed, so the next writer there clears it).
void discard(platform::File& file, const fs::path& tmp) {
    (void)file.close();
    (void)platform::remove_file(tmp);
}

}  // namespace

Result<void> put_in_place(platform::File& file, const fs::path& tmp, const fs::path& object,
                          std::string_view hash, std::uint64_t size) {
    // Looked at again here, since another writer may have stored the object after put made its own
    // check.
    if (file_matches(object, hash, size)) {
        discard(file, tmp);
        return {};
    }
    if (auto renamed = platform::rename_replace(tmp, object); !renamed) {
        if (file_matches(object, hash, size)) {
            discard(file, tmp);
            return {};
        }
        return std::unexpected(std::move(renamed).error());
    }
    // The object has its name by now, yet a failing close is still reported as an error.
    TRY(file.close());
    return {};
}

Result<void> ObjectStore::put(const std::string& hash, std::span<const std::byte> bytes) {
    if (m_sizes.contains(hash)) return {};
    // A hash starting "ab12" goes to files/ab/12/ under the cloud, so chunks that share their
    // first four digits share a folder, which is tidied once per store.
    fs::path object = m_cloud / platform::utf8_path(chunk_object_path(hash));
    if (file_matches(object, hash, bytes.size())) {
        // Objects found in place are recorded too, so that check_in_place covers them.
        m_sizes.emplace(hash, bytes.size());
        return {};
    }
    const fs::path dir = object.parent_path();
    TRY(platform::create_dirs(dir));
    if (m_tidied.insert(platform::path_utf8(dir)).second) m_temps.remove_abandoned(dir);
    auto tmp = TRY(m_temps.create(dir, hash));
    if (auto written = tmp.file.write_all(bytes); !written) {
        discard(tmp.file, tmp.path);
        return std::unexpected(std::move(written).error());
    }
    // Recorded only after a complete write, so a hash whose write failed can be put again. This
    // comes before the flush: a second put of the hash returns at once while its object may still
    // be queued.
    m_sizes.emplace(hash, bytes.size());
    // The closure owns its paths, hash and size because it can run after put has returned; it
    // never touches bytes.
    return m_flushes.add(std::move(tmp.file), bytes.size(),
                         [object = std::move(object), path = std::move(tmp.path), hash,
                          size = bytes.size()](platform::File& file) -> Result<void> {
                             return put_in_place(file, path, object, hash, size);
                         });
}

Result<void> ObjectStore::check_in_place() const {
    // Only type and size are compared; the contents are not hashed again. The map has no fixed
    // order, so with two bad objects either may be the one named.
    for (const auto& [hash, size] : m_sizes) {
        const fs::path object = m_cloud / platform::utf8_path(chunk_object_path(hash));
        const auto info = TRY(platform::symlink_info(object));
        if (info.type == platform::EntryType::File && info.size == size) continue;
        const std::string name = platform::path_utf8(object);
        if (info.type == platform::EntryType::Missing) {
            return std::unexpected(
                IoError::custom(platform::IoErrorKind::NotFound,
                                fmt::format("chunk object missing after it was stored: {}", name)));
        }
        return std::unexpected(IoError::custom(
            platform::IoErrorKind::InvalidData,
            fmt::format("chunk object not of its size after it was stored: {}", name)));
    }
    return {};
}

}  // namespace tirnel::patcher

// Stale files: what the previous release installed and the target no longer
// lists, ignoring ASCII case. A file system may still take such a name for
// one of the target's files (Windows, FAT and exFAT drives and shares fold
// letter case in every script; a hard link is a second name): deleting it
// then deletes the target's file. So before a stale file goes it is compared
// with the target's files as the file system compares names.

#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "patcher/hashing.hpp"
#include "patcher/sync_run.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher::detail {

namespace fs = std::filesystem;

namespace {

Result<platform::FileIdentity> identity_of(const fs::path& path) {
    auto file = TRY(platform::open_read(path));
    return TRY(platform::file_identity(file));
}

// The target's files, as far as a stale file needs them; looked at only once
// a stale file is about to go, so an update without any costs nothing.
class TargetFiles {
  public:
    explicit TargetFiles(const SyncRun& run) : m_run(run) {}

    // Whether the platform's own rule for names takes the stale path for a
    // target path, without a look at the disk.
    bool named_alike(const FileEntry& stale) {
        if (!m_keyed) {
            m_keyed = true;
            for (const FileEntry& file : m_run.target.files)
                m_keys.insert(platform::file_name_key(file.path));
        }
        return m_keys.contains(platform::file_name_key(stale.path));
    }

    // Whether the stale file at path, which holds exactly stale's bytes, is
    // one of the target's files: a target file that holds the same bytes
    // (unchanged ones by the scan; replaced ones, whose bytes are still those
    // of the previous release, by their size now) and is the same file, or
    // that the file system reaches through a name it does not list as spelt.
    Result<bool> same_file(const FileEntry& stale, const fs::path& path) {
        TRY(index());
        std::vector<const FileEntry*> candidates;
        for (auto [it, end] = m_unchanged.equal_range(stale.sha256); it != end; ++it) {
            if (it->second->size == stale.size) candidates.push_back(it->second);
        }
        for (auto [it, end] = m_replaced.equal_range(stale.size); it != end; ++it) {
            candidates.push_back(it->second);
        }
        std::optional<platform::FileIdentity> stale_identity;
        for (const FileEntry* target : candidates) {
            const fs::path full = m_run.config.install_dir / platform::utf8_path(target->path);
            const auto info = TRY(platform::symlink_info(full));
            if (info.type != platform::EntryType::File || info.size != stale.size) continue;
            if (!stale_identity) stale_identity = TRY(identity_of(path));
            if (TRY(identity_of(full)) == *stale_identity) return true;
            // A volume served through FUSE may give each name an inode number
            // of its own: that the folder lists another spelling settles it.
            if (!TRY(spelt_as_listed(target->path)) || !TRY(spelt_as_listed(stale.path)))
                return true;
        }
        return false;
    }

  private:
    Result<void> index() {
        if (m_indexed) return {};
        m_indexed = true;
        const std::unordered_set<const FileEntry*> update(m_run.update.begin(), m_run.update.end());
        for (const FileEntry& file : m_run.target.files) {
            if (!update.contains(&file)) m_unchanged.emplace(file.sha256, &file);
        }
        // Before the swap a replaced file still holds what was installed.
        for (const FileEntry* file : m_run.update) {
            const auto info = TRY(
                platform::symlink_info(m_run.config.install_dir / platform::utf8_path(file->path)));
            if (info.type == platform::EntryType::File) m_replaced.emplace(info.size, file);
        }
        return {};
    }

    // Whether every name of the path is listed, as spelt, in its folder.
    Result<bool> spelt_as_listed(std::string_view relative) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = relative.find('/', start);
            const std::string folder(relative.substr(0, start == 0 ? 0 : start - 1));
            auto listed = m_listed.find(folder);
            if (listed == m_listed.end()) {
                const auto entries =
                    TRY(platform::list_dir(m_run.config.install_dir / platform::utf8_path(folder)));
                std::unordered_set<std::string> names;
                for (const auto& entry : entries) names.insert(entry.name);
                listed = m_listed.emplace(folder, std::move(names)).first;
            }
            if (!listed->second.contains(std::string(relative.substr(start, slash - start))))
                return false;
            if (slash == std::string_view::npos) return true;
            start = slash + 1;
        }
    }

    const SyncRun& m_run;
    bool m_keyed = false;
    std::unordered_set<std::string> m_keys;  // file_name_key of every target path
    bool m_indexed = false;
    std::unordered_multimap<std::string_view, const FileEntry*> m_unchanged;  // by sha256
    std::unordered_multimap<std::uint64_t, const FileEntry*> m_replaced;      // by size now
    std::map<std::string, std::unordered_set<std::string>> m_listed;          // by folder
};

}  // namespace

Result<std::uint64_t> remove_stale_files(SyncRun& run) {
    TargetFiles targets(run);
    std::uint64_t removed = 0;
    for (const FileEntry* old : run.removal) {
        const fs::path path = TRY(run.joiner.join(run.config.install_dir, old->path));
        const auto info = TRY(platform::symlink_info(path));
        if (info.type != platform::EntryType::File || info.size != old->size) continue;
        if (targets.named_alike(*old)) continue;
        const HashResult hash = TRY(hash_file(path));
        if (hash.sha256 != old->sha256 || hash.length != old->size) continue;
        if (TRY(targets.same_file(*old, path))) continue;
        TRY(platform::remove_file(path));
        ++removed;
    }
    return removed;
}

}  // namespace tirnel::patcher::detail

// The installing phase of sync_release: each changed file is rebuilt from
// the chunk cache into the staging folder, flushed to disk and checked.
//
// The flushes of many files overlap (FlushQueue): this thread writes the next
// files while earlier ones are flushed and checked. The progress records keep
// their order and values; the one that counts a file as done goes out when
// the file is handed to the flusher, and the sink is only called from this
// thread.

#include <memory>
#include <vector>

#include "patcher/flush_queue.hpp"
#include "patcher/hashing.hpp"
#include "patcher/sync_run.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher::detail {

namespace fs = std::filesystem;

namespace {

// Staged files on their way to the disk at once.
constexpr FlushQueue::Limits k_staged_flushes{.files = 256, .bytes = std::uint64_t{64} << 20};

// What the check of one staged file found, filled on the flusher thread and
// read here once the queue has counted it.
struct StagedCheck {
    std::string path;
    std::optional<VerifiedFile> verified;
};

class Rebuild {
  public:
    Rebuild(SyncRun& run, const fs::path& chunk_dir, const fs::path& staging_dir)
        : m_run(run),
          m_chunk_dir(chunk_dir),
          m_staging_dir(staging_dir),
          m_files_total(run.update.size()) {
        for (const FileEntry* file : run.update) m_bytes_total += file->size;
    }

    Result<void> run(const std::unordered_set<std::string>& staged) {
        const Result<void> written = write_all(staged);
        // Whatever stopped the writing comes after every file queued before
        // it: a failure among those is the one to report.
        const Result<void> flushed = m_flushes.finish();
        merge_checks();
        TRY(flushed);
        TRY(written);
        if (m_run.cancelled()) return std::unexpected(PatchError::cancelled());
        return {};
    }

  private:
    void report(const std::string& file, std::uint64_t files_done) {
        m_run.report("installing", file, files_done, m_files_total, m_installed, m_bytes_total);
    }

    // What verify_existing_file would have left in the cache, for every file
    // whose check is done, in order.
    void merge_checks() {
        const std::size_t done = m_flushes.done();
        for (std::size_t i = 0; i < done && i < m_checks.size(); ++i) {
            const StagedCheck& check = *m_checks[i];
            m_run.cache.files.erase(check.path);
            if (check.verified) m_run.cache.files.insert_or_assign(check.path, *check.verified);
        }
    }

    Result<void> write_all(const std::unordered_set<std::string>& staged) {
        for (std::size_t i = 0; i < m_run.update.size(); ++i) {
            const FileEntry& file = *m_run.update[i];
            if (m_run.cancelled()) return std::unexpected(PatchError::cancelled());
            if (staged.contains(file.path)) {
                m_installed += file.size;
                report(file.path, i + 1);
                continue;
            }
            TRY(write_one(file, i));
        }
        return {};
    }

    Result<void> write_one(const FileEntry& file, std::size_t index) {
        report(file.path, index);
        fs::path path = TRY(m_run.joiner.join(m_staging_dir, file.path));
        TRY(platform::create_dirs(path.parent_path()));
        auto out = TRY(platform::open_write(path));
        for (const ChunkEntry& chunk : file.chunks) {
            if (m_run.cancelled()) return std::unexpected(PatchError::cancelled());
            const std::string bytes =
                TRY(platform::read_file(m_chunk_dir / platform::utf8_path(chunk.sha256)));
            if (bytes.size() != chunk.size || sha256_hex(bytes) != chunk.sha256) {
                return std::unexpected(other_error("cached chunk corrupt; retry update"));
            }
            TRY(out.write_all(std::as_bytes(std::span(bytes.data(), bytes.size()))));
            m_installed += chunk.size;
            report(file.path, index);
        }
        auto check = std::make_shared<StagedCheck>(StagedCheck{file.path, std::nullopt});
        TRY(m_flushes.add(
            std::move(out), file.size,
            [this, &file, check, path = std::move(path)](platform::File& written) -> Result<void> {
                TRY(written.close());
                return check_staged(file, path, *check);
            }));
        m_checks.push_back(std::move(check));
        // Sent as the file goes to the flusher, so that the records keep pace
        // with the writing; a flush or check that then fails still ends the
        // run with its error, ahead of anything that came after it.
        report(file.path, index + 1);
        return {};
    }

    // On the flusher thread: the staged copy, now on disk, against its entry.
    Result<void> check_staged(const FileEntry& file, const fs::path& path, StagedCheck& check) {
        VerificationCache alone;
        const FileCheck found =
            TRY(verify_existing_file(alone, path, file, true, cancel_only(m_run)));
        if (!found.matches) return std::unexpected(other_error("reconstructed file hash mismatch"));
        if (auto entry = alone.files.find(file.path); entry != alone.files.end())
            check.verified = std::move(entry->second);
        return {};
    }

    SyncRun& m_run;
    const fs::path& m_chunk_dir;
    const fs::path& m_staging_dir;
    const std::uint64_t m_files_total;
    std::uint64_t m_bytes_total = 0;
    std::uint64_t m_installed = 0;
    std::vector<std::shared_ptr<StagedCheck>> m_checks;  // in queue order
    FlushQueue m_flushes{k_staged_flushes};  // last: its work refers to the members above
};

}  // namespace

Result<void> rebuild_staged_files(SyncRun& run, const fs::path& chunk_dir,
                                  const fs::path& staging_dir,
                                  const std::unordered_set<std::string>& staged) {
    Rebuild rebuild(run, chunk_dir, staging_dir);
    return rebuild.run(staged);
}

}  // namespace tirnel::patcher::detail

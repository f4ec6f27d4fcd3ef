/*
 * Packs the sync's counters into records for a sink and turns progress and summary records into
 * compact JSON. The serializers keep no state: each call builds one object with its own writer and
 * hands back the text. The order of the calls is the order of the keys.
 */
#include "patcher/progress.hpp"

#include <utility>

#include "patcher/json_writer.hpp"

namespace tirnel::patcher {

void report_progress(const ProgressSink& sink, std::string_view phase,
                     std::optional<std::string> current_file, std::uint64_t files_done,
                     std::uint64_t files_total, std::uint64_t bytes_done,
                     std::uint64_t bytes_total) {
    // Calling an empty std::function throws, so this test is what makes a missing sink harmless.
    if (!sink) return;
    sink(SyncProgress{std::string(phase), std::move(current_file), files_done, files_total,
                      bytes_done, bytes_total});
}

std::string serialize_sync_progress(const SyncProgress& progress) {
    JsonWriter w;
    w.begin_object();
    w.key("phase");
    w.string(progress.phase);
    w.key("current_file");
    // The key is already written, so both branches must write a value.
    if (progress.current_file) {
        w.string(*progress.current_file);
    } else {
        w.null();
    }
    w.key("files_done");
    w.u64(progress.files_done);
    w.key("files_total");
    w.u64(progress.files_total);
    w.key("bytes_done");
    w.u64(progress.bytes_done);
    w.key("bytes_total");
    w.u64(progress.bytes_total);
    w.end_object();
    return w.take();
}

// Every field is written even when zero or false, so the set of keys never varies.
std::string serialize_sync_summary(const SyncSummary& summary) {
    JsonWriter w;
    w.begin_object();
    w.key("version");
    w.string(summary.version);
    w.key("files_downloaded");
    w.u64(summary.files_downloaded);
    w.key("files_removed");
    w.u64(summary.files_removed);
    w.key("bytes_downloaded");
    w.u64(summary.bytes_downloaded);
    w.key("already_up_to_date");
    w.boolean(summary.already_up_to_date);
    w.key("files_cached");
    w.u64(summary.files_cached);
    w.key("files_hashed");
    w.u64(summary.files_hashed);
    w.end_object();
    return w.take();
}

}  // namespace tirnel::patcher

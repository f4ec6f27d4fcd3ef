#pragma once
// The sync engine's progress and summary records and the sink that receives
// them. Records are only ever written (compact JSON, keys in field order).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tirnel::patcher {

struct SyncProgress {
    std::string phase;                        // a phase name, or the text of a retry notice
    std::optional<std::string> current_file;  // manifest path; JSON null when absent
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    bool operator==(const SyncProgress&) const = default;
};

struct SyncSummary {
    std::string version;
    std::uint64_t files_downloaded = 0;
    std::uint64_t files_removed = 0;
    std::uint64_t bytes_downloaded = 0;
    bool already_up_to_date = false;
    std::uint64_t files_cached = 0;
    std::uint64_t files_hashed = 0;
    bool operator==(const SyncSummary&) const = default;
};

// Receives one record per call, always from the thread that runs the sync,
// never re-entered. It cannot fail: a sink swallows its own failures.
using ProgressSink = std::function<void(SyncProgress)>;

// Builds a record (phase copied) and hands it to sink; an empty sink is
// ignored.
void report_progress(const ProgressSink& sink, std::string_view phase,
                     std::optional<std::string> current_file, std::uint64_t files_done,
                     std::uint64_t files_total, std::uint64_t bytes_done,
                     std::uint64_t bytes_total);

// {"phase":..,"current_file":..|null,"files_done":..,"files_total":..,
//  "bytes_done":..,"bytes_total":..}
std::string serialize_sync_progress(const SyncProgress& progress);
// {"version":..,"files_downloaded":..,"files_removed":..,"bytes_downloaded":..,
//  "already_up_to_date":..,"files_cached":..,"files_hashed":..}
std::string serialize_sync_summary(const SyncSummary& summary);

}  // namespace tirnel::patcher

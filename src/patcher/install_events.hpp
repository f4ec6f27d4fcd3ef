#pragma once
// The telemetry hook of the locked sync entry. The launcher passes one backed
// by its telemetry queue; the release tool passes none, so the engine never
// depends on telemetry. Neither call may fail or throw: recording is best
// effort and never changes a sync.

#include <string>
#include <string_view>

namespace tirnel::patcher {

enum class InstallEventKind { InstallStarted, InstallCompleted, InstallFailed };

class InstallEvents {
  public:
    virtual ~InstallEvents() = default;
    // Queues an install_started event under a new id and returns that id
    // (also when nothing could be queued).
    virtual std::string record_install_started() = 0;
    // Queues one event of the given end kind under id with the file-name suffix.
    virtual void queue_event(std::string_view id, InstallEventKind kind,
                             std::string_view suffix) = 0;
};

}  // namespace tirnel::patcher

#pragma once
// The install-events hook of the locked sync entry, backed by the telemetry
// queue of one folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "patcher/install_events.hpp"
#include "telemetry/event.hpp"

namespace tirnel::telemetry {

EventKind event_kind_of(patcher::InstallEventKind kind);

// Records through record_install_started and queue_event over folder; like
// them it never fails and never throws. Usable from any one thread at a time.
class QueueInstallEvents final : public patcher::InstallEvents {
  public:
    explicit QueueInstallEvents(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    std::string record_install_started() override;
    void queue_event(std::string_view id, patcher::InstallEventKind kind,
                     std::string_view suffix) override;

    const std::filesystem::path& folder() const { return m_folder; }

  private:
    std::filesystem::path m_folder;
};

}  // namespace tirnel::telemetry

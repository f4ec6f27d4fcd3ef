/*
 * Translates the patcher's install event kinds into telemetry kinds and forwards both hook calls
 * to the queue functions with the stored folder, leaving the clock at its default.
 */
#include "telemetry/queue_install_events.hpp"

#include "telemetry/queue.hpp"

namespace tirnel::telemetry {

EventKind event_kind_of(patcher::InstallEventKind kind) {
    switch (kind) {
        case patcher::InstallEventKind::InstallStarted:
            return EventKind::InstallStarted;
        case patcher::InstallEventKind::InstallCompleted:
            return EventKind::InstallCompleted;
        case patcher::InstallEventKind::InstallFailed:
            return EventKind::InstallFailed;
    }
    // Reached only by a value that no case above matches; it is then recorded as a failed install.
    return EventKind::InstallFailed;
}

std::string QueueInstallEvents::record_install_started() {
    // The qualifier is needed: the bare name would find this member, which takes no folder.
    return telemetry::record_install_started(m_folder);
}

void QueueInstallEvents::queue_event(std::string_view id, patcher::InstallEventKind kind,
                                     std::string_view suffix) {
    telemetry::queue_event(m_folder, id, event_kind_of(kind), suffix);
}

}  // namespace tirnel::telemetry

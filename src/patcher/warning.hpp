#pragma once
// The engine's one-line notices on the error stream: housekeeping that failed
// without harm ("Could not clean chunk cache: ...") and retried downloads.
// The launcher has no visible console, so a failed write is ignored there;
// the release tool must stop instead, and says so through the handler.

#include <string_view>

namespace tirnel::patcher {

// Writes line and a line break to stderr as one unit. Never throws.
void write_warning(std::string_view line);

// Called when a warning could not be written; by default nothing happens.
using WarningFailureHandler = void (*)();
void set_warning_failure_handler(WarningFailureHandler handler);

}  // namespace tirnel::patcher

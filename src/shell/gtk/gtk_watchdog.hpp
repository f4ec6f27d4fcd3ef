#pragma once
// Keeps a window's page alive across failures of its web process.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace tirnel::shell::gtk {

// Asks the work of a page that has gone to stop; ended runs on the main
// thread once it has (or never, when the window goes first).
using StopPageWork = std::function<void(std::function<void()> ended)>;

// Watches view's web process for its life: one that stays silent past the
// hang limit is ended, and from then on the page is told, before any of its
// own scripts run, not to frame the maker's site; after every end of the
// process (that one, a crash, a kill, the memory limit) the old page's work
// is stopped through stop_work, and start_url is loaded again once it has
// stopped or the work-stop limit has passed, whichever comes first; the
// third end within a minute writes one line to the error stream and calls
// stop(101) instead. The main loop runs on while the page waits. Main thread
// only.
void watch_web_process(WebKitWebView* view, std::string start_url, std::function<void(int)> stop,
                       StopPageWork stop_work);

}  // namespace tirnel::shell::gtk

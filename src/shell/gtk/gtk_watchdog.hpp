#pragma once
// Keeps a window's page alive across failures of its web process.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace tirnel::shell::gtk {

// Watches view's web process for its life: one that stays silent past the
// hang limit is ended, and from then on the page is told, before any of its
// own scripts run, not to frame the maker's site; after every end of the
// process (that one, a crash, a kill, the memory limit) start_url is loaded
// again, and the third end within a minute writes one line to the error
// stream and calls stop(101). Main thread only.
void watch_web_process(WebKitWebView* view, std::string start_url, std::function<void(int)> stop);

}  // namespace tirnel::shell::gtk

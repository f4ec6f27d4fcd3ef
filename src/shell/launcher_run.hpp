#pragma once
// The launcher program: start-up state, the shell's plugins, the command
// table and the setup hook, the application context built on its own
// thread, then the window's event loop.

#include <functional>

namespace tirnel::shell {

// Called on the event thread after each finished load in window "main";
// the benchmark's probe uses it, the launcher passes none.
using PageLoaded = std::function<void()>;

// The whole launcher. Returns the exit status (0 after the window closed or
// a command ended the application); every fatal stop writes one line to the
// error stream and ends the process with status 101.
int run(int argc, char** argv, PageLoaded on_page_loaded = {});

}  // namespace tirnel::shell

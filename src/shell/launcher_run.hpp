#pragma once
// The launcher program: start-up state, the shell's plugins, the command
// table and the setup hook, the application context built on its own
// thread, then the window's event loop.

namespace tirnel::shell {

// The whole launcher. Returns the exit status (0 after the window closed or
// a command ended the application); every fatal stop writes one line to the
// error stream and ends the process with status 101.
int run(int argc, char** argv);

}  // namespace tirnel::shell

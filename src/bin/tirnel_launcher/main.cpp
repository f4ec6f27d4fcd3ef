// tirnel_launcher: the player's launcher window.

#include <cstdio>
#include <cstdlib>

#include "platform/platform.hpp"
#include "shell/launcher_run.hpp"

int main(int argc, char** argv) {
    tirnel::platform::init_process();
    const int status = tirnel::shell::run(argc, argv);
    // Commands and downloads may still be running on their threads when the
    // window goes away; ending here, without running the destructors of
    // objects they use, is what makes that safe.
    std::fflush(nullptr);
    std::_Exit(status);
}

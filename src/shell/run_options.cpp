/*
 * Turns automation on only when test hooks are built in and an argument after the program name is
 * exactly --automation.
 */
#include <string_view>

#include "patcher/test_hooks.hpp"
#include "shell/app_runner.hpp"

namespace tirnel::shell {

RunOptions run_options_from(int argc, char** argv) {
    RunOptions options;
    if (!patcher::test_hooks_built()) return options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") options.automation = true;
    }
    return options;
}

}  // namespace tirnel::shell

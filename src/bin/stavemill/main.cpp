// stavemill: packs, validates, syncs and verifies releases from the command
// line. One command per run; one line of JSON on stdout on success; on
// failure "Error: " and the error's debug form on stderr and status 1.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bin/stavemill/commands.hpp"
#include "patcher/json_reader.hpp"
#include "patcher/warning.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
    using namespace tirnel;
    platform::init_process();
    // A progress or warning line that cannot be written stops the tool.
    patcher::set_warning_failure_handler([] { std::_Exit(101); });
    std::vector<std::string> all = platform::program_arguments(argc, argv);
    std::vector<std::string> args;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!patcher::is_valid_utf8(all[i])) {
            std::fprintf(stderr, "stavemill: argument %d is not valid Unicode\n",
                         static_cast<int>(i));
            return 101;
        }
        if (i > 0) args.push_back(std::move(all[i]));
    }

    auto result = stavemill::run_command(args);
    if (!result) {
        // The exit status stays 1 even when stderr cannot be written.
        const std::string line = "Error: " + result.error().debug() + "\n";
        (void)std::fwrite(line.data(), 1, line.size(), stderr);
        (void)std::fflush(stderr);
        return 1;
    }
    const std::string line = *result + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "stavemill: failed writing the result to stdout\n");
        return 101;
    }
    return 0;
}

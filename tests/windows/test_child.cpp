// The second process of the Windows platform tests.
//   test_child lock PATH          takes the install-style lock: prints "locked" and
//                                 exits 0, or prints "busy" and exits 3
//   test_child args OUT ARGS...   writes its working folder and each argument
//                                 it received, one per line, to OUT (durably)

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/platform.hpp"

using namespace tirnel::platform;

int main(int argc, char** argv) {
    const std::vector<std::string> args = program_arguments(argc, argv);
    if (args.size() == 3 && args[1] == "lock") {
        auto file = open_lock_file(utf8_path(args[2]));
        if (!file) return 2;
        const bool locked = lock_exclusive_nowait(*file).has_value();
        std::fputs(locked ? "locked\n" : "busy\n", stdout);
        return locked ? 0 : 3;
    }
    if (args.size() >= 3 && args[1] == "args") {
        const std::u8string cwd = std::filesystem::current_path().u8string();
        std::string text(cwd.begin(), cwd.end());
        text += "\n";
        for (std::size_t i = 3; i < args.size(); ++i) text += args[i] + "\n";
        const fs::path out = utf8_path(args[2]);
        fs::path tmp = out;
        tmp += ".tmp";
        return write_file_durably(out, tmp, std::as_bytes(std::span(text))) ? 0 : 2;
    }
    return 64;
}

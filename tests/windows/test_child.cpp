// The second process of the Windows platform tests.
//   test_child lock PATH          takes the install-style lock: prints "locked" and
//                                 exits 0, or prints "busy" and exits 3
//   test_child args OUT ARGS...   writes its working folder and each argument
//                                 it received, one per line, to OUT (durably)
//   test_child stdout VAR HANDLE  writes VAR's value to its standard output and
//                                 "err" to its standard error, each on a line,
//                                 and "leaked" to HANDLE (a handle value)
//   test_child echo               reads its standard input to the end and
//                                 writes "in=" and what it read to its
//                                 standard output and "err" to its standard
//                                 error, each on a line
//   test_child errormode          writes whether a drive with no medium would
//                                 raise a dialog (0) or fail (1), as started and
//                                 after init_process, to its standard output

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.hpp"
#include "platform/win32/os_error.hpp"

using namespace tirnel::platform;

namespace {

// Straight to the handle, as a game would, not through the C runtime.
void write_to(HANDLE h, const std::string& text) {
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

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
    if (args.size() == 4 && args[1] == "stdout") {
        wchar_t value[256];
        const DWORD n =
            GetEnvironmentVariableW(tirnel::platform::win32::widen(args[2]).c_str(), value, 256);
        write_to(GetStdHandle(STD_OUTPUT_HANDLE),
                 tirnel::platform::win32::narrow(std::wstring_view(value, n < 256 ? n : 0)) + "\n");
        write_to(GetStdHandle(STD_ERROR_HANDLE), "err\n");
        write_to(reinterpret_cast<HANDLE>(std::strtoull(args[3].c_str(), nullptr, 10)), "leaked\n");
        return 0;
    }
    if (args.size() == 2 && args[1] == "echo") {
        std::string text;
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0)
            text.append(buf, n);
        write_to(GetStdHandle(STD_OUTPUT_HANDLE), "in=" + text + "\n");
        write_to(GetStdHandle(STD_ERROR_HANDLE), "err\n");
        return 0;
    }
    if (args.size() == 2 && args[1] == "errormode") {
        const auto fails = [] {
            return (GetErrorMode() & SEM_FAILCRITICALERRORS) != 0 ? '1' : '0';
        };
        std::string text = "started ";
        text += fails();
        init_process();
        text += ", after init ";
        text += fails();
        write_to(GetStdHandle(STD_OUTPUT_HANDLE), text + "\n");
        return 0;
    }
    return 64;
}

// Windows processes: CreateProcessW with a quoted command line, explorer for
// a folder and the shell's default handler for anything else.

#include <windows.h>
// windows.h first: the shell headers need its types.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "platform/platform.hpp"
#include "platform/win32/command_line.hpp"
#include "platform/win32/os_error.hpp"

namespace tirnel::platform {

using win32::last_os_error;
using win32::widen;

namespace {

IoResult<void> create_process(const std::wstring& program, std::wstring line,
                              const wchar_t* working_dir) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The program is the exact path given (application name set), never a
    // search of the current folder or PATH; no handles are inherited.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, working_dir, &startup, &info)) {
        return std::unexpected(last_os_error());
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

std::optional<std::wstring> windows_folder() {
    wchar_t buf[MAX_PATH + 1];
    const UINT n = GetWindowsDirectoryW(buf, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    return std::wstring(buf, n);
}

}  // namespace

IoResult<void> spawn_process(const fs::path& program, const std::vector<std::string>& args,
                             const fs::path& working_dir) {
    std::vector<std::wstring> wide_args;
    wide_args.reserve(args.size());
    for (const std::string& a : args) wide_args.push_back(widen(a));
    const std::wstring& exe = program.native();
    return create_process(exe, win32::command_line(exe, wide_args),
                          working_dir.empty() ? nullptr : working_dir.c_str());
}

IoResult<void> allow_execution(const fs::path&) {
    // Windows starts any file; there is no mode to set.
    return {};
}

IoResult<void> open_with_desktop(const std::string& target) {
    const std::wstring wide = widen(target);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        auto folder = windows_folder();
        if (!folder) return std::unexpected(last_os_error());
        const std::wstring explorer = *folder + L"\\explorer.exe";
        return create_process(explorer, win32::command_line(explorer, {wide}), nullptr);
    }
    // URLs and files: the shell's default handler.
    const auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (rc <= 32) return std::unexpected(last_os_error());
    return {};
}

std::vector<std::string> program_arguments(int, char**) {
    // The CRT's narrow argv is in the ANSI code page: split the wide line.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i) args.push_back(win32::narrow(wide[i]));
        LocalFree(wide);
    }
    // Text mode would turn "\n" into "\r\n" and stop reading at a Ctrl-Z.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return args;
}

}  // namespace tirnel::platform

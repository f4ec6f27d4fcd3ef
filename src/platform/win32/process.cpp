// Windows processes: CreateProcessW with a quoted command line, explorer for
// a folder and the shell's default handler for anything else.

#include <windows.h>
// windows.h first: the shell headers need its types.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "platform/nul_text.hpp"
#include "platform/platform.hpp"
#include "platform/win32/command_line.hpp"
#include "platform/win32/os_error.hpp"

namespace tirnel::platform {

using win32::last_os_error;
using win32::widen;

namespace {

// The launcher's standard handles as a started program receives them: an
// inheritable one as it is, any other through an inheritable duplicate that
// lives until the program has started or failed to.
class StandardHandles {
  public:
    StandardHandles() {
        const HANDLE self = GetCurrentProcess();
        const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (std::size_t i = 0; i < 3; ++i) {
            const HANDLE h = GetStdHandle(which[i]);
            if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
            // Output and error are often one handle: one duplicate serves both.
            const auto same = std::find(m_own.begin(), m_own.begin() + i, h);
            if (same != m_own.begin() + i) {
                m_own[i] = h;
                m_passed[i] = m_passed[same - m_own.begin()];
                continue;
            }
            m_own[i] = h;
            DWORD flags = 0;
            HANDLE dup = nullptr;
            if (GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0) {
                m_passed[i] = h;
            } else if (DuplicateHandle(self, h, self, &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
                m_passed[i] = dup;
                m_duplicates.push_back(dup);
            }
        }
    }
    ~StandardHandles() {
        for (const HANDLE dup : m_duplicates) CloseHandle(dup);
    }
    StandardHandles(const StandardHandles&) = delete;
    StandardHandles& operator=(const StandardHandles&) = delete;

    HANDLE input() const { return m_passed[0]; }
    HANDLE output() const { return m_passed[1]; }
    HANDLE error() const { return m_passed[2]; }
    // Each handle passed, once.
    std::vector<HANDLE> distinct() const {
        std::vector<HANDLE> out;
        for (const HANDLE h : m_passed) {
            if (h != nullptr && std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
        }
        return out;
    }

  private:
    std::array<HANDLE, 3> m_own{};
    std::array<HANDLE, 3> m_passed{};
    std::vector<HANDLE> m_duplicates;
};

// An attribute list naming the only handles a new process inherits; none
// when it cannot be built.
class HandleList {
  public:
    explicit HandleList(std::vector<HANDLE> handles) : m_handles(std::move(handles)) {
        if (m_handles.empty()) return;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size / sizeof(std::max_align_t) + 1);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                       m_handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list);
            return;
        }
        m_list = list;
    }
    ~HandleList() {
        if (m_list != nullptr) DeleteProcThreadAttributeList(m_list);
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

  private:
    std::vector<HANDLE> m_handles;
    std::vector<std::max_align_t> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

IoResult<void> create_process(const std::wstring& program, std::wstring line,
                              const wchar_t* working_dir) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    // The new process keeps the environment and the standard handles and is
    // given no other handle; the error mode set for this process is not
    // handed on.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE;
    const StandardHandles standard;
    const HandleList handles(standard.distinct());
    if (handles.get() != nullptr) {
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = handles.get();
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = standard.input();
        startup.StartupInfo.hStdOutput = standard.output();
        startup.StartupInfo.hStdError = standard.error();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION info{};
    // The program is the exact path given (application name set), never a
    // search of the current folder or PATH.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr,
                        handles.get() != nullptr ? TRUE : FALSE, flags, nullptr, working_dir,
                        &startup.StartupInfo, &info)) {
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
    if (auto refused = refuse_nul_paths(program, working_dir); !refused)
        return std::unexpected(refused.error());
    if (auto refused = refuse_nul_texts(args); !refused) return std::unexpected(refused.error());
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
    if (auto refused = refuse_nul_texts({target}); !refused)
        return std::unexpected(refused.error());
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

void init_process() {
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS);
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

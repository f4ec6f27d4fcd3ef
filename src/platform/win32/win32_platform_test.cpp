// The Win32 platform layer under the rules Windows gives it: locks between
// handles and processes, fingerprints, renames over open files, free space,
// known folders, process start, path forms and the error values.

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <thread>

#include "patcher/paths.hpp"
#include "platform/platform.hpp"
#include "platform/proxy.hpp"
#include "platform/win32/command_line.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/test_seam.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::platform {
namespace {

using test::ScratchDir;
using test::write_text;

fs::path child_program() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return fs::path(std::wstring(buf, n)).parent_path() / "win32_test_child.exe";
}

// Runs the child to its end and gives its exit code.
DWORD run_child(const std::vector<std::wstring>& args) {
    const std::wstring program = child_program().native();
    std::wstring line = win32::command_line(program, args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        ADD_FAILURE() << "cannot start the child: " << win32::last_os_error().debug();
        return 255;
    }
    WaitForSingleObject(info.hProcess, 60'000);
    DWORD code = 255;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

// spawn_process does not wait: the child's durable write appears whole, or
// is still missing after 30 s (empty text).
std::string text_once_written(const fs::path& path) {
    for (int i = 0; i < 600; ++i) {
        if (auto text = read_file(path)) return *text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

// Everything written to the pipe until its last writer closes it.
std::string read_to_end(HANDLE pipe) {
    std::string text;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    return text;
}

// A pipe whose write end is inheritable and whose read end is not.
std::pair<HANDLE, HANDLE> inheritable_pipe() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    EXPECT_TRUE(CreatePipe(&read, &write, &inheritable, 0));
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    return {read, write};
}

// Starts the child through spawn_process with this process's standard output
// and error both on one pipe (as "2>&1" does) and gives what reached it.
std::string standard_output_of(const std::vector<std::string>& args) {
    const auto [read, write] = inheritable_pipe();
    const HANDLE saved_out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE saved_err = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, write);
    SetStdHandle(STD_ERROR_HANDLE, write);
    auto started = spawn_process(child_program(), args, {});
    SetStdHandle(STD_OUTPUT_HANDLE, saved_out);
    SetStdHandle(STD_ERROR_HANDLE, saved_err);
    CloseHandle(write);
    EXPECT_TRUE(started) << started.error().debug();
    std::string text = read_to_end(read);
    CloseHandle(read);
    return text;
}

Fingerprint fingerprint_of(const fs::path& path) {
    auto file = open_read(path);
    EXPECT_TRUE(file) << path;
    auto fp = file_fingerprint(*file);
    EXPECT_TRUE(fp) << path;
    return fp ? *fp : Fingerprint{};
}

TEST(Win32Lock, ExcludesASecondHandleAndASecondProcessUntilClosed) {
    ScratchDir dir;
    const fs::path path = dir / "install.lock";
    auto first = open_lock_file(path);
    ASSERT_TRUE(first);
    ASSERT_TRUE(lock_exclusive_nowait(*first));

    auto second = open_lock_file(path);
    ASSERT_TRUE(second);
    auto refused = lock_exclusive_nowait(*second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), ERROR_LOCK_VIOLATION);
    EXPECT_TRUE(is_lock_busy(refused.error()));
    EXPECT_EQ(run_child({L"lock", path.native()}), 3u);

    ASSERT_TRUE(first->close());
    EXPECT_EQ(run_child({L"lock", path.native()}), 0u);
    EXPECT_TRUE(lock_exclusive_nowait(*second));
}

// The claim on a temporary file: another handle or process sees it held,
// while the bytes stay free to every reader (a renamed object is read by
// other packs before its writer has closed it).
TEST(Win32Lock, AClaimIsSeenByOtherHandlesAndHoldsUpNoReader) {
    ScratchDir dir;
    const fs::path path = dir / "a.tmp";
    auto writer = open_create_new(path);
    ASSERT_TRUE(writer);
    ASSERT_EQ(claim_nowait(*writer).value_or(false), true);
    ASSERT_TRUE(writer->write_all(std::as_bytes(std::span("abc", 3))));

    auto other = open_write_existing(path);
    ASSERT_TRUE(other);
    auto held = claim_nowait(*other);
    ASSERT_TRUE(held) << held.error().debug();
    EXPECT_FALSE(*held);
    EXPECT_EQ(read_file(path).value_or("(unreadable)"), "abc");
    ASSERT_TRUE(other->write_all(std::as_bytes(std::span("x", 1))));

    ASSERT_TRUE(writer->close());
    EXPECT_EQ(claim_nowait(*other).value_or(false), true);
    EXPECT_EQ(read_file(path).value_or("(unreadable)"), "xbc");
}

TEST(Win32Fingerprint, StableUntilAWriteAndKeptByARename) {
    ScratchDir dir;
    const fs::path path = dir / "a.pak";
    write_text(path, "alpha");
    const Fingerprint before = fingerprint_of(path);
    EXPECT_EQ(before.size, 5u);
    EXPECT_TRUE(before.modified % 100 == 0);
    EXPECT_TRUE(before.changed > 116444736000000000ULL);  // a creation time after 1970
    EXPECT_TRUE(fingerprint_of(path) == before);

    // File times have 100 ns ticks, but a write soon after can share a tick:
    // wait a little so that the last-write time must move.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_text(path, "alphA!");
    const Fingerprint after = fingerprint_of(path);
    EXPECT_EQ(after.size, 6u);
    EXPECT_TRUE(after.modified > before.modified);
    EXPECT_EQ(after.volume, before.volume);
    EXPECT_EQ(after.file_index, before.file_index);

    ASSERT_TRUE(rename_replace(path, dir / "b.pak"));
    const Fingerprint moved = fingerprint_of(dir / "b.pak");
    EXPECT_EQ(moved.file_index, after.file_index);
    EXPECT_TRUE(moved.modified == after.modified);

    auto folder = open_read(dir.path());
    ASSERT_FALSE(folder);  // no backup semantics: Windows refuses to open a folder
    EXPECT_EQ(folder.error().kind(), IoErrorKind::PermissionDenied);
}

// Windows takes names that differ in letter case, in any script, for one:
// the name key says so without the disk, and a file opened through either
// name is the same file.
TEST(Win32Names, NamesMeetAsNtfsComparesThemAndIdentityFollowsTheFile) {
    EXPECT_EQ(file_name_key("Content/\303\234ber.pak"), file_name_key("content/\303\274BER.pak"));
    EXPECT_NE(file_name_key("\303\237.pak"), file_name_key("ss.pak"));

    ScratchDir dir;
    write_text(dir.path() / utf8_path("\303\234ber.pak"), "content");
    fs::copy_file(dir.path() / utf8_path("\303\234ber.pak"), dir / "copy.pak");
    const auto identity = [&](std::string_view name) {
        auto file = open_read(dir.path() / utf8_path(name));
        EXPECT_TRUE(file) << name;
        auto id = file ? file_identity(*file) : IoResult<FileIdentity>(FileIdentity{});
        EXPECT_TRUE(id);
        return id.value_or(FileIdentity{});
    };
    EXPECT_EQ(identity("\303\274ber.pak"), identity("\303\234ber.pak"));
    EXPECT_NE(identity("copy.pak"), identity("\303\234ber.pak"));
}

TEST(Win32Rename, AnOpenFileMovesOverATargetUnlessAHandleRefusesDeleteSharing) {
    ScratchDir dir;
    write_text(dir / "new", "new");
    write_text(dir / "old", "old");
    {
        // Our readers share delete: the file they hold may be moved over another.
        auto reader = open_read(dir / "new");
        ASSERT_TRUE(reader);
        auto replaced = rename_replace(dir / "new", dir / "old");
        ASSERT_TRUE(replaced) << replaced.error().debug();
        EXPECT_EQ(test::read_text(dir / "old"), "new");
        std::byte first{};
        auto read = reader->read(std::span(&first, 1));
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, 1u);
    }
    // A handle without delete sharing (a running program's image, an editor)
    // keeps its file in place: the replace fails and changes nothing.
    write_text(dir / "newer", "newer");
    const HANDLE holder = CreateFileW((dir / "old").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    auto refused = rename_replace(dir / "newer", dir / "old");
    CloseHandle(holder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), IoErrorKind::PermissionDenied);
    EXPECT_EQ(test::read_text(dir / "old"), "new");
    EXPECT_EQ(test::read_text(dir / "newer"), "newer");
}

TEST(Win32Rename, WithoutReplaceATakenNameStaysAsItIs) {
    ScratchDir dir;
    write_text(dir / "new", "new");
    write_text(dir / "old", "old");
    fs::create_directory(dir / "folder");
    for (const char* taken : {"old", "folder"}) {
        auto refused = rename_no_replace(dir / "new", dir / taken);
        ASSERT_FALSE(refused) << taken;
        EXPECT_EQ(refused.error().kind(), IoErrorKind::AlreadyExists) << refused.error().debug();
    }
    EXPECT_EQ(test::read_text(dir / "old"), "old");
    EXPECT_EQ(test::read_text(dir / "new"), "new");
    ASSERT_TRUE(rename_no_replace(dir / "new", dir / "free"));
    EXPECT_EQ(test::read_text(dir / "free"), "new");
}

TEST(Win32Files, ErrorsCarryTheWindowsCodeKindAndMessage) {
    ScratchDir dir;
    struct Case {
        IoResult<File> result;
        DWORD code;
        IoErrorKind kind;
    };
    write_text(dir / "there", "x");
    Case cases[] = {
        {open_read(dir / "missing"), ERROR_FILE_NOT_FOUND, IoErrorKind::NotFound},
        {open_read(dir / "no" / "such"), ERROR_PATH_NOT_FOUND, IoErrorKind::NotFound},
        {open_create_new(dir / "there"), ERROR_FILE_EXISTS, IoErrorKind::AlreadyExists},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result);
        const IoError& e = c.result.error();
        EXPECT_EQ(static_cast<DWORD>(e.code()), c.code);
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_FALSE(e.message().empty());
        EXPECT_FALSE(e.message().ends_with("\n"));
        EXPECT_EQ(e.display(), e.message() + " (os error " + std::to_string(c.code) + ")");
        EXPECT_TRUE(is_absence(e) == (c.kind == IoErrorKind::NotFound));
    }
}

TEST(Win32Paths, AbsoluteCanonicalAndUtf8Names) {
    ScratchDir dir;
    const fs::path name = utf8_path("t\xC3\xADrnel \xE2\x9C\x93");
    write_text(dir.path() / name / "f", "x");
    auto listed = list_dir(dir.path());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "t\xC3\xADrnel \xE2\x9C\x93");
    EXPECT_TRUE((*listed)[0].name_is_unicode);

    auto canonical = canonical_path(dir.path() / name / "." / "f");
    ASSERT_TRUE(canonical);
    EXPECT_FALSE(canonical->native().starts_with(L"\\\\?\\"));
    EXPECT_EQ(canonical->filename(), fs::path(L"f"));
    EXPECT_TRUE(fs::equivalent(*canonical, dir.path() / name / "f"));

    auto absolute = absolute_path(fs::path(L"C:\\Games\\x\\..\\Tirnel\\"));
    ASSERT_TRUE(absolute);
    EXPECT_EQ(absolute->native(), L"C:\\Games\\Tirnel\\");
    EXPECT_FALSE(absolute_path(fs::path()));
}

TEST(Win32Paths, PathsPastTheClassicLimitGoInTheExtendedLengthForm) {
    const std::wstring a(100, L'a'), b(100, L'b'), c(100, L'c');
    const std::wstring tail = a + L"\\" + b + L"\\" + c;  // 302 characters
    wchar_t cwd[4096];
    const DWORD n = GetCurrentDirectoryW(4096, cwd);
    ASSERT_TRUE(n > 0 && n < 4096);
    std::wstring here(cwd, n);
    if (!here.ends_with(L'\\')) here += L'\\';
    const std::wstring at_limit = L"C:\\" + std::wstring(win32::k_plain_path_limit - 3, L'x');
    const std::wstring folder_past = L"C:\\" + std::wstring(win32::k_plain_folder_limit - 2, L'x');
    struct Case {
        const char* name;
        std::wstring path;
        std::wstring given;  // to a file call
        std::size_t limit = win32::k_plain_path_limit;
    };
    const Case cases[] = {
        {"short drive path", L"C:\\Games\\x\\..\\a/b.pak", L"C:\\Games\\x\\..\\a/b.pak"},
        {"short share path", L"\\\\srv\\share\\a.pak", L"\\\\srv\\share\\a.pak"},
        {"short relative path", L"a\\b.pak", L"a\\b.pak"},
        {"at the limit", at_limit, at_limit},
        {"one past it", at_limit + L"y", L"\\\\?\\" + at_limit + L"y"},
        {"folder at its limit", folder_past.substr(0, folder_past.size() - 1),
         folder_past.substr(0, folder_past.size() - 1), win32::k_plain_folder_limit},
        {"folder past its limit", folder_past, L"\\\\?\\" + folder_past,
         win32::k_plain_folder_limit},
        {"drive", L"C:\\" + tail, L"\\\\?\\C:\\" + tail},
        {"share", L"\\\\srv\\share\\" + tail, L"\\\\?\\UNC\\srv\\share\\" + tail},
        {"device form", L"\\\\.\\C:\\" + tail, L"\\\\?\\C:\\" + tail},
        {"forward slashes", L"C:/" + a + L"/" + b + L"/" + c, L"\\\\?\\C:\\" + tail},
        {"share with forward slashes", L"//srv/share/" + a + L"/" + b + L"/" + c,
         L"\\\\?\\UNC\\srv\\share\\" + tail},
        {"dot and dot-dot", L"C:\\" + a + L"\\.\\" + c + L"\\..\\" + b + L"\\.\\" + c,
         L"\\\\?\\C:\\" + tail},
        {"dot-dot above the root", L"C:\\..\\..\\" + tail, L"\\\\?\\C:\\" + tail},
        {"relative", tail, L"\\\\?\\" + here + tail},
        {"relative with dot-dot", L"x\\..\\" + tail, L"\\\\?\\" + here + tail},
        {"already extended", L"\\\\?\\C:\\" + a + L"\\..\\" + tail,
         L"\\\\?\\C:\\" + a + L"\\..\\" + tail},
        {"already extended share", L"\\\\?\\UNC\\srv\\share\\" + tail,
         L"\\\\?\\UNC\\srv\\share\\" + tail},
        {"NT form", L"\\??\\C:\\" + tail, L"\\??\\C:\\" + tail},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(win32::file_call_path(c.path, c.limit) == c.given)
            << c.name << ": " << path_utf8(win32::file_call_path(c.path, c.limit));
    }
}

// wine takes plain paths of any length, so this shows that each call takes
// the extended-length form, not that Windows would refuse the plain one.
// canonical_path is left out: wine's GetFinalPathNameByHandleW answers only
// within MAX_PATH.
TEST(Win32Paths, EveryFileCallWorksPastTheClassicLimit) {
    ScratchDir dir;
    fs::path deep = dir.path();
    for (int i = 0; deep.native().size() < 320; ++i) {
        deep /= std::wstring(40, static_cast<wchar_t>(L'a' + i));
    }
    ASSERT_TRUE(create_dirs(deep));
    EXPECT_EQ(symlink_info(deep)->type, EntryType::Directory);
    const fs::path file = deep / utf8_path("d\xC3\xA4ta.pak");
    ASSERT_TRUE(write_file_durably(file, deep / "data.tmp", std::as_bytes(std::span("abc", 3))));
    EXPECT_EQ(read_file(file).value_or("(unreadable)"), "abc");
    EXPECT_EQ(follow_info(file)->size, 3u);
    auto listed = list_dir(deep);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "d\xC3\xA4ta.pak");

    auto joined = patcher::safe_install_join(deep, "more/x.pak");
    ASSERT_TRUE(joined) << joined.error().debug();
    auto space = free_space(*joined);
    ASSERT_TRUE(space) << space.error().debug();
    EXPECT_GT(*space, 0u);

    ASSERT_TRUE(rename_replace(file, deep / "moved.pak"));
    ASSERT_TRUE(rename_no_replace(deep / "moved.pak", deep / "again.pak"));
    auto fp = open_read(deep / "again.pak");
    ASSERT_TRUE(fp);
    EXPECT_TRUE(file_fingerprint(*fp));
    fp = open_read(deep / "none");
    ASSERT_FALSE(fp);
    EXPECT_TRUE(is_absence(fp.error()));
    ASSERT_TRUE(remove_file(deep / "again.pak"));
    ASSERT_TRUE(remove_empty_dir(deep));
    EXPECT_EQ(symlink_info(deep)->type, EntryType::Missing);
}

// The wide calls read a name only up to its NUL: CreateDirectoryW would make
// dir\nul, ShellExecuteW open the text before it. Each is refused first.
TEST(Win32Paths, ANameOrArgumentHoldingANulIsRefused) {
    ScratchDir dir;
    const fs::path nul = dir.path() / utf8_path(std::string_view("nul\0tail", 8));
    const std::string path_refusal =
        R"(Custom { kind: InvalidInput, error: "path contains a NUL character" })";
    const std::string argument_refusal =
        R"(Custom { kind: InvalidInput, error: "argument contains a NUL character" })";
    const auto debug_of = [](const auto& result) {
        return result ? std::string("success") : result.error().debug();
    };
    const std::pair<std::string, std::string> cases[] = {
        {debug_of(create_dirs(nul)), path_refusal},
        {debug_of(open_write(nul)), path_refusal},
        {debug_of(symlink_info(nul)), path_refusal},
        {debug_of(rename_replace(nul, dir / "g")), path_refusal},
        {debug_of(absolute_path(nul)), path_refusal},
        {debug_of(free_space(nul)), path_refusal},
        {debug_of(spawn_process(child_program(), {}, nul)), path_refusal},
        {debug_of(spawn_process(child_program(), {std::string("a\0b", 3)}, {})), argument_refusal},
        {debug_of(open_with_desktop(std::string("https://x.test/\0", 16))), argument_refusal},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
    auto left = list_dir(dir.path());
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
}

TEST(Win32Paths, JoinKeepsForwardSlashesAndRefusesAMarkedReparsePoint) {
    ScratchDir dir;
    const fs::path install = dir / "install";
    write_text(install / "data" / "file.pak", "x");
    auto joined = patcher::safe_install_join(install, "data/file.pak");
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->native(), install.native() + L"\\data/file.pak");

    // wine cannot make links: the lookup is told which levels are reparse points.
    // The walk reaches the drive root itself, "C:\\" (not "C:", that drive's
    // current folder).
    const fs::path drive_root = install.root_path();
    ASSERT_EQ(drive_root.native().size(), 3u);
    for (const fs::path& marked :
         {drive_root, dir.path(), install, install / "data", install / "data" / "file.pak"}) {
        win32::set_reparse_points_for_tests({marked});
        auto refused = patcher::safe_install_join(install, "data/file.pak");
        ASSERT_FALSE(refused) << marked;
        EXPECT_EQ(refused.error().display(), "reparse point in install path");
    }
    win32::set_reparse_points_for_tests({});
    EXPECT_TRUE(patcher::safe_install_join(install, "data/file.pak"));
}

TEST(Win32Folders, KnownFoldersDefaultInstallAndFreeSpace) {
    auto roaming = roaming_app_data();
    auto local = local_app_data();
    ASSERT_TRUE(roaming && local);
    EXPECT_TRUE(roaming->is_absolute());
    EXPECT_TRUE(local->is_absolute());
    EXPECT_NE(*roaming, *local);
    EXPECT_EQ(follow_info(*roaming)->type, EntryType::Directory);
    EXPECT_EQ(default_install_dir().native(), L"C:\\TirnelV2");

    ScratchDir dir;
    auto here = free_space(dir.path());
    auto not_yet = free_space(dir / "not" / "yet" / "there");
    ASSERT_TRUE(here && not_yet);
    EXPECT_GT(*here, 0u);
    // The same volume, measured twice a moment apart.
    EXPECT_LT((*here > *not_yet ? *here - *not_yet : *not_yet - *here), 64u << 20);
}

TEST(Win32Process, StartsTheProgramInItsFolderWithArgumentsIntact) {
    ScratchDir dir;
    const fs::path work = dir / "work dir";
    ASSERT_TRUE(create_dirs(work));
    const fs::path out = dir / "seen.txt";
    const std::vector<std::string> tricky = {
        "plain",
        "with space",
        "",
        "quote\"inside",
        "trailing\\",
        "trail space\\",
        "back\\\\\"slashes",
        "\\\\server\\share\\",
        "t\xC3\xADrnel",
    };
    std::vector<std::string> args = {
        "args", std::string(reinterpret_cast<const char*>(out.u8string().c_str()))};
    args.insert(args.end(), tricky.begin(), tricky.end());
    ASSERT_TRUE(spawn_process(child_program(), args, work));
    const std::string seen = text_once_written(out);
    const std::u8string cwd = work.u8string();
    std::string expected(cwd.begin(), cwd.end());
    expected += "\n";
    for (const std::string& a : tricky) expected += a + "\n";
    EXPECT_EQ(seen, expected);

    auto missing = spawn_process(dir / "none.exe", {}, work);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

TEST(Win32Process, TheProgramInheritsTheEnvironmentAndStandardHandlesOnly) {
    const auto [other_read, other_write] = inheritable_pipe();
    ASSERT_TRUE(SetEnvironmentVariableW(L"TIRNEL_TEST_CHILD_TEXT", L"f\u00fcr alle"));
    const std::string seen =
        standard_output_of({"stdout", "TIRNEL_TEST_CHILD_TEXT",
                            std::to_string(reinterpret_cast<std::uintptr_t>(other_write))});
    CloseHandle(other_write);
    EXPECT_EQ(seen, "f\xC3\xBCr alle\nerr\n");
    // Inheritable, but not a standard handle: it must not reach the program.
    EXPECT_EQ(read_to_end(other_read), "");
    CloseHandle(other_read);

    // With no standard handles at all (a window program started from the
    // desktop) the program still starts.
    ScratchDir dir;
    const fs::path out = dir / "seen.txt";
    std::array<HANDLE, 3> saved{};
    const std::array<DWORD, 3> which{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (std::size_t i = 0; i < which.size(); ++i) {
        saved[i] = GetStdHandle(which[i]);
        SetStdHandle(which[i], nullptr);
    }
    auto started = spawn_process(
        child_program(),
        {"args", std::string(reinterpret_cast<const char*>(out.u8string().c_str()))}, dir.path());
    for (std::size_t i = 0; i < which.size(); ++i) SetStdHandle(which[i], saved[i]);
    ASSERT_TRUE(started) << started.error().debug();
    EXPECT_NE(text_once_written(out), "");
}

// What is written to the pipe until its last writer closes it; none when a
// writer is still open after the limit.
std::optional<std::string> read_until_closed(HANDLE pipe, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    for (;;) {
        DWORD ready = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &ready, nullptr)) return text;
        if (ready > 0) {
            std::string piece(ready, '\0');
            DWORD n = 0;
            if (!ReadFile(pipe, piece.data(), ready, &n, nullptr)) return text;
            text.append(piece, 0, n);
        } else if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

bool inheritable(HANDLE h) {
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

// Standard handles of which only some are inheritable, as a launcher started
// with redirections may hold: input an inheritable pipe, output a pipe that
// is not, error a file that is not.
class MixedStandardHandles {
  public:
    explicit MixedStandardHandles(const fs::path& err_path) {
        SECURITY_ATTRIBUTES yes{sizeof yes, nullptr, TRUE};
        SECURITY_ATTRIBUTES no{sizeof no, nullptr, FALSE};
        EXPECT_TRUE(CreatePipe(&in_read, &in_write, &yes, 0));
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
        EXPECT_TRUE(CreatePipe(&out_read, &out_write, &no, 0));
        err = CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &no, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(err, INVALID_HANDLE_VALUE);
        for (std::size_t i = 0; i < k_which.size(); ++i) m_saved[i] = GetStdHandle(k_which[i]);
        SetStdHandle(STD_INPUT_HANDLE, in_read);
        SetStdHandle(STD_OUTPUT_HANDLE, out_write);
        SetStdHandle(STD_ERROR_HANDLE, err);
    }
    // The launcher's own ends close; the program's stay with the program.
    void close_launcher_ends() {
        for (std::size_t i = 0; i < k_which.size(); ++i) SetStdHandle(k_which[i], m_saved[i]);
        for (HANDLE* h : {&in_read, &in_write, &out_write, &err}) {
            if (*h != nullptr) CloseHandle(*h);
            *h = nullptr;
        }
    }
    ~MixedStandardHandles() {
        close_launcher_ends();
        CloseHandle(out_read);
    }

    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    HANDLE err = nullptr;

  private:
    static constexpr std::array<DWORD, 3> k_which{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                                                  STD_ERROR_HANDLE};
    std::array<HANDLE, 3> m_saved{};
};

TEST(Win32Process, EveryStandardHandleReachesTheProgramInheritableOrNot) {
    ScratchDir dir;
    {
        MixedStandardHandles handles(dir / "err.txt");
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(handles.in_write, "typed", 5, &written, nullptr));
        CloseHandle(handles.in_write);
        handles.in_write = nullptr;
        auto started = spawn_process(child_program(), {"echo"}, {});
        ASSERT_TRUE(started) << started.error().debug();
        // The launcher's own handles keep what they were.
        EXPECT_TRUE(inheritable(handles.in_read));
        EXPECT_FALSE(inheritable(handles.out_write));
        EXPECT_FALSE(inheritable(handles.err));
        handles.close_launcher_ends();
        // The output pipe ends only when no copy is left open: not in the
        // program (it has ended) and not in the launcher.
        EXPECT_EQ(read_until_closed(handles.out_read, std::chrono::seconds(30)),
                  std::string("in=typed\n"));
    }
    EXPECT_EQ(read_file(dir / "err.txt").value_or("(none)"), "err\n");

    // A program that cannot start leaves no copy behind either.
    MixedStandardHandles handles(dir / "err2.txt");
    ASSERT_FALSE(spawn_process(dir / "none.exe", {"echo"}, {}));
    handles.close_launcher_ends();
    EXPECT_EQ(read_until_closed(handles.out_read, std::chrono::seconds(5)), std::string());
}

TEST(Win32Process, ProgramsStartWithTheDefaultErrorModeAndInitSetsTheirOwn) {
    init_process();
    EXPECT_NE(GetErrorMode() & SEM_FAILCRITICALERRORS, 0u);
    EXPECT_EQ(standard_output_of({"errormode"}), "started 0, after init 1\n");
}

// Names that are no valid UTF-16: wine cannot make them (its file names are
// UTF-8), so the conversions the listing and messages use are shown here.
TEST(Win32Paths, AnUnpairedSurrogateBecomesOneReplacementCharacterInText) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::wstring utf16;
        std::string text;
        bool lossless;
    };
    const Case cases[] = {
        {L"lone\xD800.bin", "lone" + fffd + ".bin", false},
        {L"d\xDC00", "d" + fffd, false},
        {L"\xDC00\xD800", fffd + fffd, false},
        {L"\xD800\xD800\xDE00", fffd + "\xF0\x90\x88\x80", false},
        {L"\xD83D\xDE00 \x00FC", "\xF0\x9F\x98\x80 \xC3\xBC", true},
    };
    for (const Case& c : cases) {
        bool lossless = !c.lossless;
        EXPECT_EQ(win32::narrow_replacing(c.utf16, &lossless), c.text);
        EXPECT_EQ(lossless, c.lossless);
        EXPECT_EQ(path_utf8(fs::path(L"C:\\g\\" + c.utf16)), "C:\\g\\" + c.text);
    }
    // The plain form keeps the surrogate for callers that refuse it.
    EXPECT_EQ(win32::narrow(L"a\xD800"), "a\xED\xA0\x80");
}

TEST(Win32CommandLine, QuotingByTheWindowsRules) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"plain", L"plain"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\b", L"a\\b"},
        {L"a b\\", L"\"a b\\\\\""},
        {L"a\\\"b c", L"\"a\\\\\\\"b c\""},
        {L"tab\there", L"\"tab\there\""},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(win32::quote_argument(arg), quoted);
}

TEST(Win32Proxy, ThisPrefixHasNone) {
    // This prefix has no per-user proxy set.
    EXPECT_FALSE(system_proxy());
}

}  // namespace
}  // namespace tirnel::platform

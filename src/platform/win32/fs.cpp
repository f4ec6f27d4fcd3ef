// Windows paths and folders: attribute lookups that do not follow links,
// MoveFileExW, listings, free space, GetFullPathNameW and final paths.

#include <windows.h>

#include <memory>

#include "platform/nul_text.hpp"
#include "platform/platform.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/test_seam.hpp"

namespace tirnel::platform {

using win32::file_call_path;
using win32::last_os_error;
using win32::os_error;

namespace {

constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The reparse bit is tested first because a junction carries the directory bit too and would
// otherwise pass for a plain folder.
EntryType type_of(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryType::Reparse;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::Directory;
    return EntryType::File;
}

// Absence is a successful answer here, given as a default EntryInfo; callers must look at the type
// and not only at whether the call succeeded.
IoResult<EntryInfo> absent_or(IoError error) {
    if (is_absence(error)) return EntryInfo{};
    return std::unexpected(std::move(error));
}

// A handle for metadata only (no read or write access); folders need the
// backup-semantics flag to be opened at all.
HANDLE open_for_metadata(const fs::path& path) {
    return CreateFileW(file_call_path(path).c_str(), 0, k_share_all, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Calls a Win32 function that fills a wide buffer and returns the length it
// needs when the buffer is too small (GetFullPathNameW and its kin).
template <class Fill>
IoResult<std::wstring> grow_buffer(Fill fill) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = fill(buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::unexpected(last_os_error());
        // On success the count leaves out the terminator, on a short buffer it includes it. A
        // 300-character path first returns 301 against 260, the buffer grows to 301, and the
        // second call returns 300, which fits.
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n);
    }
}

// The reparse tag of the entry itself; an entry whose tag cannot be read
// counts as a link, the reading that refuses it.
ULONG reparse_tag(const fs::path& path) {
    if (const auto marked = win32::marked_reparse_tag(path)) return *marked;
    const HANDLE h =
        CreateFileW(file_call_path(path).c_str(), 0, k_share_all, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return IO_REPARSE_TAG_SYMLINK;
    const File closer(win32::value_of(h));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
        return IO_REPARSE_TAG_SYMLINK;
    }
    return tag.ReparseTag;
}

}  // namespace

IoResult<EntryInfo> symlink_info(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(file_call_path(path).c_str(), GetFileExInfoStandard, &data)) {
        return absent_or(last_os_error());
    }
    const std::uint64_t size =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    DWORD attributes = data.dwFileAttributes;
    if (win32::marked_reparse_tag(path)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    EntryInfo info{type_of(attributes), size};
    if (info.type == EntryType::Reparse) {
        info.name_surrogate = IsReparseTagNameSurrogate(reparse_tag(path));
        info.held = type_of(attributes & ~DWORD{FILE_ATTRIBUTE_REPARSE_POINT});
    }
    return info;
}

// One-way text: unpaired surrogates are replaced, so two different paths can give the same string,
// and the result may not open the file again.
std::string path_utf8(const fs::path& path) {
    return win32::narrow_replacing(path.native());
}

IoResult<EntryInfo> follow_info(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    const HANDLE h = open_for_metadata(path);
    if (h == INVALID_HANDLE_VALUE) return absent_or(last_os_error());
    File file(win32::value_of(h));
    return file.info();
}

// Wider than the NotFound kind: a missing drive, server or share counts too. Access denied does
// not, since the entry may well exist, and an error without a system code is never absence.
bool is_absence(const IoError& error) {
    if (!error.has_code()) return false;
    switch (error.code()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return true;
        default:
            return false;
    }
}

IoResult<void> rename_replace(const fs::path& from, const fs::path& to) {
    if (auto refused = refuse_nul_paths(from, to); !refused)
        return std::unexpected(refused.error());
    if (!MoveFileExW(file_call_path(from).c_str(), file_call_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

IoResult<void> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (auto refused = refuse_nul_paths(from, to); !refused)
        return std::unexpected(refused.error());
    if (!MoveFileExW(file_call_path(from).c_str(), file_call_path(to).c_str(), 0)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

IoResult<void> remove_file(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    if (!DeleteFileW(file_call_path(path).c_str())) return std::unexpected(last_os_error());
    return {};
}

IoResult<void> remove_empty_dir(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    if (!RemoveDirectoryW(file_call_path(path).c_str())) return std::unexpected(last_os_error());
    return {};
}

IoResult<void> create_dirs(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    if (path.empty()) return {};
    const std::wstring folder = file_call_path(path, win32::k_plain_folder_limit);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
        return std::unexpected(os_error(ERROR_ALREADY_EXISTS));
    }
    const fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        auto made = create_dirs(parent);
        if (!made) return made;
    }
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return std::unexpected(last_os_error());
    }
    const DWORD now = GetFileAttributesW(folder.c_str());
    if (now == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_os_error());
    if (!(now & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(os_error(ERROR_ALREADY_EXISTS));
    return {};
}

IoResult<std::vector<DirEntry>> list_dir(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    std::wstring pattern = path.native();
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    // The basic form leaves out the 8.3 names, which nothing here reads.
    const HANDLE h = FindFirstFileExW(file_call_path(std::wstring_view(pattern)).c_str(),
                                      FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    std::vector<DirEntry> entries;
    if (h == INVALID_HANDLE_VALUE) {
        // A folder with no entries at all (a drive root) answers "not found".
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
        return std::unexpected(last_os_error());
    }
    const std::unique_ptr<void, decltype(&FindClose)> closer(h, &FindClose);
    for (;;) {
        const std::wstring_view name(found.cFileName);
        if (name != L"." && name != L"..") {
            bool unicode = true;
            std::string text = win32::narrow_replacing(name, &unicode);
            entries.push_back({std::move(text), unicode, fs::path(name)});
        }
        if (!FindNextFileW(h, &found)) {
            if (GetLastError() == ERROR_NO_MORE_FILES) return entries;
            return std::unexpected(last_os_error());
        }
    }
}

IoResult<std::uint64_t> free_space(const fs::path& path) {
    auto absolute = absolute_path(path);
    if (!absolute) return std::unexpected(absolute.error());
    // The nearest level that exists decides the volume (a mounted folder may
    // sit anywhere on the way).
    fs::path probe = *absolute;
    for (;;) {
        if (GetFileAttributesW(file_call_path(probe).c_str()) != INVALID_FILE_ATTRIBUTES) break;
        const IoError error = last_os_error();
        const fs::path parent = probe.parent_path();
        if (!is_absence(error) || parent.empty() || parent == probe) {
            return std::unexpected(error);
        }
        probe = parent;
    }
    // The volume's root is no longer than the path it holds, and a folder
    // the volume is mounted on may be as deep as that path.
    const std::wstring probe_text = file_call_path(probe);
    std::wstring volume(probe_text.size() + MAX_PATH, L'\0');
    if (!GetVolumePathNameW(probe_text.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
        return std::unexpected(last_os_error());
    }
    DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, total_clusters = 0;
    if (!GetDiskFreeSpaceW(volume.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                           &total_clusters)) {
        return std::unexpected(last_os_error());
    }
    return static_cast<std::uint64_t>(free_clusters) * sectors_per_cluster * bytes_per_sector;
}

IoResult<fs::path> absolute_path(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    if (path.empty()) {
        return std::unexpected(
            IoError::custom(IoErrorKind::InvalidInput, "cannot make an empty path absolute"));
    }
    auto full = grow_buffer([&](wchar_t* buf, DWORD size) {
        return GetFullPathNameW(path.c_str(), size, buf, nullptr);
    });
    if (!full) return std::unexpected(full.error());
    return fs::path(std::move(*full));
}

IoResult<fs::path> canonical_path(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    const HANDLE h = open_for_metadata(path);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
    const File closer(win32::value_of(h));
    auto final_path = grow_buffer([&](wchar_t* buf, DWORD size) {
        return GetFinalPathNameByHandleW(h, buf, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    if (!final_path) return std::unexpected(final_path.error());
    // The answer carries the \\?\ prefix; the plain drive or share form names
    // the same entry and keeps the upward walk of a path join within drive
    // and share roots.
    std::wstring text = std::move(*final_path);
    if (text.starts_with(L"\\\\?\\UNC\\")) {
        text = L"\\\\" + text.substr(8);
    } else if (text.starts_with(L"\\\\?\\") && text.size() >= 6 && text[5] == L':') {
        text = text.substr(4);
    }
    return fs::path(std::move(text));
}

}  // namespace tirnel::platform

// POSIX paths and folders: lookups, renames, listings, free space, absolute
// and canonical paths.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/nul_text.hpp"
#include "platform/platform.hpp"
#include "platform/posix/os_error.hpp"

namespace tirnel::platform {

using posix::last_os_error;

namespace {

IoResult<EntryInfo> lookup(const fs::path& path, bool follow) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    struct stat st;
    const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        const IoError error = last_os_error();
        if (is_absence(error)) return EntryInfo{};
        return std::unexpected(error);
    }
    EntryType type = EntryType::Other;
    if (S_ISREG(st.st_mode))
        type = EntryType::File;
    else if (S_ISDIR(st.st_mode))
        type = EntryType::Directory;
    else if (S_ISLNK(st.st_mode))
        type = EntryType::Reparse;
    return EntryInfo{type, static_cast<std::uint64_t>(st.st_size)};
}

// Decodes each sequence to its code point, since correct lead and continuation bytes alone do not
// make valid UTF-8. For C3 A9 the lead gives 3, and 3 shifted by 6 bits plus 0x29 gives 0xE9.
bool is_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xe0) == 0xc0) {
            len = 2;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
            cp = c & 0x07;
        } else
            return false;
        // The sequence is cut off by the end of the string; this also keeps the inner loop within
        // bounds.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Refuses code points written longer than needed, those above 0x10FFFF and the surrogates.
        // C0 AF, for one, decodes to 0x2F, which fits in one byte.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

std::string path_utf8(const fs::path& path) {
    return path.native();
}

IoResult<EntryInfo> symlink_info(const fs::path& path) {
    return lookup(path, false);
}
IoResult<EntryInfo> follow_info(const fs::path& path) {
    return lookup(path, true);
}

// ENOTDIR counts as well: when a parent in the path is a plain file, nothing can exist below it. A
// refused access is not absence, because the entry may be there.
bool is_absence(const IoError& error) {
    return error.has_code() && (error.code() == ENOENT || error.code() == ENOTDIR);
}

IoResult<void> rename_replace(const fs::path& from, const fs::path& to) {
    if (auto refused = refuse_nul_paths(from, to); !refused)
        return std::unexpected(refused.error());
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
}

IoResult<void> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (auto refused = refuse_nul_paths(from, to); !refused)
        return std::unexpected(refused.error());
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_os_error());
    // A file system without the flag (NFS): a hard link fails just as surely
    // when the name is taken.
    if (::link(from.c_str(), to.c_str()) == 0) {
        // Published under its new name; a second name left over is the old
        // temporary's, harmless.
        (void)::unlink(from.c_str());
        return {};
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return std::unexpected(last_os_error());
    // No hard links either (FAT, some network file systems): only a look-up.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return std::unexpected(posix::os_error(EEXIST));
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
}

IoResult<void> remove_file(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
}

IoResult<void> remove_empty_dir(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    if (::rmdir(path.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
}

IoResult<void> create_dirs(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    if (path.empty()) return {};
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(posix::os_error(EEXIST));
    }
    const fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        auto made = create_dirs(parent);
        if (!made) return made;
    }
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(last_os_error());
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(posix::os_error(EEXIST));
    return {};
}

IoResult<std::vector<DirEntry>> list_dir(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::unexpected(last_os_error());
    std::vector<DirEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* ent = ::readdir(dir);
        if (ent == nullptr) {
            const int code = errno;
            ::closedir(dir);
            if (code != 0) return std::unexpected(posix::os_error(code));
            return entries;
        }
        std::string name(ent->d_name);
        if (name == "." || name == "..") continue;
        const bool unicode = is_utf8(name);
        fs::path native(name);
        entries.push_back({std::move(name), unicode, std::move(native)});
    }
}

IoResult<std::uint64_t> free_space(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    fs::path probe = path;
    for (;;) {
        struct statvfs vfs;
        if (::statvfs(probe.c_str(), &vfs) == 0) {
            return static_cast<std::uint64_t>(vfs.f_bavail) *
                   static_cast<std::uint64_t>(vfs.f_frsize);
        }
        const IoError error = last_os_error();
        if (!is_absence(error) || probe == "." || probe == probe.root_path()) {
            return std::unexpected(error);
        }
        // A relative path that exists nowhere is measured at the current folder.
        probe = probe.has_parent_path() ? probe.parent_path() : fs::path(".");
    }
}

IoResult<fs::path> absolute_path(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    if (path.empty()) {
        return std::unexpected(
            IoError::custom(IoErrorKind::InvalidInput, "cannot make an empty path absolute"));
    }
    fs::path base;
    if (path.is_relative()) {
        // glibc sizes the buffer itself, so a deep current folder is no error.
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) return std::unexpected(last_os_error());
        base = cwd;
        std::free(cwd);
    }
    fs::path joined = (base / path).lexically_normal();
    // "a/" normalises to "a/": drop the empty last component for a plain folder path.
    if (joined.has_relative_path() && joined.filename().empty()) joined = joined.parent_path();
    return joined;
}

IoResult<fs::path> canonical_path(const fs::path& path) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::unexpected(last_os_error());
    fs::path out(resolved);
    std::free(resolved);
    return out;
}

}  // namespace tirnel::platform

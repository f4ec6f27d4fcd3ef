#pragma once
// Everything that differs between operating systems. The rest of the code base
// calls only this header; src/platform/posix/ implements it here and
// src/platform/win32/ will implement it for the product target.
//
// Each call says its Windows meaning (the names the product is specified in)
// and its POSIX form. No call throws; failures are IoError values.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.hpp"

namespace tirnel::platform {

namespace fs = std::filesystem;

// What a path names, looked up with or without following links.
enum class EntryType { Missing, File, Directory, Reparse, Other };

struct EntryInfo {
    EntryType type = EntryType::Missing;
    std::uint64_t size = 0;
    // For type Reparse only. A name surrogate stands for another entry (a
    // symbolic link, junction or mount point); any other reparse point
    // (deduplicated file, cloud placeholder) holds its own data, a File or a
    // Directory as `held` says.
    bool name_surrogate = true;
    EntryType held = EntryType::Missing;
};

// The file fingerprint. Windows: size, last-write time, volume serial + file
// index, creation time. POSIX: size, st_mtim, (st_dev, st_ino), statx birth time.
struct Fingerprint {
    std::uint64_t size = 0;
    unsigned __int128 modified = 0;  // ns since 1970, a multiple of 100
    std::uint64_t volume = 0;        // identity, first half
    std::uint64_t file_index = 0;    // identity, second half
    unsigned __int128 changed = 0;   // creation time, 100 ns ticks since 1601; 0 if unknown
    bool operator==(const Fingerprint&) const = default;
};

// An open file. Move-only; closes on destruction.
class File {
  public:
    File() = default;
    explicit File(int fd) : m_fd(fd) {}
    File(File&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const { return m_fd >= 0; }
    int native() const { return m_fd; }

    // Reads up to buf.size() bytes; 0 means end of file. Interrupted reads are
    // not retried: the caller sees the error.
    IoResult<std::size_t> read(std::span<std::byte> buf);
    // Reads exactly buf.size() bytes at offset, retrying interrupted reads;
    // a file that ends early is UnexpectedEof.
    IoResult<void> read_exact_at(std::uint64_t offset, std::span<std::byte> buf);
    // Writes all bytes, retrying interrupted writes; a write that accepts no
    // bytes is WriteZero.
    IoResult<void> write_all(std::span<const std::byte> data);
    // Windows FlushFileBuffers; POSIX fsync.
    IoResult<void> flush_to_disk();
    // Starts writing the file's data to the disk without waiting for it, so
    // that a flush_to_disk of many files later finds their data on its way
    // and the file system can commit them together. Only a hint: it reports
    // nothing, and flush_to_disk still does and reports the whole flush.
    // Windows: nothing (FlushFileBuffers has no asynchronous start); POSIX:
    // sync_file_range(SYNC_FILE_RANGE_WRITE) over the whole file where the
    // kernel has it.
    void start_flush();
    // Windows GetFileInformationByHandle over the open handle; POSIX fstat.
    IoResult<EntryInfo> info();
    // Closes now and reports a close failure; the destructor ignores it.
    IoResult<void> close();

  private:
    int m_fd = -1;
};

// Open an existing file for reading, sharing read, write and delete with other
// openers (Windows FILE_SHARE_READ|WRITE|DELETE, OPEN_EXISTING; POSIX O_RDONLY).
IoResult<File> open_read(const fs::path& path);
// Create or truncate for writing (Windows CREATE_ALWAYS; POSIX O_CREAT|O_TRUNC).
IoResult<File> open_write(const fs::path& path);
// Create a new file for writing, failing with AlreadyExists when one exists
// (Windows CREATE_NEW; POSIX O_CREAT|O_EXCL).
IoResult<File> open_create_new(const fs::path& path);
// Open for reading and writing, creating when absent, never truncating, with
// default sharing (Windows OPEN_ALWAYS; POSIX O_RDWR|O_CREAT). For lock files.
IoResult<File> open_lock_file(const fs::path& path);
// Open an existing file for writing only, never creating or truncating it
// (Windows GENERIC_WRITE, OPEN_EXISTING, sharing read, write and delete; POSIX
// O_WRONLY). Windows refuses this for the image of a running program; POSIX
// does too (ETXTBSY).
IoResult<File> open_write_existing(const fs::path& path);

// Exclusive whole-file lock that never waits. Windows LockFileEx with
// LOCKFILE_EXCLUSIVE_LOCK|LOCKFILE_FAIL_IMMEDIATELY over 0..2^64-1; POSIX
// flock(LOCK_EX|LOCK_NB), which is per open file, so two handles in one process
// exclude each other. Released when the file is closed or the process ends.
IoResult<void> lock_exclusive_nowait(File& file);
// An exclusive claim that never waits and leaves the file's bytes to every
// reader and writer: it only tells other processes that an open handle holds
// the file (a temporary file whose writer is alive). True when claimed, false
// when another handle, in this process or another, holds the claim; an error
// when the file system cannot tell (it keeps no locks). Windows LockFileEx
// with LOCKFILE_EXCLUSIVE_LOCK|LOCKFILE_FAIL_IMMEDIATELY over one byte at
// offset 2^63, past any data (held: ERROR_LOCK_VIOLATION); POSIX
// flock(LOCK_EX|LOCK_NB) (held: EWOULDBLOCK). Released when the file is
// closed or the process ends.
IoResult<bool> claim_nowait(File& file);
// True for the error with which lock_exclusive_nowait reports another holder
// (Windows ERROR_LOCK_VIOLATION; POSIX EWOULDBLOCK), as against a file or
// file system that cannot be locked at all.
bool is_lock_busy(const IoError& error);

// The file's fingerprint. Windows GetFileInformationByHandle; POSIX statx
// (fstat where the kernel has no statx: changed is then 0). Fails with a
// custom "not a regular file" error for a directory or a name-surrogate
// reparse point (POSIX: a directory; an open fd is never a link), and with a
// custom InvalidData error for a last-write time before 1970.
IoResult<Fingerprint> file_fingerprint(File& file);

// Which file an open file is: files opened through two names that give equal
// identities are one file (hard links, or names that a case-insensitive
// volume takes for one); a volume served through FUSE may give one file a
// different identity under each name. Windows GetFileInformationByHandle:
// volume serial + file index; POSIX fstat: (st_dev, st_ino).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file_index = 0;
    bool operator==(const FileIdentity&) const = default;
};
IoResult<FileIdentity> file_identity(File& file);

// The key by which the platform's own file system tells names apart, so that
// two paths whose keys are equal name one entry there, without a look at the
// disk. Windows: NTFS's rule (ntfs_name_key); POSIX: the text as it is. A
// volume that compares names some other way (FAT, exFAT, a share, a
// case-insensitive folder) may still take two paths with different keys for
// one file: only the disk can tell those.
std::string file_name_key(std::string_view utf8_path);

// The entry's own attributes without following a link. Windows
// GetFileAttributesW: FILE_ATTRIBUTE_REPARSE_POINT gives Reparse, its tag
// (FileAttributeTagInfo) tells a name surrogate. POSIX lstat: a symbolic
// link gives Reparse, always a name surrogate. An absent entry gives type Missing, not an
// error; is_absence() below tells which errors count as absent.
IoResult<EntryInfo> symlink_info(const fs::path& path);
// The same, following links (POSIX stat).
IoResult<EntryInfo> follow_info(const fs::path& path);
// True for the errors that mean "this level does not exist yet": Windows
// ERROR_FILE_NOT_FOUND, PATH_NOT_FOUND, INVALID_DRIVE, BAD_NETPATH,
// BAD_NET_NAME; POSIX ENOENT and ENOTDIR.
bool is_absence(const IoError& error);

// Rename, replacing an existing target (Windows MoveFileExW with
// MOVEFILE_REPLACE_EXISTING; POSIX rename).
IoResult<void> rename_replace(const fs::path& from, const fs::path& to);
// Rename only where nothing has the target name: AlreadyExists otherwise, the
// target untouched; never a moment without either name (Windows MoveFileExW
// without MOVEFILE_REPLACE_EXISTING; POSIX renameat2 with RENAME_NOREPLACE,
// where the file system lacks it a hard link and the removal of `from`, and
// where it has no hard links either a look-up before a plain rename).
IoResult<void> rename_no_replace(const fs::path& from, const fs::path& to);
// Delete a file (not a folder).
IoResult<void> remove_file(const fs::path& path);
// Remove a folder only when it is empty.
IoResult<void> remove_empty_dir(const fs::path& path);
// Create a folder and every missing parent; an existing folder is success.
IoResult<void> create_dirs(const fs::path& path);

struct DirEntry {
    // The name as text: POSIX its raw bytes; Windows its UTF-16 in UTF-8, an
    // unpaired surrogate as U+FFFD (and name_is_unicode false).
    std::string name;
    bool name_is_unicode = true;
    // The name as the file system gives it, exact whatever `name` says: what
    // the entry is opened by.
    fs::path native;
};
// The entries of a folder in the order the file system lists them ("." and
// ".." left out). NotFound when the folder is absent.
IoResult<std::vector<DirEntry>> list_dir(const fs::path& path);

// Read a whole file into memory.
IoResult<std::string> read_file(const fs::path& path);

// The one durable write: bytes to tmp (created or truncated), flushed to disk,
// closed, renamed over target. A tmp file left by a failure stays.
IoResult<void> write_file_durably(const fs::path& target, const fs::path& tmp,
                                  std::span<const std::byte> bytes);
enum class Replace { yes, no };
// The same through a temporary file that the caller has made and holds open
// at tmp: bytes written, flushed to disk, renamed to target (with Replace::no
// only where nothing has that name, else AlreadyExists), then closed, so that
// a claim (claim_nowait) on it lasts until it has its name.
IoResult<void> write_file_durably(File& tmp_file, const fs::path& tmp, const fs::path& target,
                                  std::span<const std::byte> bytes, Replace replace);

// Free bytes for the caller on the volume that holds path (Windows
// GetVolumePathNameW + GetDiskFreeSpaceW; POSIX statvfs f_bavail * f_frsize).
// A path that does not exist yet is measured at its nearest existing parent.
IoResult<std::uint64_t> free_space(const fs::path& path);

// Make a path absolute without touching the disk: Windows GetFullPathNameW;
// POSIX the current folder + path, "." and ".." resolved lexically.
IoResult<fs::path> absolute_path(const fs::path& path);
// Resolve every link and relative segment (Windows GetFinalPathNameByHandleW,
// given in its drive or share form without the \\?\ prefix; POSIX realpath).
// The path must exist.
IoResult<fs::path> canonical_path(const fs::path& path);

// Per-user folders. Windows SHGetKnownFolderPath(FOLDERID_RoamingAppData /
// FOLDERID_LocalAppData); POSIX $XDG_CONFIG_HOME (else ~/.config) and
// $XDG_DATA_HOME (else ~/.local/share). None when it cannot be determined.
std::optional<fs::path> roaming_app_data();
std::optional<fs::path> local_app_data();
// An environment variable as UTF-8 text, none when unset. Windows reads the
// wide environment (the narrow one is in the ANSI code page), an unpaired
// surrogate as U+FFFD; POSIX getenv, the bytes as they are.
std::optional<std::string> environment_text(const char* name);
// Windows C:\TirnelV2; POSIX ~/TirnelV2.
fs::path default_install_dir();

// Start a program with arguments in a working folder and do not wait for it
// (Windows CreateProcessW, handing on the environment and the standard
// handles and no other handle; POSIX posix_spawn of that exact path, no
// shell, no PATH search, reaped in the background so no zombie stays). A
// program that cannot be started is an error; what it does afterwards is not
// reported.
IoResult<void> spawn_process(const fs::path& program, const std::vector<std::string>& args,
                             const fs::path& working_dir);
// A path from UTF-8 text, whatever the platform's own path encoding (UTF-16
// on Windows, where a plain std::string would be read in the ANSI code page).
inline fs::path utf8_path(std::string_view text) {
    return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The first call of each program. Windows: a drive with no medium (an empty
// card reader, USB or DVD drive) that a path lookup touches gives an error,
// never the system's modal "no disk" box; a program that spawn_process
// starts gets the system's default mode. POSIX: nothing.
void init_process();

// A path as UTF-8 text for messages: POSIX its bytes as they are; Windows
// its UTF-16 converted, an unpaired surrogate as U+FFFD. Never throws.
std::string path_utf8(const fs::path& path);

// A console program's arguments as UTF-8 text, the program name first.
// Windows: the wide command line split by the Windows rules (an unpaired
// surrogate stays in the WTF-8 form that no UTF-8 check accepts), and the
// standard streams set to binary so that bytes pass unchanged; POSIX: argv
// as given.
std::vector<std::string> program_arguments(int argc, char** argv);

// Let `file` be started as a program. Windows: nothing to do, any file can be
// started. POSIX: the execute bit added wherever the read bit is set, since a
// release carries no file modes and installed files are made without it.
IoResult<void> allow_execution(const fs::path& file);

// Open a folder or a URL with the desktop's handler (Windows explorer / shell
// default; POSIX xdg-open).
IoResult<void> open_with_desktop(const std::string& target);

}  // namespace tirnel::platform

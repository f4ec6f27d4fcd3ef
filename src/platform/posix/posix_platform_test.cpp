// What only the POSIX form can show: times set to the nanosecond, birth
// times, and permission bits (as "nobody", since the tests run as root).

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/scratch_dir.hpp"
#include "support/unprivileged.hpp"

namespace tirnel::platform {
namespace {

using test::run_unprivileged;
using test::ScratchDir;
using test::write_text;

// UTIME_OMIT leaves the access time as it is. A failed ASSERT returns from this helper only, so
// the calling test carries on, marked as failed.
void set_mtime(const fs::path& path, std::int64_t sec, long nsec) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Opens the file anew on each call, so every fingerprint reads the metadata current at that
// moment.
IoResult<Fingerprint> fingerprint_of(const fs::path& path) {
    auto file = open_read(path);
    if (!file) return std::unexpected(file.error());
    return file_fingerprint(*file);
}

TEST(PosixFingerprint, ModifiedIsNanosecondsCutToWholeTicks) {
    ScratchDir dir;
    const fs::path path = dir / "f";
    write_text(path, "x");
    struct Case {
        std::int64_t sec;
        long nsec;
        unsigned __int128 modified;
    };
    // The cases sit around tick edges: 100 ns is exactly one tick, 199 is cut to 100 rather than
    // rounded up, and 99 falls to 0. The large one loses its last 89 ns.
    for (const Case& c : {Case{0, 100, 100}, Case{0, 199, 100}, Case{0, 99, 0},
                          Case{1'700'000'000, 123'456'789, 1'700'000'000'123'456'700ull}}) {
        set_mtime(path, c.sec, c.nsec);
        auto fp = fingerprint_of(path);
        ASSERT_TRUE(fp);
        EXPECT_TRUE(fp->modified == c.modified) << c.sec << "." << c.nsec;
    }
}

TEST(PosixFingerprint, BeforeNineteenSeventyFails) {
    ScratchDir dir;
    const fs::path path = dir / "old";
    write_text(path, "x");
    // Second -1 plus 999,999,900 ns is 100 ns before 1970, the last whole tick that must be
    // refused.
    set_mtime(path, -1, 999'999'900);
    auto fp = fingerprint_of(path);
    ASSERT_FALSE(fp);
    // The refusal is a custom error without an OS code, so is_absence cannot take it for a missing
    // file.
    EXPECT_FALSE(fp.error().has_code());
    EXPECT_EQ(fp.error().kind(), IoErrorKind::InvalidData);
}

TEST(PosixFingerprint, ChangedIsTheBirthTimeInTicksSince1601OrZero) {
    ScratchDir dir;
    const fs::path path = dir / "born";
    write_text(path, "x");
    struct statx stx;
    // Reads the birth time by path, independently of file_fingerprint, to have a value to compare
    // with.
    ASSERT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &stx), 0);
    auto fp = fingerprint_of(path);
    ASSERT_TRUE(fp);
    // Without a birth time the fingerprint must hold 0; that much is checked before the skip.
    if (!(stx.stx_mask & STATX_BTIME)) {
        EXPECT_TRUE(fp->changed == 0);
        GTEST_SKIP() << "this file system keeps no birth time";
    }
    const unsigned __int128 expected =
        static_cast<unsigned __int128>(stx.stx_btime.tv_sec) * 10'000'000 +
        stx.stx_btime.tv_nsec / 100 + 116444736000000000ull;
    EXPECT_TRUE(fp->changed == expected);
    // Changing the content changes modified, never the birth time.
    set_mtime(path, 1'000, 0);
    // The new modified time of 1,000 s must not show in changed.
    auto later = fingerprint_of(path);
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->changed == fp->changed);
}

// A release carries no modes: what the read bits allow becomes executable,
// and nothing else changes.
TEST(PosixPermissions, AllowExecutionAddsExecuteWhereReadIs) {
    ScratchDir dir;
    const fs::path file = dir.path() / "Kestrun.exe";
    write_text(file, "stand-in");
    // For 0640 the read bits 0440 shifted right by 2 give 0110, hence 0750. 0755 already has its
    // bits and stays the same, and 04644 shows that the set-user-ID bit survives.
    const struct {
        mode_t before, after;
    } cases[] = {{0644, 0755}, {0600, 0700}, {0640, 0750}, {0755, 0755}, {04644, 04755}};
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        ASSERT_TRUE(allow_execution(file));
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask drops the file type bits, which st_mode carries beside the permissions.
        EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
    }
    auto missing = allow_execution(dir.path() / "absent.exe");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_absence(missing.error()));
}

TEST(PosixPermissions, DeniedAccessIsPermissionDeniedAndNotAbsence) {
    ScratchDir dir;
    write_text(dir / "secret", "x");
    // Owner-only rights on both entries: "secret" cannot be read by another user, and "closed"
    // cannot be searched, so even a lookup of "inner" is refused.
    fs::permissions(dir / "secret", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(dir / "closed" / "inner");
    fs::permissions(dir / "closed", fs::perms::owner_all);

    // The body only gathers its outcomes as text; the single comparison comes after it has
    // returned.
    const std::string text = run_unprivileged([&] {
        std::string out;
        auto opened = open_read(dir / "secret");
        out += opened ? "opened" : std::string(io_error_kind_name(opened.error().kind()));
        auto looked = symlink_info(dir / "closed" / "inner");
        out += looked ? " looked"
                      : " " + std::string(io_error_kind_name(looked.error().kind())) +
                            (is_absence(looked.error()) ? " absent" : " present");
        // Here create_dirs can still stat "closed" itself, as that needs no rights inside it, and
        // then fails at mkdir.
        auto made = create_dirs(dir / "closed" / "new");
        out += made ? " made" : " " + std::string(io_error_kind_name(made.error().kind()));
        return out;
    });
    // In order: the open, the lookup with its absence verdict, and the folder creation. "present"
    // is the point: a refused lookup must not pass for a missing entry.
    EXPECT_EQ(text, "PermissionDenied PermissionDenied present PermissionDenied");
}

}  // namespace
}  // namespace tirnel::platform

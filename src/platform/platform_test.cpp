// The OS interface through its declarations only: files, locks, lookups,
// durable writes, folders and paths on the real file system.

#include "platform/platform.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tirnel::platform {
namespace {

using test::read_text;
using test::ScratchDir;
using test::write_text;

// The span only views the text, so the text has to outlive the call that reads it; a string
// literal always does.
std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text));
}

// The kind of a failed call's error; nothing when the call succeeded.
template <class T>
std::optional<IoErrorKind> kind_of(const IoResult<T>& result) {
    // An unexpected success becomes nullopt, which equals no kind, so a comparison with kind_of
    // fails cleanly and error() is read only on a failed result.
    if (result) return std::nullopt;
    return result.error().kind();
}

// The debug form of a failed call's error; "success" when it succeeded.
template <class T>
std::string debug_of(const IoResult<T>& result) {
    return result ? "success" : result.error().debug();
}

// Each call opens the path anew and closes it on return, so the fingerprint belongs to whatever
// file has that name at that moment.
IoResult<Fingerprint> fingerprint_of(const fs::path& path) {
    auto file = open_read(path);
    if (!file) return std::unexpected(file.error());
    return file_fingerprint(*file);
}

TEST(PlatformLock, TwoHandlesInOneProcessExcludeEachOther) {
    ScratchDir dir;
    const fs::path lock = dir / "install.lock";
    auto first = open_lock_file(lock);
    ASSERT_TRUE(first);
    ASSERT_TRUE(lock_exclusive_nowait(*first));

    // flock ties a lock to one opening of the file, not to the process. The second open therefore
    // competes with the first just as another process would.
    auto second = open_lock_file(lock);
    ASSERT_TRUE(second);
    auto refused = lock_exclusive_nowait(*second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), IoErrorKind::WouldBlock);
    EXPECT_TRUE(refused.error().has_code());
    EXPECT_TRUE(is_lock_busy(refused.error()));
    // ENOLCK is also an error from locking, but it does not mean that someone holds the lock. Only
    // EWOULDBLOCK and EAGAIN count as busy.
    EXPECT_FALSE(is_lock_busy(IoError::from_errno(ENOLCK)));

    // Closing the only descriptor of the first opening releases its lock. The second handle can
    // then take it without being opened again, even though it was refused before.
    ASSERT_TRUE(first->close());
    EXPECT_TRUE(lock_exclusive_nowait(*second));
}

// "claimed", "held by another" or the error's debug form.
std::string claim_of(File& file) {
    // There are three outcomes: an error, true for a claim taken and false for one held elsewhere.
    // A false is still a successful result, so the result is tested before the value in it.
    auto claimed = claim_nowait(file);
    if (!claimed) return claimed.error().debug();
    return *claimed ? "claimed" : "held by another";
}

TEST(PlatformLock, AClaimTellsAHeldFileAndHoldsUpNoReaderOrWriter) {
    ScratchDir dir;
    const fs::path path = dir / "a.tmp";
    auto writer = open_create_new(path);
    ASSERT_TRUE(writer);
    ASSERT_EQ(claim_of(*writer), "claimed");

    auto other = open_write_existing(path);
    ASSERT_TRUE(other);
    EXPECT_EQ(claim_of(*other), "held by another");
    // The bytes stay free to everyone while the claim is held.
    ASSERT_TRUE(writer->write_all(bytes_of("abc")));
    // The second handle has its own position, still 0, and was opened without truncating. Its one
    // byte lands on the "a", which turns "abc" into "xbc".
    ASSERT_TRUE(other->write_all(bytes_of("x")));
    EXPECT_EQ(read_text(path), "xbc");

    ASSERT_TRUE(writer->close());
    EXPECT_EQ(claim_of(*other), "claimed");
}

TEST(PlatformLock, LockFileIsCreatedEmptyAndNeverTruncated) {
    ScratchDir dir;
    const fs::path fresh = dir / "fresh.lock";
    ASSERT_TRUE(open_lock_file(fresh));
    EXPECT_EQ(read_text(fresh), "");

    const fs::path used = dir / "used.lock";
    write_text(used, "keep me");
    auto file = open_lock_file(used);
    ASSERT_TRUE(file);
    // Opening creates the file if needed but has no O_TRUNC, and locking does not touch the bytes,
    // so content already in a lock file survives both.
    ASSERT_TRUE(lock_exclusive_nowait(*file));
    EXPECT_EQ(read_text(used), "keep me");
}

TEST(PlatformFiles, OpenModes) {
    ScratchDir dir;
    const fs::path path = dir / "a.bin";
    // Reading never creates the file, so this failed open leaves the name free for open_create_new
    // below.
    EXPECT_EQ(kind_of(open_read(path)), IoErrorKind::NotFound);

    auto created = open_create_new(path);
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->write_all(bytes_of("hello")));
    ASSERT_TRUE(created->close());
    // O_EXCL refuses a name that exists, whether or not a handle to it is still open.
    EXPECT_EQ(kind_of(open_create_new(path)), IoErrorKind::AlreadyExists);

    auto info = open_read(path)->info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, EntryType::File);
    EXPECT_EQ(info->size, 5u);

    ASSERT_TRUE(open_write(path));  // truncates
    EXPECT_EQ(read_text(path), "");
}

TEST(PlatformFiles, ReadsToTheEndAndExactReadsFailShort) {
    ScratchDir dir;
    const fs::path path = dir / "data";
    write_text(path, "0123456789");
    auto file = open_read(path);
    ASSERT_TRUE(file);

    std::byte four[4];
    // Offset 6 plus 4 bytes ends exactly at byte 10, the end of the file. The read goes through
    // pread, which leaves the handle's position at 0 for the loop further down.
    ASSERT_TRUE(file->read_exact_at(6, four));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(four), 4), "6789");
    // From offset 7 only "789" is left: one pread can give 3 bytes, the next gives 0, and that
    // becomes UnexpectedEof. The error is made by IoError::custom and not from errno, so it
    // carries no code.
    auto beyond = file->read_exact_at(7, four);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().kind(), IoErrorKind::UnexpectedEof);
    EXPECT_FALSE(beyond.error().has_code());

    std::byte buf[8];
    std::size_t total = 0;
    // A read may return fewer bytes than the buffer holds, and only 0 means the end. Ten bytes
    // through a buffer of 8 need at least two reads and then the empty one.
    for (;;) {
        auto n = file->read(buf);
        ASSERT_TRUE(n);
        if (*n == 0) break;
        total += *n;
    }
    EXPECT_EQ(total, 10u);
}

TEST(PlatformFiles, ReadFileOfAFolderFails) {
    ScratchDir dir;
    // POSIX lets a folder be opened for reading, so a successful open does not yet prove there is
    // a file to read. The call must report the folder as an error, not as empty content.
    auto read = read_file(dir.path());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), IoErrorKind::IsADirectory);
    EXPECT_EQ(kind_of(read_file(dir / "missing")), IoErrorKind::NotFound);
}

TEST(PlatformFiles, DurableWriteReplacesTheTargetAndAFailureKeepsIt) {
    ScratchDir dir;
    const fs::path target = dir / "state.json";
    const fs::path tmp = dir / "state.tmp";
    ASSERT_TRUE(write_file_durably(target, tmp, bytes_of("one")));
    // The first call found no target and this one replaces it. Both use the same temporary name,
    // which must be gone once the call succeeds.
    ASSERT_TRUE(write_file_durably(target, tmp, bytes_of("two")));
    EXPECT_EQ(read_text(target), "two");
    EXPECT_FALSE(fs::exists(tmp));

    // The temporary name cannot be created: the old content stays whole.
    auto failed =
        write_file_durably(target, dir / "no-such-folder" / "state.tmp", bytes_of("three"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), IoErrorKind::NotFound);
    EXPECT_EQ(read_text(target), "two");

    // The rename fails (a folder stands at the target): tmp is left behind.
    fs::create_directory(dir / "busy");
    write_text(dir / "busy" / "x", "");
    ASSERT_FALSE(write_file_durably(dir / "busy", tmp, bytes_of("four")));
    // The whole new content is in the temporary file, which shows that the write was complete
    // before the rename was tried.
    EXPECT_EQ(read_text(tmp), "four");
}

TEST(PlatformFiles, ARenameWithoutReplaceNeverTakesATakenName) {
    ScratchDir dir;
    write_text(dir / "new", "new");
    write_text(dir / "old", "old");
    fs::create_directory(dir / "folder");
    // fs::exists follows links and would report this name as absent. The rename has to count the
    // link itself as taking the name.
    fs::create_symlink("nowhere", dir / "dangling");
    for (const char* taken : {"old", "folder", "dangling"}) {
        SCOPED_TRACE(taken);
        EXPECT_EQ(kind_of(rename_no_replace(dir / "new", dir / taken)), IoErrorKind::AlreadyExists);
        EXPECT_EQ(read_text(dir / "new"), "new");
    }
    EXPECT_EQ(read_text(dir / "old"), "old");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    ASSERT_TRUE(rename_no_replace(dir / "new", dir / "free"));
    EXPECT_EQ(read_text(dir / "free"), "new");
    EXPECT_FALSE(fs::exists(dir / "new"));

    // The durable write through an open temporary file, with and without replacing.
    const auto durable = [&](std::string_view text, Replace replace) {
        // Creating the temporary file fails if the name exists, so a state.tmp left by one call
        // would stop the next one here, before anything is written.
        auto file = open_create_new(dir / "state.tmp");
        if (!file) return file.error().debug();
        auto written =
            write_file_durably(*file, dir / "state.tmp", dir / "state", bytes_of(text), replace);
        return written ? std::string("success") : written.error().debug();
    };
    EXPECT_EQ(durable("one", Replace::no), "success");
    // The first call renamed its temporary file away, so the create succeeds and the refusal comes
    // from the step that gives the file its final name. The target keeps "one" and the temporary
    // file keeps "two".
    EXPECT_NE(durable("two", Replace::no).find("AlreadyExists"), std::string::npos);
    EXPECT_EQ(read_text(dir / "state"), "one");
    EXPECT_EQ(read_text(dir / "state.tmp"), "two");
    // The refused call left this file behind; without the removal the next durable call would fail
    // at its create.
    fs::remove(dir / "state.tmp");
    EXPECT_EQ(durable("three", Replace::yes), "success");
    EXPECT_EQ(read_text(dir / "state"), "three");
    EXPECT_FALSE(fs::exists(dir / "state.tmp"));
}

TEST(PlatformFingerprint, RenameKeepsIdentityCopyDoesNot) {
    ScratchDir dir;
    write_text(dir / "a", "content");
    auto before = fingerprint_of(dir / "a");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->size, 7u);
    // The time is in nanoseconds, cut down to whole steps of 100: a fraction of 123456789 is kept
    // as 123456700.
    EXPECT_EQ(before->modified % 100, 0u);

    ASSERT_TRUE(rename_replace(dir / "a", dir / "b"));
    auto renamed = fingerprint_of(dir / "b");
    ASSERT_TRUE(renamed);
    // The changed field is not compared: it comes from the birth time, which is filled in only
    // when the system reports one.
    EXPECT_EQ(renamed->volume, before->volume);
    EXPECT_EQ(renamed->file_index, before->file_index);
    EXPECT_EQ(renamed->modified, before->modified);

    fs::copy_file(dir / "b", dir / "c", fs::copy_options::none);
    auto copy = fingerprint_of(dir / "c");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size, before->size);
    // The original still exists while the copy is made, so the two cannot share an inode number on
    // the same file system.
    EXPECT_NE(copy->file_index, before->file_index);
}

// Names here are told apart byte for byte; two names of one file only by
// its identity.
TEST(PlatformIdentity, AHardLinkIsTheSameFileACopyIsNotAndNamesMatchExactly) {
    ScratchDir dir;
    write_text(dir / "a", "content");
    fs::create_hard_link(dir / "a", dir / "link");
    fs::copy_file(dir / "a", dir / "copy");
    // ASSERT macros return without a value and cannot be used in a lambda that returns one. A
    // failed step is recorded by EXPECT, and an empty identity lets the comparison go on.
    const auto identity = [](const fs::path& path) {
        auto file = open_read(path);
        EXPECT_TRUE(file) << path;
        auto id = file ? file_identity(*file) : IoResult<FileIdentity>(FileIdentity{});
        EXPECT_TRUE(id);
        return id.value_or(FileIdentity{});
    };
    EXPECT_EQ(identity(dir / "link"), identity(dir / "a"));
    EXPECT_NE(identity(dir / "copy"), identity(dir / "a"));

    EXPECT_EQ(file_name_key("Content/\303\234ber.pak"), "Content/\303\234ber.pak");
    // The escapes are the UTF-8 forms of a capital and a small u with umlaut. The key folds case
    // neither for them nor for plain ASCII letters.
    EXPECT_NE(file_name_key("Content/\303\234ber.pak"), file_name_key("Content/\303\274ber.pak"));
    EXPECT_NE(file_name_key("Data"), file_name_key("data"));
}

TEST(PlatformFingerprint, FolderIsNotARegularFile) {
    ScratchDir dir;
    // Opening the folder succeeds; it is file_fingerprint that refuses, once it has read the mode.
    // The refusal is a custom error, hence the missing code.
    auto folder = open_read(dir.path());
    ASSERT_TRUE(folder);
    auto fp = file_fingerprint(*folder);
    ASSERT_FALSE(fp);
    EXPECT_FALSE(fp.error().has_code());
    EXPECT_EQ(fp.error().message(), "not a regular file");
}

TEST(PlatformLookup, LinksAreReparsePointsAndAbsenceIsNoError) {
    ScratchDir dir;
    write_text(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "folder", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    // own is the type of the entry itself, followed the type of what it leads to. They differ only
    // for the two links.
    struct Case {
        const char* name;
        EntryType own;
        EntryType followed;
    };
    // Missing is a successful answer, not an error. This includes "file/below", where the system
    // reports ENOTDIR because a file stands in place of a folder.
    for (const Case& c : {Case{"file", EntryType::File, EntryType::File},
                          Case{"folder", EntryType::Directory, EntryType::Directory},
                          Case{"link", EntryType::Reparse, EntryType::Directory},
                          Case{"dangling", EntryType::Reparse, EntryType::Missing},
                          Case{"missing", EntryType::Missing, EntryType::Missing},
                          Case{"file/below", EntryType::Missing, EntryType::Missing}}) {
        SCOPED_TRACE(c.name);
        auto own = symlink_info(dir / c.name);
        ASSERT_TRUE(own);
        EXPECT_EQ(own->type, c.own);
        auto followed = follow_info(dir / c.name);
        ASSERT_TRUE(followed);
        EXPECT_EQ(followed->type, c.followed);
    }
}

TEST(PlatformLookup, AbsenceErrors) {
    ScratchDir dir;
    write_text(dir / "file", "x");
    auto missing = open_read(dir / "missing");
    auto below_file = open_read(dir / "file" / "below");
    // EACCES says that the path could not be examined, not that nothing is there, so it must not
    // pass for absence.
    auto denied = IoError::from_errno(EACCES);
    ASSERT_FALSE(missing);
    ASSERT_FALSE(below_file);
    EXPECT_TRUE(is_absence(missing.error()));
    EXPECT_TRUE(is_absence(below_file.error()));
    EXPECT_FALSE(is_absence(denied));
    // The kind alone does not decide: a NotFound made by the program, without a system code, is
    // not taken as absence.
    EXPECT_FALSE(is_absence(IoError::custom(IoErrorKind::NotFound, "not found")));
}

TEST(PlatformFolders, CreateListAndRemove) {
    ScratchDir dir;
    const fs::path deep = dir / "a" / "b" / "c";
    ASSERT_TRUE(create_dirs(deep));
    ASSERT_TRUE(create_dirs(deep));  // an existing folder is success
    write_text(dir / "a" / "file", "");
    // Success for an existing name holds for folders only. A file at the end of the path or in the
    // middle of it is a failure.
    EXPECT_FALSE(create_dirs(dir / "a" / "file"));
    EXPECT_FALSE(create_dirs(dir / "a" / "file" / "x"));

    auto entries = list_dir(dir / "a");
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name);
    // A file system lists entries in no fixed order, so the names are sorted first. The comparison
    // also shows that "c", one level deeper, is not listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "file"}));
    EXPECT_EQ(kind_of(list_dir(dir / "none")), IoErrorKind::NotFound);

    // The byte 0xff never occurs in UTF-8. Such an entry must still be listed with its raw name
    // and be marked as not Unicode; if it were left out, saw_raw would stay false.
    write_text(dir / "\xff.bin", "");
    bool saw_raw = false;
    auto top = list_dir(dir.path());
    ASSERT_TRUE(top);
    for (const auto& e : *top) {
        if (e.name == "\xff.bin") saw_raw = !e.name_is_unicode;
    }
    EXPECT_TRUE(saw_raw);

    EXPECT_EQ(kind_of(remove_empty_dir(dir / "a")), IoErrorKind::DirectoryNotEmpty);
    ASSERT_TRUE(remove_empty_dir(deep));
    ASSERT_TRUE(remove_file(dir / "a" / "file"));
    // Removing a file that is already gone is an error, so a caller that accepts absence has to
    // test for it.
    EXPECT_EQ(kind_of(remove_file(dir / "a" / "file")), IoErrorKind::NotFound);
}

TEST(PlatformFolders, FreeSpaceOfAPathNotYetThereIsItsParents) {
    ScratchDir dir;
    auto here = free_space(dir.path());
    // None of these three levels exists, so the answer has to come from the nearest folder that
    // does.
    auto later = free_space(dir / "not" / "yet" / "there");
    ASSERT_TRUE(here);
    ASSERT_TRUE(later);
    EXPECT_GT(*here, 0u);
    // The two reads are apart in time; other work may write in between.
    const auto diff = *here > *later ? *here - *later : *later - *here;
    EXPECT_LT(diff, 256u << 20);
}

TEST(PlatformPaths, AbsoluteIsLexicalAndCanonicalResolvesLinks) {
    ScratchDir dir;
    // Nothing here has to exist: "." is dropped, ".." cancels "b", and the closing slash goes,
    // which leaves /a/c.
    EXPECT_EQ(*absolute_path("/a/./b/../c/"), fs::path("/a/c"));
    // Two names meet three "..", and the extra one stops at the root.
    EXPECT_EQ(*absolute_path("/a/b/../../.."), fs::path("/"));
    EXPECT_EQ(*absolute_path("x/../y"), fs::current_path() / "y");
    auto empty = absolute_path("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), IoErrorKind::InvalidInput);

    fs::create_directory(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    // The scratch folder may itself be reached through a link, so the expected path is made
    // canonical too.
    const fs::path real = fs::canonical(dir / "real");
    // The link leads to "real", ".." goes back up to the scratch folder, and the last part enters
    // "real" again.
    EXPECT_EQ(*canonical_path(dir / "link" / "." / ".." / "real"), real);
    EXPECT_EQ(kind_of(canonical_path(dir / "missing")), IoErrorKind::NotFound);
}

// Sets an environment variable for one scope and restores it.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old value is copied because setenv may invalidate the pointer that getenv returned.
        // An unset variable leaves m_old empty, which differs from one set to an empty string.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // Scopes for the same variable must end in reverse order, as nested locals do, or an older
        // value would be put back too early.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(PlatformKnownFolders, XdgFoldersWithHomeFallback) {
    ScopedEnv home("HOME", "/home/player");
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        // An XDG value counts only when it begins with a slash. This one does not, so the folder
        // falls back to .local/share under HOME.
        ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
        EXPECT_EQ(roaming_app_data(), fs::path("/cfg"));
        EXPECT_EQ(local_app_data(), fs::path("/home/player/.local/share"));
    }
    // A null value unsets the variable, so a setting in the environment of the test run cannot
    // replace the fallback.
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(roaming_app_data(), fs::path("/home/player/.config"));
    EXPECT_EQ(default_install_dir(), fs::path("/home/player/TirnelV2"));
    // This object is destroyed before home: it puts /home/player back first, and home then
    // restores the value from before the test.
    ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(roaming_app_data(), std::nullopt);
}

TEST(PlatformProcess, SpawnRunsTheExactProgramInItsFolder) {
    ScratchDir dir;
    fs::create_directory(dir / "work");
    // The shell takes the argument after the script as $0, so "a b" shows that an argument with a
    // space arrives whole. The output is moved to its final name only when complete, so the wait
    // below cannot see half of it.
    ASSERT_TRUE(spawn_process("/bin/sh",
                              {"-c", "{ pwd; echo \"$0\"; } > out.tmp && mv out.tmp out", "a b"},
                              dir / "work"));
    const fs::path out = dir / "work" / "out";
    // The child may still be running when the call returns. The loop waits at most 500 times 10
    // ms, about five seconds.
    for (int i = 0; i < 500 && !fs::exists(out); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read_text(out), fs::canonical(dir / "work").string() + "\na b\n");

    EXPECT_EQ(kind_of(spawn_process(dir / "no-such-program", {}, dir.path())),
              IoErrorKind::NotFound);
    // No PATH search: a bare name is a path relative to the current folder.
    EXPECT_FALSE(spawn_process("sh", {"-c", "true"}, dir.path()));
}

// The system would read each of these names only up to the NUL, and act on
// dir/"nul" or dir/"f": every call refuses instead, and nothing is made.
TEST(PlatformNul, EveryCallRefusesANameHoldingANul) {
    ScratchDir dir;
    write_text(dir / "f", "x");
    // The lengths are given because a view made from the bare literal would end at the NUL: 3 + 1
    // + 4 makes 8. Cut short, this name is free and suits calls that create, while f_nul would
    // reach the existing file.
    const fs::path nul = dir.path() / utf8_path(std::string_view("nul\0tail", 8));
    const fs::path f_nul = dir.path() / utf8_path(std::string_view("f\0", 2));
    const std::string nul_text(std::string_view("x\0y", 3));
    // The calls return different result types, so each is reduced to its debug text. They all run,
    // in the order written, before the first text is checked.
    const std::pair<std::string_view, std::string> cases[] = {
        {"create_dirs", debug_of(create_dirs(nul))},
        {"open_write", debug_of(open_write(nul))},
        {"open_create_new", debug_of(open_create_new(nul))},
        {"open_lock_file", debug_of(open_lock_file(nul))},
        {"open_read", debug_of(open_read(f_nul))},
        {"open_write_existing", debug_of(open_write_existing(f_nul))},
        {"read_file", debug_of(read_file(f_nul))},
        {"write_file_durably", debug_of(write_file_durably(nul, dir / "tmp", bytes_of("x")))},
        {"follow_info", debug_of(follow_info(f_nul))},
        {"symlink_info", debug_of(symlink_info(f_nul))},
        {"rename_replace from", debug_of(rename_replace(f_nul, dir / "g"))},
        {"rename_replace to", debug_of(rename_replace(dir / "f", nul))},
        {"remove_file", debug_of(remove_file(f_nul))},
        {"remove_empty_dir", debug_of(remove_empty_dir(nul))},
        {"list_dir", debug_of(list_dir(nul))},
        {"free_space", debug_of(free_space(nul))},
        {"absolute_path", debug_of(absolute_path(nul))},
        {"canonical_path", debug_of(canonical_path(f_nul))},
        {"allow_execution", debug_of(allow_execution(f_nul))},
        {"spawn_process program", debug_of(spawn_process(f_nul, {}, dir.path()))},
        {"spawn_process folder", debug_of(spawn_process("/bin/true", {}, nul))},
    };
    for (const auto& [call, error] : cases) {
        SCOPED_TRACE(call);
        // The full text pins the kind and the message, and its Custom form shows a refusal made by
        // the program, not an error from the system.
        EXPECT_EQ(error,
                  R"(Custom { kind: InvalidInput, error: "path contains a NUL character" })");
    }
    const std::string argument_refusal =
        R"(Custom { kind: InvalidInput, error: "argument contains a NUL character" })";
    // The program path is valid here, so the refusal can only come from the argument, and it has a
    // message of its own.
    EXPECT_EQ(debug_of(spawn_process("/bin/true", {nul_text}, dir.path())), argument_refusal);
    EXPECT_EQ(debug_of(open_with_desktop(nul_text)), argument_refusal);

    auto left = list_dir(dir.path());
    ASSERT_TRUE(left);
    // The size is asserted first because front() on an empty list is undefined. One entry means
    // that no call made "nul", "g" or "tmp", or removed "f".
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().name, "f");
    EXPECT_EQ(read_text(dir / "f"), "x");
}

}  // namespace
}  // namespace tirnel::platform

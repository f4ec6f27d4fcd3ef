/*
 * Pins the exact texts and the retry decisions of the error types, so that a change of wording or
 * escaping fails a comparison. A table runs each error through display, debug and the launcher
 * reply, and a second test wraps platform, JSON and HTTP errors in PatchError to check the prefix
 * put before their own text. The last test asks HttpError directly which failures may be tried
 * again.
 */
#include "patcher/error.hpp"

#include <gtest/gtest.h>

namespace tirnel::patcher {
namespace {

// One error with its three expected texts. They are compared as C strings, so a message holding a
// NUL byte cannot be a case here.
struct Case {
    const char* name;
    PatchError error;
    const char* display;
    const char* debug;
    const char* reply;
};

TEST(PatchError, DisplayDebugAndReply) {
    const Case cases[] = {
        {"other", PatchError::other("invalid chunk"), "invalid chunk", "Other(\"invalid chunk\")",
         "\"invalid chunk\""},
        {"cancelled", PatchError::cancelled(), "sync cancelled", "Cancelled", "\"sync cancelled\""},
        {"size mismatch", PatchError::size_mismatch("C:\\Games\\x\\chunks\\ab", 1048576, 5),
         "size mismatch for C:\\Games\\x\\chunks\\ab: expected 1048576, got 5",
         "SizeMismatch { path: \"C:\\\\Games\\\\x\\\\chunks\\\\ab\", expected: 1048576, actual: 5 "
         "}",
         "\"size mismatch for C:\\\\Games\\\\x\\\\chunks\\\\ab: expected 1048576, got 5\""},
        {"hash mismatch", PatchError::hash_mismatch("p\"q", "aa", "bb"),
         "hash mismatch for p\"q: expected aa, got bb",
         "HashMismatch { path: \"p\\\"q\", expected: \"aa\", actual: \"bb\" }",
         "\"hash mismatch for p\\\"q: expected aa, got bb\""},
        {"unsupported", PatchError::unsupported_manifest_version(3),
         "unsupported manifest version 3", "UnsupportedManifestVersion(3)",
         "\"unsupported manifest version 3\""},
        {"size overflow", size_overflow(), "size overflow", "Other(\"size overflow\")",
         "\"size overflow\""},
        {"control characters", other_error("a\nb\tc\x01"), "a\nb\tc\x01",
         "Other(\"a\\nb\\tc\\u{1}\")", "\"a\\nb\\tc\\u0001\""},
        {"C1 controls", other_error("a\u0085b\u009f\u0080c\u00a0"), "a\u0085b\u009f\u0080c\u00a0",
         "Other(\"a\\u{85}b\\u{9f}\\u{80}c\u00a0\")", "\"a\u0085b\u009f\u0080c\u00a0\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(error_reply(c.error), c.reply);
    }
}

TEST(PatchError, WrappedErrorsKeepTheirTextBehindThePrefix) {
    // Plain initialization compiles only through the implicit IoError constructor, the same
    // conversion TRY needs to return an IoError from a function yielding Result.
    PatchError io = platform::IoError::from_errno(ENOENT);
    EXPECT_EQ(io.display(), "io: No such file or directory (os error 2)");
    EXPECT_EQ(io.debug(),
              "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");

    PatchError custom = platform::IoError::custom(platform::IoErrorKind::InvalidInput,
                                                  "cannot make an empty path absolute");
    EXPECT_EQ(custom.debug(),
              "Io(Custom { kind: InvalidInput, error: \"cannot make an empty path absolute\" })");

    PatchError json = JsonError{"trailing characters", 1, 4};
    EXPECT_EQ(json.display(), "json: trailing characters at line 1 column 4");
    EXPECT_EQ(json.debug(), "Json(Error(\"trailing characters\", line: 1, column: 4))");

    PatchError http = HttpError{.kind = HttpErrorKind::Status, .url = "http://h/x", .status = 503};
    EXPECT_EQ(http.display(),
              "http: HTTP status server error (503 Service Unavailable) for url (http://h/x)");
    EXPECT_TRUE(http.is<HttpError>());
}

TEST(HttpError, RetryClasses) {
    // timeout and connect stay false here, so the status alone decides.
    auto status = [](std::uint16_t s) {
        return HttpError{.kind = HttpErrorKind::Status, .status = s};
    };
    EXPECT_TRUE(status(429).is_retryable());
    EXPECT_TRUE(status(500).is_retryable());
    EXPECT_TRUE(status(599).is_retryable());
    EXPECT_FALSE(status(404).is_retryable());
    EXPECT_FALSE(status(403).is_retryable());
    EXPECT_TRUE(HttpError{.kind = HttpErrorKind::Request}.is_retryable());
    EXPECT_TRUE(HttpError{.kind = HttpErrorKind::Body}.is_retryable());
    EXPECT_FALSE(HttpError{.kind = HttpErrorKind::Decode}.is_retryable());
    // A time-out makes even a Decode failure retryable. The extra parentheses keep the macro from
    // splitting its argument at the comma between the braces.
    EXPECT_TRUE((HttpError{.kind = HttpErrorKind::Decode, .timeout = true}).is_retryable());
    EXPECT_FALSE(HttpError{.kind = HttpErrorKind::Redirect}.is_retryable());
    EXPECT_FALSE(HttpError{.kind = HttpErrorKind::Builder}.is_retryable());
}

}  // namespace
}  // namespace tirnel::patcher

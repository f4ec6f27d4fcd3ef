#pragma once
// PatchError: the one error value of the release model and the sync engine.
// Fallible functions return Result<T>; nothing is thrown across modules.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/io_error.hpp"

namespace tirnel::patcher {

using platform::IoError;

// A JSON reader or writer failure. line/column follow the reader's position
// rules (line from 1, column = bytes before the fault on its line); both are
// 0 for a writer failure, which then displays its message alone.
struct JsonError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    std::string display() const;  // "trailing characters at line 1 column 4"
    std::string debug() const;    // Error("trailing characters", line: 1, column: 4)
};

// What went wrong with a request; decides the retry rules of the fetches.
enum class HttpErrorKind {
    Builder,   // invalid URL or request that could not be built
    Request,   // sending the request or receiving the response head failed
    Redirect,  // a redirect could not be followed
    Status,    // the server answered 400..599
    Body,      // the client reports a request or response body as failed
    Decode,    // the response body could not be read or decoded
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Request;
    std::string url;
    std::uint16_t status = 0;  // for Status
    bool timeout = false;      // a time-out somewhere in the chain of causes
    bool connect = false;      // failure to connect (refused, unreachable, DNS)
    std::string cause;         // the underlying cause's text, may be empty

    // Retryable: status 429 or 5xx, any time-out, a connect failure, a Request
    // or Body error. Everything else (other status, Decode without a time-out,
    // Redirect, Builder) is returned at once.
    bool is_retryable() const;
    std::string display() const;
    std::string debug() const;
};

class PatchError {
  public:
    struct HashMismatch {
        std::string path, expected, actual;
    };
    struct SizeMismatch {
        std::string path;
        std::uint64_t expected = 0, actual = 0;
    };
    struct UnsupportedManifestVersion {
        std::uint32_t version = 0;
    };
    struct Cancelled {};
    struct Other {
        std::string message;
    };
    using Variant = std::variant<HttpError, IoError, JsonError, HashMismatch, SizeMismatch,
                                 UnsupportedManifestVersion, Cancelled, Other>;

    // The conversions that propagation relies on.
    PatchError(HttpError e) : m_v(std::move(e)) {}
    PatchError(IoError e) : m_v(std::move(e)) {}
    PatchError(JsonError e) : m_v(std::move(e)) {}

    static PatchError hash_mismatch(std::string path, std::string expected, std::string actual);
    static PatchError size_mismatch(std::string path, std::uint64_t expected, std::uint64_t actual);
    static PatchError unsupported_manifest_version(std::uint32_t version);
    static PatchError cancelled();
    static PatchError other(std::string message);

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(m_v);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&m_v);
    }
    bool is_cancelled() const { return is<Cancelled>(); }
    const Variant& variant() const { return m_v; }

    // "http: ...", "io: ...", "json: ...", "hash mismatch for {}: expected {}, got {}",
    // "size mismatch for {}: expected {}, got {}", "unsupported manifest version {}",
    // "sync cancelled", or the Other message unchanged.
    std::string display() const;
    // Io(Os { ... }), Other("invalid chunk"), Cancelled,
    // SizeMismatch { path: "C:\\x", expected: 1, actual: 0 }, ...
    std::string debug() const;

  private:
    explicit PatchError(Variant v) : m_v(std::move(v)) {}
    Variant m_v;
};

template <class T>
using Result = std::expected<T, PatchError>;

inline PatchError other_error(std::string_view message) {
    return PatchError::other(std::string(message));
}
// Returned when a running sum of sizes would pass 2^64 - 1.
inline PatchError size_overflow() {
    return PatchError::other("size overflow");
}

// The reply of a failed launcher command: the display text as a JSON string.
std::string error_reply(const PatchError& error);

}  // namespace tirnel::patcher

// Propagate the error of an expected-returning expression, else yield its value.
// The error converts to the enclosing function's error type (IoError and
// JsonError convert into PatchError).
#define TRY(...)                                                                      \
    ({                                                                                \
        auto&& tirnel_try_r_ = (__VA_ARGS__);                                         \
        if (!tirnel_try_r_) return std::unexpected(std::move(tirnel_try_r_).error()); \
        std::move(tirnel_try_r_).value();                                             \
    })

/*
 * Builds PatchError values and turns errors into text in two forms. display gives the wording for
 * people, while debug gives a structured form with quoted strings, suited to logs. PatchError
 * holds a variant, and both of its methods visit it, leaving the HTTP, I/O and JSON kinds to
 * format themselves and adding only a prefix or wrapper. HttpError also decides whether a failure
 * is worth another attempt, which the chunk download relies on.
 */
#include "patcher/error.hpp"

#include <fmt/format.h>

#include "patcher/json_writer.hpp"

namespace tirnel::patcher {

using platform::debug_quote;

std::string JsonError::display() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

// Prints the position even when it is 0, unlike display, so no field is hidden.
std::string JsonError::debug() const {
    return fmt::format("Error({}, line: {}, column: {})", debug_quote(message), line, column);
}

namespace {

std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 410:
            return "Gone";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            // An empty phrase tells HttpError::display to leave out the space before it as well.
            return "";
    }
}

std::string_view kind_name(HttpErrorKind kind) {
    switch (kind) {
        case HttpErrorKind::Builder:
            return "Builder";
        case HttpErrorKind::Request:
            return "Request";
        case HttpErrorKind::Redirect:
            return "Redirect";
        case HttpErrorKind::Status:
            return "Status";
        case HttpErrorKind::Body:
            return "Body";
        case HttpErrorKind::Decode:
            return "Decode";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new enumerator is not handled.
    return "Request";
}

}  // namespace

bool HttpError::is_retryable() const {
    // These flags come before the kind: a time-out or a failed connection is retryable even where
    // the kind alone would not be.
    if (timeout || connect) return true;
    switch (kind) {
        case HttpErrorKind::Status:
            // Too many requests and server errors may pass with time, so 429 and 500 to 599 are
            // retried. Other statuses, such as 404, are taken as final.
            return status == 429 || (status >= 500 && status <= 599);
        case HttpErrorKind::Request:
        case HttpErrorKind::Body:
            return true;
        default:
            return false;
    }
}

std::string HttpError::display() const {
    std::string head;
    switch (kind) {
        case HttpErrorKind::Builder:
            head = fmt::format("builder error for url ({})", url);
            break;
        case HttpErrorKind::Request:
            head = fmt::format("error sending request for url ({})", url);
            break;
        case HttpErrorKind::Redirect:
            head = fmt::format("error following redirect for url ({})", url);
            break;
        case HttpErrorKind::Status: {
            auto phrase = reason_phrase(status);
            // Gives "HTTP status client error (404 Not Found) for url (...)". A status without a
            // known phrase, such as 418, gives "(418)" with no trailing space.
            head = fmt::format("HTTP status {} error ({}{}{}) for url ({})",
                               status < 500 ? "client" : "server", status,
                               phrase.empty() ? "" : " ", phrase, url);
            break;
        }
        case HttpErrorKind::Body:
            head = fmt::format("request or response body error for url ({})", url);
            break;
        case HttpErrorKind::Decode:
            head = fmt::format("error decoding response body for url ({})", url);
            break;
    }
    // Added after the switch, so the cause follows every kind in the same way, and no stray colon
    // appears when there is none.
    if (!cause.empty()) head += fmt::format(": {}", cause);
    return head;
}

std::string HttpError::debug() const {
    std::string kind_text(kind_name(kind));
    // The status number has no field of its own in the debug form, so it is put inside the kind,
    // as in "Status(503)".
    if (kind == HttpErrorKind::Status) kind_text = fmt::format("Status({})", status);
    // The doubled braces are how fmt prints a single literal brace.
    return fmt::format("HttpError {{ kind: {}, url: {}, timeout: {}, connect: {}, cause: {} }}",
                       kind_text, debug_quote(url), timeout, connect, debug_quote(cause));
}

// Expected comes before actual, as in size_mismatch. Both have the same type, so swapped arguments
// would still compile and only the message would be wrong.
PatchError PatchError::hash_mismatch(std::string path, std::string expected, std::string actual) {
    return PatchError(
        Variant(HashMismatch{std::move(path), std::move(expected), std::move(actual)}));
}

PatchError PatchError::size_mismatch(std::string path, std::uint64_t expected,
                                     std::uint64_t actual) {
    return PatchError(Variant(SizeMismatch{std::move(path), expected, actual}));
}

PatchError PatchError::unsupported_manifest_version(std::uint32_t version) {
    return PatchError(Variant(UnsupportedManifestVersion{version}));
}

PatchError PatchError::cancelled() {
    return PatchError(Variant(Cancelled{}));
}

// The message is displayed as it stands, so it should read as a complete text without a prefix.
PatchError PatchError::other(std::string message) {
    return PatchError(Variant(Other{std::move(message)}));
}

std::string PatchError::display() const {
    // std::visit needs an overload for each alternative, so a kind added to the variant does not
    // compile until it has a text here and in debug.
    struct Visitor {
        std::string operator()(const HttpError& e) const { return "http: " + e.display(); }
        std::string operator()(const IoError& e) const { return "io: " + e.display(); }
        std::string operator()(const JsonError& e) const { return "json: " + e.display(); }
        std::string operator()(const HashMismatch& e) const {
            return fmt::format("hash mismatch for {}: expected {}, got {}", e.path, e.expected,
                               e.actual);
        }
        std::string operator()(const SizeMismatch& e) const {
            return fmt::format("size mismatch for {}: expected {}, got {}", e.path, e.expected,
                               e.actual);
        }
        std::string operator()(const UnsupportedManifestVersion& e) const {
            return fmt::format("unsupported manifest version {}", e.version);
        }
        std::string operator()(const Cancelled&) const { return "sync cancelled"; }
        std::string operator()(const Other& e) const { return e.message; }
    };
    return std::visit(Visitor{}, m_v);
}

std::string PatchError::debug() const {
    // Strings such as paths and digests are quoted so that odd characters and empty values stay
    // visible, while sizes and versions are printed as plain numbers.
    struct Visitor {
        std::string operator()(const HttpError& e) const {
            return fmt::format("Http({})", e.debug());
        }
        std::string operator()(const IoError& e) const { return fmt::format("Io({})", e.debug()); }
        std::string operator()(const JsonError& e) const {
            return fmt::format("Json({})", e.debug());
        }
        std::string operator()(const HashMismatch& e) const {
            return fmt::format("HashMismatch {{ path: {}, expected: {}, actual: {} }}",
                               debug_quote(e.path), debug_quote(e.expected), debug_quote(e.actual));
        }
        std::string operator()(const SizeMismatch& e) const {
            return fmt::format("SizeMismatch {{ path: {}, expected: {}, actual: {} }}",
                               debug_quote(e.path), e.expected, e.actual);
        }
        std::string operator()(const UnsupportedManifestVersion& e) const {
            return fmt::format("UnsupportedManifestVersion({})", e.version);
        }
        std::string operator()(const Cancelled&) const { return "Cancelled"; }
        std::string operator()(const Other& e) const {
            return fmt::format("Other({})", debug_quote(e.message));
        }
    };
    return std::visit(Visitor{}, m_v);
}

// The reply is the display text alone, written as one JSON string. The receiver gets no separate
// kind, so a change to the wording in display also changes what it sees.
std::string error_reply(const PatchError& error) {
    std::string out;
    append_json_string(out, error.display());
    return out;
}

}  // namespace tirnel::patcher

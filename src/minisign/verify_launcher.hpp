#pragma once
// The check behind the release tool's verify-launcher command: does an
// installer carry a valid minisign signature made with the update key that
// the launcher's application configuration names? Reads three files, writes
// nothing, uses no network.

#include <filesystem>
#include <string>
#include <variant>

#include "minisign/base64.hpp"
#include "minisign/minisign.hpp"
#include "minisign/utf8.hpp"
#include "patcher/error.hpp"
#include "platform/io_error.hpp"

namespace tirnel::minisign {

// A fixed text of the check, such as "missing updater public key".
struct CheckMessage {
    std::string text;
};

// Why the check failed; the release tool wraps it into its own error value.
struct LauncherCheckError {
    std::variant<platform::IoError, patcher::JsonError, CheckMessage, Base64Error, Utf8Error,
                 MinisignError>
        value;

    // The wrapped error's own debug form: the I/O or JSON error's, the message
    // double-quoted, the base64 or UTF-8 error's, or the minisign error's name.
    std::string debug() const;
};

// The update public key text: the JSON string at "plugins" -> "updater" ->
// "pubkey" of config_text, white space at both ends removed, base64-decoded
// and required to be UTF-8. JSON error for text that is not one JSON value;
// "missing updater public key" when the path does not lead to a string.
std::expected<std::string, LauncherCheckError> updater_public_key_text(
    std::string_view config_text);

// Base64 text with white space at both ends -> the UTF-8 text it encodes (the
// form of the update key and of a signature file).
std::expected<std::string, LauncherCheckError> decode_base64_text(std::string_view text);

// Reads config and sig, decodes the key and the signature, then reads
// installer whole and verifies it; legacy (non-prehashed) signatures are
// refused. The first failure is returned; a missing installer is therefore
// noticed only after the other two files have been read and decoded.
std::expected<void, LauncherCheckError> verify_launcher(const std::filesystem::path& installer,
                                                        const std::filesystem::path& sig,
                                                        const std::filesystem::path& config);

}  // namespace tirnel::minisign

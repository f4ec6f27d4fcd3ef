/*
 * Checks an installer's minisign signature against the public key named in a JSON configuration.
 * The key goes from JSON string through base64 to UTF-8 text, the signature file through the same
 * base64 step, and only then are both parsed and the installer read. Errors of the different
 * stages are wrapped into one variant, so the first failure reaches the caller with its cause.
 */
#include "minisign/verify_launcher.hpp"

#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "patcher/json_reader.hpp"
#include "platform/platform.hpp"

namespace tirnel::minisign {

namespace {

using patcher::JsonKind;
using patcher::JsonReader;
using patcher::JsonResult;

constexpr std::string_view k_key_path[] = {"plugins", "updater", "pubkey"};

// The type of error picks the variant's alternative, so callers need not name it.
template <class E>
std::unexpected<LauncherCheckError> fail(E error) {
    return std::unexpected(LauncherCheckError{std::move(error)});
}

// The string that path leads to inside the next value, or none when a step is
// missing or not an object or the end is not a string. The whole value is
// read and checked either way. A key given twice counts by its last
// occurrence, as when the object is read into a map.
JsonResult<std::optional<std::string>> find_string(JsonReader& reader,
                                                   std::span<const std::string_view> path) {
    const JsonKind kind = TRY(reader.peek_kind());
    if (path.empty()) {
        if (kind == JsonKind::String) return TRY(reader.read_string());
        TRY(reader.skip_value());
        return std::nullopt;
    }
    if (kind != JsonKind::Object) {
        // Moves past the value, so that the caller's loop can go on with its next key.
        TRY(reader.skip_value());
        return std::nullopt;
    }
    TRY(reader.begin_object());
    std::optional<std::string> found;
    while (const auto key = TRY(reader.next_key())) {
        if (*key == path.front()) {
            // Overwrites what an earlier occurrence gave, even with none: for {"pubkey": "k",
            // "pubkey": 1} found is first k, then empty. Each level drops one step, so the path
            // shrinks from three names to none and the recursion ends at the value itself.
            found = TRY(find_string(reader, path.subspan(1)));
        } else {
            TRY(reader.skip_value());
        }
    }
    return found;
}

}  // namespace

std::expected<std::string, LauncherCheckError> decode_base64_text(std::string_view text) {
    // Only the ends are trimmed; a space inside the text is left for the decoder to report as an
    // invalid byte.
    auto bytes = decode_base64(trim_unicode_whitespace(text));
    if (!bytes) return fail(bytes.error());
    auto utf8 = require_utf8(std::move(*bytes));
    if (!utf8) return fail(std::move(utf8).error());
    return std::move(*utf8);
}

std::string LauncherCheckError::debug() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, CheckMessage>) {
                return platform::debug_quote(e.text);
            } else if constexpr (std::is_same_v<T, MinisignError>) {
                return std::string(minisign_error_name(e));
            } else {
                // A further alternative of the variant would land here and must have a debug()
                // member, or this does not compile.
                return e.debug();
            }
        },
        value);
}

std::expected<std::string, LauncherCheckError> updater_public_key_text(
    std::string_view config_text) {
    JsonReader reader(config_text);
    auto key = find_string(reader, k_key_path);
    if (!key) return fail(std::move(key).error());
    // Comes before the test for a missing key, so trailing text is reported even when the key is
    // absent as well.
    if (auto end = reader.finish(); !end) return fail(std::move(end).error());
    if (!*key) return fail(CheckMessage{"missing updater public key"});
    return decode_base64_text(**key);
}

std::expected<void, LauncherCheckError> verify_launcher(const std::filesystem::path& installer,
                                                        const std::filesystem::path& sig,
                                                        const std::filesystem::path& config) {
    auto config_text = platform::read_file(config);
    if (!config_text) return fail(std::move(config_text).error());
    auto key_text = updater_public_key_text(*config_text);
    if (!key_text) return std::unexpected(std::move(key_text).error());

    auto sig_file = platform::read_file(sig);
    if (!sig_file) return fail(std::move(sig_file).error());
    // Done before base64, so a stray ff byte gives an InvalidData read error and not an invalid
    // base64 symbol.
    if (find_utf8_fault(*sig_file)) {
        return fail(platform::IoError::custom(platform::IoErrorKind::InvalidData,
                                              "stream did not contain valid UTF-8"));
    }
    auto sig_text = decode_base64_text(*sig_file);
    if (!sig_text) return std::unexpected(std::move(sig_text).error());

    // Both texts are out of base64 by now, so a base64 fault in the signature is reported ahead of
    // a malformed key.
    auto key = decode_public_key(*key_text);
    if (!key) return fail(key.error());
    auto signature = decode_signature(*sig_text);
    if (!signature) return fail(signature.error());

    // Only now, so that a bad key or signature is reported before the
    // installer is even looked at.
    auto data = platform::read_file(installer);
    if (!data) return fail(std::move(data).error());
    auto verified = verify(*key, std::as_bytes(std::span(*data)), *signature);
    if (!verified) return fail(verified.error());
    return {};
}

}  // namespace tirnel::minisign

#include "patcher/claimed_temps.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "platform/crypto.hpp"

namespace tirnel::patcher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_token_digits = 16;
constexpr std::string_view k_suffix = ".tmp";
constexpr int k_create_attempts = 16;
// An empty file is a live writer's only for the moment between its creation
// and its claim; one this old is a leftover.
constexpr auto k_empty_grace = std::chrono::hours(1);

bool all_of(std::string_view text, bool (*pred)(char)) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!pred(c)) return false;
    }
    return true;
}
bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The token of a name "{stem}.{token}-{n}.tmp"; empty for a name of another form.
std::string_view token_of(std::string_view name) {
    if (!name.ends_with(k_suffix)) return {};
    name.remove_suffix(k_suffix.size());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view unique = name.substr(dot + 1);
    if (unique.size() < k_token_digits + 2 || unique[k_token_digits] != '-') return {};
    const std::string_view token = unique.substr(0, k_token_digits);
    if (!all_of(token, is_lower_hex) || !all_of(unique.substr(k_token_digits + 1), is_digit)) {
        return {};
    }
    return token;
}

// Removes the file unless its claim is held or it may be a live writer's
// that has not claimed it yet; the claim is kept until it is gone.
void remove_if_abandoned(const fs::path& path) {
    auto file = platform::open_write_existing(path);
    if (!file) return;
    const auto claimed = platform::claim_nowait(*file);
    if (!claimed || !*claimed) return;
    const auto fingerprint = platform::file_fingerprint(*file);
    if (!fingerprint) return;
    if (fingerprint->size == 0) {
        const auto written =
            std::chrono::nanoseconds(static_cast<std::int64_t>(fingerprint->modified));
        if (std::chrono::system_clock::now().time_since_epoch() - written < k_empty_grace) return;
    }
    (void)platform::remove_file(path);
}

}  // namespace

Result<ClaimedTemps> ClaimedTemps::make() {
    std::array<std::byte, k_token_digits / 2> raw;
    if (!platform::random_bytes(raw)) {
        return std::unexpected(IoError::custom(platform::IoErrorKind::Other,
                                               "no random bytes for a temporary file name"));
    }
    std::string token;
    for (std::byte b : raw) token += fmt::format("{:02x}", static_cast<unsigned>(b));
    return ClaimedTemps(std::move(token));
}

Result<ClaimedTemp> ClaimedTemps::create(const fs::path& dir, std::string_view stem) {
    for (int attempt = 1;; ++attempt) {
        fs::path path =
            dir / platform::utf8_path(fmt::format("{}.{}-{}{}", stem, m_token, m_next++, k_suffix));
        auto file = platform::open_create_new(path);
        if (!file) {
            if (file.error().kind() == platform::IoErrorKind::AlreadyExists &&
                attempt < k_create_attempts) {
                continue;
            }
            return std::unexpected(std::move(file).error());
        }
        const auto claimed = platform::claim_nowait(*file);
        // A file system that keeps no locks cannot tell anyone's files apart:
        // its clean-up removes nothing, and the file is used unclaimed.
        if (!claimed || *claimed) return ClaimedTemp{std::move(path), std::move(*file)};
        // Another writer's clean-up holds it for a look, and leaves it since
        // it is empty; this one takes the next name.
        (void)file->close();
        (void)platform::remove_file(path);
        if (attempt >= k_create_attempts) {
            return std::unexpected(IoError::custom(platform::IoErrorKind::WouldBlock,
                                                   "temporary file claimed by another writer"));
        }
    }
}

void ClaimedTemps::remove_abandoned(const fs::path& dir) const {
    const auto entries = platform::list_dir(dir);
    if (!entries) return;
    for (const auto& entry : *entries) {
        const std::string_view token = token_of(entry.name);
        if (token.empty() || token == m_token) continue;
        remove_if_abandoned(dir / entry.native);
    }
}

}  // namespace tirnel::patcher

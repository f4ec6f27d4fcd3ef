/*
 * Draws 16 bytes from the platform's random source and passes them to the formatter, which
 * overwrites six of the 128 bits with the version and variant marks before writing hex.
 */
#include "telemetry/uuid.hpp"

#include "platform/crypto.hpp"

namespace tirnel::telemetry {

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
    static constexpr char k_hex[] = "0123456789abcdef";
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, so after 8, 12, 16 and 20 hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(k_hex[bytes[i] >> 4]);
        text.push_back(k_hex[bytes[i] & 0x0f]);
    }
    return text;
}

std::optional<std::string> new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    if (!platform::random_bytes(std::as_writable_bytes(std::span(bytes)))) return std::nullopt;
    return format_uuid_v4(bytes);
}

}  // namespace tirnel::telemetry

#pragma once
// Random version-4 UUIDs, the ids of telemetry events.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tirnel::telemetry {

// The text form of a version-4 UUID made from 16 random bytes: the version and
// variant bits are set here, then 36 characters of lower-case hex in groups of
// 8-4-4-4-12 separated by "-".
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

// A new random version-4 UUID from the cryptographic random source; none when
// the source fails.
std::optional<std::string> new_uuid_v4();

}  // namespace tirnel::telemetry

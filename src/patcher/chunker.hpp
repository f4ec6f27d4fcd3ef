#pragma once
// The content-defined chunker: FastCDC 2020 with normalisation level 1 and the
// gear hash advanced two bytes per step. Cut points depend only on the bytes,
// so an unchanged region of a file gives the same chunks in every release.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <variant>

#include "patcher/error.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

struct ChunkerSizes {
    std::size_t min = 0;
    std::size_t avg = 0;  // a power of two
    std::size_t max = 0;
};

// The release tool's settings: every chunk but a file's last is at least
// 256 KiB, none exceeds 4 MiB, and lengths gather around 1 MiB.
inline constexpr ChunkerSizes k_pack_chunker_sizes{262'144, 1'048'576, 4'194'304};

// One cut: the chunk's length and the gear hash at the cut (the hash is only
// of interest for checking against published vectors).
struct Cut {
    std::size_t length = 0;
    std::uint64_t hash = 0;
};

class FastCdc {
  public:
    // None unless min <= avg <= max, min is even and at least 2 (the hash
    // advances two bytes per step from min), and avg is one of the averages
    // whose masks are known (2^8, 2^14 and 2^20).
    static std::optional<FastCdc> make(ChunkerSizes sizes);

    const ChunkerSizes& sizes() const { return m_sizes; }

    // The length of the chunk that starts at data[0]. data is the data not yet
    // cut (callers offer at least min(remaining, max) bytes); an empty span
    // gives length 0. The result is at most min(data.size(), max) and, unless
    // it is all of data, at least min.
    Cut cut(std::span<const std::byte> data) const;

  private:
    FastCdc() = default;

    ChunkerSizes m_sizes;
    std::uint64_t m_mask_s = 0;
    std::uint64_t m_mask_l = 0;
    std::uint64_t m_mask_s_ls = 0;
    std::uint64_t m_mask_l_ls = 0;
};

// Receives each chunk's bytes, in file order; they are valid only during the
// call. An error stops the chunking and is returned as it is.
using ChunkSink = std::function<Result<void>(std::span<const std::byte> chunk)>;

// Why a streaming run stopped: the file could not be read, or the sink failed.
using ChunkStreamError = std::variant<platform::IoError, PatchError>;

// Cuts file, from its current position to its end, into chunks and hands each
// to sink. The file is read once through one buffer of sizes().max bytes, so
// memory stays flat whatever the file's size; the data offered to each cut is
// the next min(bytes left, max) bytes, which gives the same cuts as one pass
// over the whole content. An empty file gives no chunk.
std::expected<void, ChunkStreamError> chunk_file(platform::File& file, const FastCdc& cdc,
                                                 const ChunkSink& sink);

}  // namespace tirnel::patcher

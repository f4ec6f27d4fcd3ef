#include "patcher/chunker.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "patcher/chunker_gear.hpp"

namespace tirnel::patcher {

namespace {

constexpr std::array<std::uint64_t, 256> make_gear_ls() {
    std::array<std::uint64_t, 256> out{};
    for (std::size_t b = 0; b < out.size(); ++b) out[b] = k_gear[b] << 1;
    return out;
}

// The first step of each pair shifts the hash by two, so it adds the gear
// value pre-shifted by one and tests against a mask shifted the same way.
constexpr std::array<std::uint64_t, 256> k_gear_ls = make_gear_ls();

struct MaskRow {
    unsigned bits;
    std::uint64_t mask;
};

// The published masks, by number of one-bits; only those that the supported
// averages need at normalisation level 1 (bits of avg - 1 and + 1).
constexpr MaskRow k_masks[] = {
    {7, 0x0000000018035100},  {9, 0x0000019000353000},  {13, 0x0000d90303530000},
    {15, 0x0000d90f03530000}, {19, 0x0000d91707537000}, {20, 0x0000d91747537000},
    {21, 0x0000d91767537000},
};

std::optional<std::uint64_t> mask_for_bits(unsigned bits) {
    for (const MaskRow& row : k_masks) {
        if (row.bits == bits) return row.mask;
    }
    return std::nullopt;
}

}  // namespace

std::optional<FastCdc> FastCdc::make(ChunkerSizes sizes) {
    if (sizes.min < 2 || sizes.min % 2 != 0) return std::nullopt;
    if (sizes.min > sizes.avg || sizes.avg > sizes.max) return std::nullopt;
    if ((sizes.avg & (sizes.avg - 1)) != 0) return std::nullopt;
    const unsigned k = static_cast<unsigned>(std::countr_zero(sizes.avg));
    const auto mask_s = mask_for_bits(k + 1);
    const auto mask_l = mask_for_bits(k - 1);
    if (!mask_s || !mask_l) return std::nullopt;

    FastCdc cdc;
    cdc.m_sizes = sizes;
    cdc.m_mask_s = *mask_s;
    cdc.m_mask_l = *mask_l;
    cdc.m_mask_s_ls = *mask_s << 1;
    cdc.m_mask_l_ls = *mask_l << 1;
    return cdc;
}

Cut FastCdc::cut(std::span<const std::byte> data) const {
    std::size_t n = data.size();
    if (n <= m_sizes.min) return {n, 0};
    std::size_t center = m_sizes.avg;
    if (n > m_sizes.max) {
        n = m_sizes.max;
    } else if (n < center) {
        center = n;
    }

    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    std::uint64_t h = 0;
    std::size_t i = m_sizes.min / 2;
    // Below the average the stricter mask makes a cut unlikely; above it the
    // looser one makes it likely: that pulls lengths towards the average.
    for (; i < center / 2; ++i) {
        const std::size_t a = 2 * i;
        h = (h << 2) + k_gear_ls[p[a]];
        if ((h & m_mask_s_ls) == 0) return {a, h};
        h += k_gear[p[a + 1]];
        if ((h & m_mask_s) == 0) return {a + 1, h};
    }
    for (; i < n / 2; ++i) {
        const std::size_t a = 2 * i;
        h = (h << 2) + k_gear_ls[p[a]];
        if ((h & m_mask_l_ls) == 0) return {a, h};
        h += k_gear[p[a + 1]];
        if ((h & m_mask_l) == 0) return {a + 1, h};
    }
    return {n, h};
}

std::expected<void, ChunkStreamError> chunk_file(platform::File& file, const FastCdc& cdc,
                                                 const ChunkSink& sink) {
    using platform::IoError;
    using platform::IoErrorKind;
    auto read_failure = [](IoError e) {
        return std::unexpected(ChunkStreamError(std::in_place_index<0>, std::move(e)));
    };

    const std::size_t max = cdc.sizes().max;
    std::unique_ptr<std::byte[]> buf;
    try {
        // Not zero-filled: every byte is read before it is used.
        buf = std::make_unique_for_overwrite<std::byte[]>(max);
    } catch (const std::bad_alloc&) {
        return read_failure(IoError::custom(IoErrorKind::OutOfMemory, "out of memory"));
    }

    std::size_t start = 0;  // first byte not yet cut
    std::size_t end = 0;    // end of the bytes read
    bool eof = false;
    for (;;) {
        // Each cut must see min(bytes left, max) bytes, so top the buffer up
        // after every chunk; the uncut tail moves to the front first.
        if (!eof && end - start < max) {
            if (start > 0) {
                std::memmove(buf.get(), buf.get() + start, end - start);
                end -= start;
                start = 0;
            }
            while (!eof && end < max) {
                auto got = file.read({buf.get() + end, max - end});
                if (!got) {
                    // A signal during the read is not a failure of the file.
                    if (got.error().kind() == IoErrorKind::Interrupted) continue;
                    return read_failure(std::move(got).error());
                }
                if (*got == 0) {
                    eof = true;
                } else {
                    end += *got;
                }
            }
        }
        if (start == end) return {};

        const Cut cut = cdc.cut({buf.get() + start, end - start});
        if (auto sunk = sink({buf.get() + start, cut.length}); !sunk) {
            return std::unexpected(
                ChunkStreamError(std::in_place_index<1>, std::move(sunk).error()));
        }
        start += cut.length;
    }
}

}  // namespace tirnel::patcher

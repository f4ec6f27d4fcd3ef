// Throughput of the content-defined cut over random data (no file I/O), with
// the release tool's chunk sizes and with small ones.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "patcher/chunker.hpp"

namespace {

using tirnel::patcher::ChunkerSizes;
using tirnel::patcher::FastCdc;

// The bytes are generated once, on the first call, and shared by both benchmarks, so the two sets
// of chunk sizes cut identical input.
const std::vector<std::byte>& random_data() {
    static const std::vector<std::byte> data = [] {
        std::vector<std::byte> out(256u << 20);
        std::mt19937_64 rng(42);
        // 256 MiB is a multiple of 8, so the last 8-byte copy ends exactly at the end of the
        // vector.
        for (std::size_t i = 0; i < out.size(); i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(out.data() + i, &v, 8);
        }
        return out;
    }();
    return data;
}

void cut_all(benchmark::State& state, ChunkerSizes sizes) {
    const FastCdc cdc = *FastCdc::make(sizes);
    // Fetched before the timed loop, so generating the data never counts as cutting time.
    const auto& data = random_data();
    std::size_t chunks = 0;
    for (auto _ : state) {
        std::span<const std::byte> rest(data);
        while (!rest.empty()) {
            // Each cut starts where the last one ended; the loop relies on a non-zero length for
            // non-empty input.
            const auto cut = cdc.cut(rest);
            benchmark::DoNotOptimize(cut.hash);
            rest = rest.subspan(cut.length);
            ++chunks;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    // Both totals cover all iterations, so their quotient is the mean chunk length.
    state.counters["avg_chunk"] = benchmark::Counter(
        static_cast<double>(state.iterations() * data.size()) / static_cast<double>(chunks));
}

BENCHMARK_CAPTURE(cut_all, pack_256k_1m_4m, tirnel::patcher::k_pack_chunker_sizes)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(cut_all, small_4k_16k_64k, ChunkerSizes{4096, 16384, 65535})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

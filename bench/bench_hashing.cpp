// Hashing and manifest validation.
//
//   bench_hashing file PATH   hash_file over PATH once: bytes, seconds, digest
//   bench_hashing validate    validate_v2_manifest over a valid synthetic
//                             manifest of 200,000 files, several runs: best
//                             and median seconds
// Output is key=value pairs on one line, for bench/run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "patcher/hashing.hpp"
#include "patcher/manifest.hpp"
#include "patcher/validate.hpp"

using namespace tirnel::patcher;

namespace {

constexpr std::size_t k_files = 200'000;
// An odd count makes the median one real middle run, the fourth of seven.
constexpr int k_runs = 7;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Digests as a packer makes them: 64 hex digits that look random (splitmix64
// of a counter), all distinct.
std::string digest(std::uint64_t n) {
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t word = 0; word < 4; ++word) {
        // Each pair of n and word gets its own counter value: n = 1 uses 5 to 8 and n = 2 uses 9
        // to 12. The mixing steps are reversible, so different counters stay different words.
        std::uint64_t z = n * 4 + word + 1;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        for (std::size_t i = 0; i < 16; ++i) out[word * 16 + i] = k_hex[(z >> (4 * i)) & 0xf];
    }
    return out;
}

// Builds the same manifest on every call, with file sizes, total size and file count summed from
// the entries themselves.
Manifest valid_manifest() {
    Manifest m;
    m.version = "1.4.2";
    m.created_at = "1700000000";
    m.executable = "bin/game.exe";
    // One counter serves file and chunk digests alike, so no digest occurs twice and no chunk is
    // shared between files.
    std::uint64_t next = 1;
    for (std::size_t i = 0; i < k_files; ++i) {
        FileEntry f;
        // The first entry is the executable itself, so the manifest holds the file it names. The
        // rest go 1,000 to a folder by index: file 2500 is data/pack2/asset_2500.bin.
        f.path = i == 0 ? m.executable
                        : "data/pack" + std::to_string(i / 1000) + "/asset_" + std::to_string(i) +
                              ".bin";
        f.sha256 = digest(next++);
        // One chunk for most files, two when the index divides by 4 and three when it divides by
        // 8: file 5 has one, file 4 two, file 8 three. Over 200,000 files that is 275,000 chunks.
        const std::size_t chunks = 1 + (i % 4 == 0) + (i % 8 == 0);
        for (std::size_t c = 0; c < chunks; ++c) {
            // Sizes vary with the file and chunk index but stay between 65,536 and 4,065,535
            // bytes. File 1 has a single chunk of 73,455.
            const std::uint64_t size = 65'536 + (i * 7919 + c * 104'729) % 4'000'000;
            f.chunks.push_back({digest(next++), size});
            f.size += size;
        }
        m.total_size += f.size;
        m.files.push_back(std::move(f));
    }
    m.file_count = m.files.size();
    return m;
}

// There is no warm-up read, so the time depends on whether the file is already in the page cache;
// the caller has to arrange that.
int hash_one(const char* path) {
    const auto start = std::chrono::steady_clock::now();
    auto result = hash_file(path);
    const double seconds = seconds_since(start);
    if (!result) {
        std::fprintf(stderr, "hash_file failed: %s\n", result.error().display().c_str());
        return EXIT_FAILURE;
    }
    std::printf("bytes=%llu seconds=%.6f sha256=%s\n",
                static_cast<unsigned long long>(result->length), seconds, result->sha256.c_str());
    return EXIT_SUCCESS;
}

int validate_runs() {
    const Manifest manifest = valid_manifest();
    std::size_t chunks = 0;
    for (const auto& f : manifest.files) chunks += f.chunks.size();
    std::vector<double> seconds;
    for (int r = 0; r < k_runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        auto valid = validate_v2_manifest(manifest);
        // The clock is read before the result is checked, so error handling is not part of the
        // time.
        seconds.push_back(seconds_since(start));
        if (!valid) {
            std::fprintf(stderr, "validation failed: %s\n", valid.error().display().c_str());
            return EXIT_FAILURE;
        }
    }
    // These are times, not rates, so after sorting the first is the best.
    std::sort(seconds.begin(), seconds.end());
    std::printf("files=%zu chunks=%zu runs=%d best_s=%.6f median_s=%.6f\n", manifest.files.size(),
                chunks, k_runs, seconds.front(), seconds[seconds.size() / 2]);
    return EXIT_SUCCESS;
}

}  // namespace

// The exit status is 2 for wrong arguments and EXIT_FAILURE when the work itself fails, so a
// calling script can tell them apart.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "file") return hash_one(argv[2]);
    if (args.size() == 1 && args[0] == "validate") return validate_runs();
    std::fprintf(stderr, "usage: bench_hashing file PATH | bench_hashing validate\n");
    return 2;
}

// Throughput of the manifest writer and reader on a synthetic release of
// 200,000 files (1 to 3 chunks each). Prints MB/s (10^6 bytes per second) for
// writing the pretty text, reading and decoding it, and writing it back; the
// best and the median of several runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "patcher/manifest.hpp"

using namespace tirnel::patcher;

namespace {

// At this size the manifest comes to 275,000 chunks: one for each file, 50,000 more from every
// fourth and 25,000 more from every eighth.
constexpr std::size_t k_files = 200'000;
constexpr int k_runs = 7;

// Deterministic pseudo-random hex digits, so runs compare.
struct Hex {
    // The start value must not be zero, because shifts and xors of zero stay zero and all digits
    // would come out as "0".
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    std::string next() {
        static constexpr char k_digits[] = "0123456789abcdef";
        std::string out(64, '0');
        // One step of the state gives 64 bits, which make 16 digits taken from the low end up, so
        // four steps fill the 64 digits.
        for (std::size_t i = 0; i < 64; i += 16) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            for (std::size_t j = 0; j < 16; ++j) out[i + j] = k_digits[(state >> (j * 4)) & 0xf];
        }
        return out;
    }
};

// Files and chunks draw their hashes from one Hex in a fixed order, so each run of the program
// measures the same manifest.
Manifest synthetic_manifest() {
    Hex hex;
    Manifest m;
    m.version = "1.4.2";
    m.created_at = "1700000000";
    m.executable = "bin/game.exe";
    m.executable_args = {"-windowed", "--lang=en"};
    m.files.reserve(k_files);
    for (std::size_t i = 0; i < k_files; ++i) {
        FileEntry f;
        f.path = "data/pack" + std::to_string(i / 1000) + "/asset_" + std::to_string(i) + ".bin";
        f.sha256 = hex.next();
        // File 1 gets 1 chunk, file 4 gets 2, and file 8 gets 3 because both conditions hold.
        const std::size_t chunks = 1 + (i % 4 == 0) + (i % 8 == 0);
        for (std::size_t c = 0; c < chunks; ++c) {
            // The remainder is taken before the addition, so sizes run from 65,536 to at most
            // 4,065,535 bytes; chunk 1 of file 0 has 65,536 + 104,729 = 170,265.
            const std::uint64_t size = 65'536 + (i * 7919 + c * 104'729) % 4'000'000;
            f.chunks.push_back({hex.next(), size});
            f.size += size;
        }
        m.total_size += f.size;
        m.files.push_back(std::move(f));
    }
    m.file_count = m.files.size();
    return m;
}

// The times come back in ascending order, and report relies on that: the front is the best and,
// with 7 runs, index 3 is the true median.
template <class F>
std::vector<double> time_runs(F&& f) {
    std::vector<double> seconds;
    for (int r = 0; r < k_runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds;
}

void report(const char* what, std::size_t bytes, const std::vector<double>& seconds) {
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-28s %8.1f MB/s best  %8.1f MB/s median  (%.1f MB, best %.3f s)\n", what,
                mb / seconds.front(), mb / seconds[seconds.size() / 2], mb, seconds.front());
}

}  // namespace

int main() {
    const Manifest manifest = synthetic_manifest();

    std::string pretty;
    const auto write_pretty =
        time_runs([&] { pretty = write_manifest(manifest, JsonStyle::Pretty); });

    Manifest decoded;
    bool ok = true;
    const auto read_pretty = time_runs([&] {
        auto r = parse_manifest(pretty);
        if (!r) {
            std::fprintf(stderr, "read failed: %s\n", r.error().display().c_str());
            ok = false;
            // This leaves only the current run; the others still go on, but ok stays false and
            // main stops after them.
            return;
        }
        // Moving keeps a copy of the whole manifest out of the measured time.
        decoded = std::move(*r);
    });
    if (!ok || decoded != manifest) {
        std::fprintf(stderr, "round trip differs\n");
        return EXIT_FAILURE;
    }

    std::string again;
    const auto write_back = time_runs([&] { again = write_manifest(decoded, JsonStyle::Pretty); });
    // Equal text also means that the write-back figure is for the same number of bytes as the
    // first write.
    if (again != pretty) {
        std::fprintf(stderr, "written back text differs\n");
        return EXIT_FAILURE;
    }

    std::string compact;
    const auto write_compact =
        time_runs([&] { compact = write_manifest(manifest, JsonStyle::Compact); });
    // After a failed parse the && skips the remaining ones; their times are meaningless, but the
    // check below returns before they are printed.
    const auto read_compact = time_runs([&] { ok = ok && parse_manifest(compact).has_value(); });
    if (!ok) return EXIT_FAILURE;

    std::printf("manifest: %zu files, %zu chunks\n", manifest.files.size(), [&] {
        std::size_t n = 0;
        for (const auto& f : manifest.files) n += f.chunks.size();
        return n;
    }());
    report("write pretty", pretty.size(), write_pretty);
    report("read+decode pretty", pretty.size(), read_pretty);
    report("write back pretty", again.size(), write_back);
    report("write compact", compact.size(), write_compact);
    report("read+decode compact", compact.size(), read_compact);
    return EXIT_SUCCESS;
}

// Hashing and validation speed.
//
// 1. hash_file over a 2 GiB file against the system's sha256sum on the same
//    file, alternating, several rounds; MB/s (10^6 bytes per second) of each
//    and the ratio. The file is made first, read once to bring it into the
//    page cache, and deleted at the end, so both read from memory.
// 2. validate_v2_manifest over a 200,000-file manifest built in memory; files
//    per second.
//
// Usage: bench_hash [data-file-path]  (default: a file in the temp folder)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "patcher/hashing.hpp"
#include "patcher/validate.hpp"

using namespace tirnel::patcher;
namespace fs = std::filesystem;

namespace {

// Must be a multiple of the 1 MiB block make_data_file writes, since it writes whole blocks only:
// 2 GiB is 2048 of them. Another size would overshoot and fail the length check in bench_hashing.
constexpr std::uint64_t k_file_size = 2ull << 30;
constexpr int k_hash_rounds = 3;
constexpr std::size_t k_files = 200'000;
constexpr int k_validate_runs = 7;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Stats {
    double best = 0, median = 0;
};

// Expects rates, where larger is better, so the best is the last after sorting; passing times
// would report the worst. With 3 rounds the median is index 1, with 7 runs index 3. The list must
// not be empty.
Stats stats_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.back(), values[values.size() / 2]};
}

// The state must never be zero, since shifts and xors of zero give zero forever. Each step is
// reversible, so a non-zero start never reaches it. Every default-made generator repeats the same
// sequence.
struct XorShift {
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Fills the file with fresh random words block by block. On failure a partial file may remain,
// which main removes.
bool make_data_file(const fs::path& path) {
    auto file = tirnel::platform::open_write(path);
    if (!file) return false;
    std::vector<std::uint64_t> block((1 << 20) / 8);
    XorShift rng;
    for (std::uint64_t done = 0; done < k_file_size; done += block.size() * 8) {
        for (auto& word : block) word = rng.next();
        if (!file->write_all(std::as_bytes(std::span(block)))) return false;
    }
    // The result of close counts too, so an error reported only then still fails the run.
    return static_cast<bool>(file->close());
}

// sha256sum's digest of path, or empty on failure. Its output goes to a file
// beside the data, read back afterwards; the time includes starting it.
std::string run_sha256sum(const fs::path& path) {
    // The path goes to the shell inside single quotes, and a quote in it would end them early, so
    // such a path is treated as a failure.
    if (path.string().find('\'') != std::string::npos) return {};
    const fs::path out = path.string() + ".sum";
    const std::string command = "sha256sum '" + path.string() + "' > '" + out.string() + "'";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    // Extraction stops at the first space, so this takes the digest and leaves the file name that
    // sha256sum prints after it. If nothing was written, the digest stays empty and the length
    // check below rejects it.
    std::string digest;
    in >> digest;
    std::error_code ec;
    fs::remove(out, ec);
    if (status != 0 || digest.size() != 64) return {};
    return digest;
}

// Runs hash_file and sha256sum in turn on one file and prints rates and ratios. Any failed step
// ends it with false, before a summary is printed.
bool bench_hashing(const fs::path& path) {
    std::printf("making %llu-byte data file %s\n", static_cast<unsigned long long>(k_file_size),
                path.c_str());
    if (!make_data_file(path)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    (void)hash_file(path);  // warm the page cache

    std::vector<double> ours, theirs;
    std::string our_digest, their_digest;
    for (int round = 0; round < k_hash_rounds; ++round) {
        auto start = Clock::now();
        auto hashed = hash_file(path);
        const double t_ours = seconds_since(start);
        // A hash over fewer bytes would look too fast, so the length must match the whole file.
        if (!hashed || hashed->length != k_file_size) {
            std::fprintf(stderr, "hash_file failed\n");
            return false;
        }
        our_digest = hashed->sha256;

        start = Clock::now();
        their_digest = run_sha256sum(path);
        const double t_theirs = seconds_since(start);
        if (their_digest.empty()) {
            std::fprintf(stderr, "sha256sum failed\n");
            return false;
        }
        // For example, 2,147,483,648 bytes in 2 s is about 1074 MB/s.
        ours.push_back(k_file_size / t_ours / 1e6);
        theirs.push_back(k_file_size / t_theirs / 1e6);
        std::printf("round %d: hash_file %.0f MB/s, sha256sum %.0f MB/s\n", round + 1, ours.back(),
                    theirs.back());
    }
    // Each round overwrites the digests, so this compares those of the last round. If they differ,
    // the two did not do the same work and the speeds cannot be compared.
    if (our_digest != their_digest) {
        std::fprintf(stderr, "digests differ: %s vs %s\n", our_digest.c_str(),
                     their_digest.c_str());
        return false;
    }
    const Stats o = stats_of(ours), t = stats_of(theirs);
    std::printf("hash_file: best %.0f MB/s, median %.0f MB/s\n", o.best, o.median);
    std::printf("sha256sum: best %.0f MB/s, median %.0f MB/s\n", t.best, t.median);
    // Above 1 means hash_file was faster. The two best rates may come from different rounds.
    std::printf("ratio hash_file / sha256sum: best %.2f, median %.2f\n", o.best / t.best,
                o.median / t.median);
    return true;
}

// Builds the string from four 64-bit words of 16 digits each, lowest digit first: a word ending in
// 1a starts its part with "a1".
std::string hex64(XorShift& rng) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < 64; i += 16) {
        const std::uint64_t v = rng.next();
        for (std::size_t j = 0; j < 16; ++j) out[i + j] = k_digits[(v >> (j * 4)) & 0xf];
    }
    return out;
}

// 200,000 files in 2,000 folders two levels deep, 1 to 3 chunks each, about
// one chunk in eight shared with an earlier file.
Manifest synthetic_manifest() {
    XorShift rng;
    Manifest m;
    m.version = "1.0.0";
    m.created_at = "1700000000";
    m.files.reserve(k_files);
    std::vector<ChunkEntry> earlier;
    for (std::size_t i = 0; i < k_files; ++i) {
        FileEntry f;
        // 20 divides 2000, so a given Dir number falls under one Pack only: file 2021 goes to
        // Pack1/Dir21. That makes 2,000 folders of 100 files, and the index in the name keeps
        // every path distinct.
        f.path = "Content/Pack" + std::to_string(i % 20) + "/Dir" + std::to_string(i % 2000) +
                 "/File_" + std::to_string(i) + ".pak";
        f.sha256 = hex64(rng);
        const std::size_t chunks = 1 + rng.next() % 3;
        for (std::size_t c = 0; c < chunks; ++c) {
            ChunkEntry chunk;
            // The empty test comes first because the pick below takes a remainder by the list's
            // size, which must not be zero.
            if (!earlier.empty() && rng.next() % 8 == 0) {
                // Copying the whole entry keeps the size with its digest, so a repeated digest
                // never appears with two sizes.
                chunk = earlier[rng.next() % earlier.size()];
            } else {
                // Sizes run from 1 byte to 4 MiB inclusive, so no chunk is empty.
                chunk = {hex64(rng), 1 + rng.next() % (4u << 20)};
                // The pool stops growing at 10,000 entries, so later files repeat chunks from the
                // early part of the manifest.
                if (earlier.size() < 10'000) earlier.push_back(chunk);
            }
            // A file's size is the sum of its chunks, shared ones included, and total_size sums
            // the files in turn, so the totals agree with the entries.
            f.size += chunk.size;
            f.chunks.push_back(std::move(chunk));
        }
        m.total_size += f.size;
        m.files.push_back(std::move(f));
    }
    m.file_count = m.files.size();
    m.executable = m.files[0].path;
    return m;
}

// Builds the manifest once, outside the timing, and validates the same one in every run. A
// rejected manifest ends the benchmark, since a check that stops early would give a meaningless
// rate.
bool bench_validation() {
    const Manifest m = synthetic_manifest();
    std::size_t chunks = 0;
    for (const auto& f : m.files) chunks += f.chunks.size();
    std::vector<double> rates;
    for (int run = 0; run < k_validate_runs; ++run) {
        const auto start = Clock::now();
        const auto valid = validate_v2_manifest(m);
        const double t = seconds_since(start);
        if (!valid) {
            std::fprintf(stderr, "validation failed: %s\n", valid.error().display().c_str());
            return false;
        }
        rates.push_back(k_files / t);
    }
    const Stats s = stats_of(rates);
    // The milliseconds are worked back from the best rate: 400,000 files/s over 200,000 files is
    // 500 ms.
    std::printf(
        "validate_v2_manifest: %zu files, %zu chunks: best %.0f files/s (%.1f ms), median %.0f "
        "files/s\n",
        k_files, chunks, s.best, k_files / s.best * 1e3, s.median);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A path given here is overwritten with the test data and deleted afterwards, so it must not
    // name a file to keep.
    const fs::path data =
        argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "tirnel-bench-hash.bin";
    // The data file is removed whether or not hashing succeeded, and validation runs either way.
    // The error code keeps a missing file from throwing. The exit status is 0 only when both parts
    // passed.
    const bool hashed = bench_hashing(data);
    std::error_code ec;
    fs::remove(data, ec);
    const bool validated = bench_validation();
    return hashed && validated ? 0 : 1;
}

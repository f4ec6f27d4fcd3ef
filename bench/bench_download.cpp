// Chunk download throughput: 1 GiB as 1 MiB chunks from nginx on loopback
// (HTTP and HTTPS) with download_chunks, against curl --parallel --parallel-max 4
// fetching the same objects to files. Every run writes into a fresh folder on
// the same file system; the data is removed at the end.
//
//   bench_download [--size-mib N] [--rounds R] [--dir FOLDER] [--report REPORT.md]

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "patcher/download.hpp"
#include "patcher/manifest.hpp"
#include "support/nginx.hpp"

namespace fs = std::filesystem;
using namespace tirnel;
using Clock = std::chrono::steady_clock;

namespace {

// Must stay a multiple of 8, because main fills a chunk in 8-byte steps.
constexpr std::size_t k_chunk = 1 << 20;

std::string sha256_hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
}

struct Options {
    std::size_t size_mib = 1024;
    int rounds = 3;
    // main deletes this whole folder at the start and again at the end, so --dir must name one
    // that holds nothing worth keeping.
    fs::path dir = fs::path(TIRNEL_BENCH_SOURCE_DIR) / "bench/data/download";
    std::optional<fs::path> report;
};

// Options are read as flag and value pairs. A last flag with no value is ignored, and an unknown
// flag is skipped together with its value.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--size-mib")
            o.size_mib = std::stoul(argv[i + 1]);
        else if (a == "--rounds")
            o.rounds = std::stoi(argv[i + 1]);
        else if (a == "--dir")
            o.dir = argv[i + 1];
        else if (a == "--report")
            o.report = argv[i + 1];
    }
    return o;
}

// Times one download into an empty folder. The folder is cleared before the clock starts, so no
// chunk of an earlier round is there to reuse, and removed after it stops, so neither deletion is
// measured.
double ours(const patcher::ChunkSet& chunks, const fs::path& out, const std::string& base) {
    fs::remove_all(out);
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> downloaded{0};
    std::uint64_t records = 0;
    patcher::ProgressSink sink = [&](patcher::SyncProgress) { ++records; };
    auto start = Clock::now();
    // Every chunk in this benchmark is k_chunk bytes, so the count times k_chunk is the byte total
    // given to the progress record.
    auto result =
        patcher::download_chunks(chunks, out, base, cancel, downloaded,
                                 patcher::ChunkProgress{sink, 1, chunks.size() * k_chunk});
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result) {
        fmt::print(stderr, "download_chunks failed: {}\n", result.error().debug());
        std::exit(1);
    }
    fs::remove_all(out);
    return seconds;
}

// Times one curl process fetching the same set. The config file is written before the clock
// starts, but starting the process is part of the measured time.
double curl(const patcher::ChunkSet& chunks, const fs::path& out, const std::string& base,
            const fs::path& work) {
    fs::remove_all(out);
    fs::create_directories(out);
    fs::path config = work / "curl.cfg";
    {
        // The inner block closes the stream, which flushes the config to disk before curl reads
        // it.
        std::ofstream cfg(config);
        for (auto& [h, size] : chunks) {
            // curl pairs each url line with the output line after it. The objects land flat in the
            // folder under their hash, while the URL has the nested object path.
            cfg << "url = \"" << base << "/" << patcher::chunk_object_path(h) << "\"\n"
                << "output = \"" << (out / h).string() << "\"\n";
        }
    }
    // --fail turns an HTTP error into a non-zero exit status; without it curl would save the error
    // page as if it were the chunk. -S keeps error messages visible despite -s.
    std::vector<std::string> argv = {"curl", "--parallel",   "--parallel-max",      "4",
                                     "-s",   "-S",           "--no-progress-meter", "--fail",
                                     "-K",   config.string()};
    // The HTTPS server uses the test certificate, which curl has to be told to trust.
    if (base.starts_with("https")) {
        argv.push_back("--cacert");
        argv.push_back(test::NginxServer::certificate().string());
    }
    auto start = Clock::now();
    int rc = test::run_program(argv, false);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (rc != 0) {
        fmt::print(stderr, "curl failed with status {}\n", rc);
        std::exit(1);
    }
    // Compares sizes only, not digests, and does so after the clock has stopped.
    for (auto& [h, size] : chunks) {
        if (fs::file_size(out / h) != size) {
            fmt::print(stderr, "curl wrote a short file\n");
            std::exit(1);
        }
    }
    fs::remove_all(out);
    return seconds;
}

// Takes a copy, so the caller's round order is kept. For an even count this is the upper of the
// two middle values: of 4 rounds, the third smallest. The list must not be empty, so at least one
// round is needed.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Puts the section into the report, replacing an earlier Download section or else appending at the
// end. A report that cannot be opened for reading starts as a bare title.
void write_report(const fs::path& path, const std::string& section) {
    std::string text;
    if (std::ifstream in(path); in) {
        std::ostringstream s;
        s << in.rdbuf();
        text = s.str();
    } else {
        text = "# Benchmarks\n";
    }
    auto begin = text.find("\n## Download\n");
    if (begin == std::string::npos) {
        if (!text.ends_with("\n")) text += "\n";
        text += "\n" + section;
    } else {
        // The match at begin is the newline before the heading. Searching from begin + 1 keeps the
        // section from finding its own heading as the next one; with no later heading, the
        // replacement runs to the end of the text.
        auto end = text.find("\n## ", begin + 1);
        text.replace(begin + 1, end == std::string::npos ? std::string::npos : end - begin,
                     section);
    }
    std::ofstream(path, std::ios::trunc) << text;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    fs::remove_all(o.dir);
    fs::path site = o.dir / "site";
    fs::create_directories(site / "v2");

    fmt::print(stderr, "generating {} MiB of chunks...\n", o.size_mib);
    patcher::ChunkSet chunks;
    // The fixed seed gives the same chunks, and so the same object names, on every run.
    std::mt19937_64 gen(7);
    std::string data(k_chunk, '\0');
    for (std::size_t i = 0; i < o.size_mib; ++i) {
        for (std::size_t j = 0; j < k_chunk; j += 8) {
            std::uint64_t v = gen();
            std::memcpy(data.data() + j, &v, 8);
        }
        std::string h = sha256_hex(data);
        // The object is stored at the path chunk_object_path gives, the same function that builds
        // curl's URLs, so the server's layout and the requests agree.
        fs::path object = site / "v2" / patcher::chunk_object_path(h);
        fs::create_directories(object.parent_path());
        std::ofstream(object, std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
        chunks[h] = k_chunk;
    }

    std::string rows;
    {
        // The server lives only in this block, so it is destroyed before the folder it serves is
        // removed.
        test::NginxServer nginx(site);
        for (auto [name, base] : {std::pair{"HTTP", nginx.http_url("/v2")},
                                  std::pair{"HTTPS", nginx.https_url("/v2")}}) {
            std::vector<double> mine, theirs;
            // The two clients alternate within a round, so slow drift in the machine's speed falls
            // on both rather than on one.
            for (int r = 0; r < o.rounds; ++r) {
                mine.push_back(ours(chunks, o.dir / "out-ours", base));
                theirs.push_back(curl(chunks, o.dir / "out-curl", base, o.dir));
                fmt::print(stderr, "{} round {}: download_chunks {:.3f} s, curl {:.3f} s\n", name,
                           r + 1, mine.back(), theirs.back());
            }
            double mib = static_cast<double>(o.size_mib);
            // Dividing by the median time gives the median rate: 1024 MiB in 0.5 s is 2048 MiB/s.
            // A ratio above 1 means download_chunks was faster.
            double a = mib / median(mine), b = mib / median(theirs);
            rows += fmt::format("| {} | {:.0f} | {:.0f} | {:.2f} |\n", name, a, b, a / b);
        }
    }
    fs::remove_all(o.dir);

    std::string section = fmt::format(
        "## Download\n\n"
        "`bench_download`: {} MiB as {} chunks of 1 MiB from nginx on loopback into a chunk "
        "folder, "
        "`download_chunks` (4 in flight, streamed to files with SHA-256) against "
        "`curl --parallel --parallel-max 4` writing the same objects to files. "
        "Median of {} rounds, MiB/s.\n\n"
        "| protocol | download_chunks | curl | ratio |\n"
        "|---|---|---|---|\n{}",
        o.size_mib, chunks.size(), o.rounds, rows);
    fmt::print("{}", section);
    if (o.report) write_report(*o.report, section);
    return 0;
}

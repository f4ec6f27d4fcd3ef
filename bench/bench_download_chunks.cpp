// One call of download_chunks, as the sync makes it.
//
//   bench_download_chunks PATCH_URL LIST DEST [CA_PEM]
//
// LIST has "hash size" per line; the chunks are fetched from
// PATCH_URL/files/aa/bb/<hash> into the folder DEST (made when missing). CA_PEM
// is an extra certificate to trust, for a loopback server over HTTPS. Prints
// chunks, bytes and seconds as key=value pairs on one line.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "patcher/download.hpp"
#include "patcher/http.hpp"

using namespace tirnel::patcher;

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: bench_download_chunks PATCH_URL LIST DEST [CA_PEM]\n");
        return 2;
    }
    ChunkSet chunks;
    std::uint64_t total = 0;
    {
        std::ifstream list(argv[2]);
        std::string hash;
        std::uint64_t size = 0;
        while (list >> hash >> size) {
            chunks.emplace(hash, size);
            total += size;
        }
    }
    if (chunks.empty()) {
        std::fprintf(stderr, "bench_download_chunks: no chunks in %s\n", argv[2]);
        return 2;
    }
    if (argc == 5) set_extra_ca_bundle(argv[4]);
    std::error_code ec;
    std::filesystem::create_directories(argv[3], ec);

    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> downloaded{0};
    const ProgressSink sink;
    const ChunkProgress progress{sink, 1, total};
    const auto start = std::chrono::steady_clock::now();
    auto result = download_chunks(chunks, argv[3], argv[1], cancel, downloaded, progress);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
        std::fprintf(stderr, "download failed: %s\n", result.error().display().c_str());
        return EXIT_FAILURE;
    }
    std::printf("chunks=%zu bytes=%llu seconds=%.6f\n", chunks.size(),
                static_cast<unsigned long long>(downloaded.load()), seconds);
    return EXIT_SUCCESS;
}

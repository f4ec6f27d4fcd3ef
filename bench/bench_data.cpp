// The benchmark's data and the small facts bench/run needs about it. Every
// byte comes from fixed seeds, so every run sees the same data.
//
//   bench_data build DIR base|changed   the 1 GiB, 50-file game build; "changed"
//                                       is the same build with 1 % of its
//                                       bytes overwritten
//   bench_data small DIR                10,000 small files in 100 folders
//   bench_data many DIR                 20,000 files of 100 B to 8 KiB in 200
//                                       folders, and the executable
//   bench_data blob FILE BYTES          one file of random bytes
//   bench_data objects ROOT COUNT SIZE LIST
//                                       COUNT random chunk objects of SIZE
//                                       bytes under ROOT/files/aa/bb/<hash>;
//                                       LIST gets "hash size" per line
//   bench_data new-chunks OLD NEW       of NEW's distinct chunks, those OLD
//                                       lacks: count and bytes (key=value)
//   bench_data free-port                a loopback TCP port free right now

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "patcher/hashing.hpp"
#include "patcher/manifest.hpp"

namespace fs = std::filesystem;
using tirnel::patcher::sha256_hex;

namespace {

constexpr std::uint64_t k_kib = 1024;
constexpr std::uint64_t k_mib = 1024 * k_kib;
constexpr std::uint64_t k_build_bytes = 1024 * k_mib;
constexpr std::size_t k_build_files = 50;
constexpr std::size_t k_shared_blocks = 24;
constexpr std::size_t k_patches = 20;
// The game's executable, which every release must hold at its root.
constexpr const char* k_executable = "Kestrun.exe";

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "bench_data: %s\n", message.c_str());
    std::exit(EXIT_FAILURE);
}

// splitmix64: fast, and plenty random for data nobody attacks.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
    void fill(std::byte* out, std::size_t n) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t v = next();
            std::memcpy(out + i, &v, 8);
        }
        if (i < n) {
            const std::uint64_t v = next();
            std::memcpy(out + i, &v, n - i);
        }
    }
};

class Output {
  public:
    explicit Output(const fs::path& path) {
        if (path.has_parent_path()) fs::create_directories(path.parent_path());
        m_file = std::fopen(path.c_str(), "wb");
        if (m_file == nullptr) die("cannot create " + path.string());
    }
    ~Output() {
        if (std::fclose(m_file) != 0) die("write failed");
    }
    void write(const std::byte* data, std::size_t n) {
        if (std::fwrite(data, 1, n, m_file) != n) die("write failed");
    }

  private:
    std::FILE* m_file;
};

struct BuildFile {
    std::string path;
    std::uint64_t size;
};

// About 50 files of very different sizes, summing to exactly 1 GiB: a few
// small executables and configuration files, the rest packages, movies and
// sound banks.
std::vector<BuildFile> build_layout() {
    static const char* const k_folders[] = {"bin",           "content/paks",   "content/movies",
                                            "content/audio", "engine/shaders", "config"};
    Rng rng{1};
    std::vector<double> weights;
    for (std::size_t i = 0; i < k_build_files; ++i) {
        const double u = static_cast<double>(rng.below(1'000'000)) / 1e6;
        weights.push_back(i < 6 ? 0.0005 + u * 0.002 : 0.05 + u * u);
    }
    double sum = 0;
    for (double w : weights) sum += w;
    std::vector<BuildFile> files;
    std::uint64_t used = 0;
    for (std::size_t i = 0; i < k_build_files; ++i) {
        std::uint64_t size = static_cast<std::uint64_t>(weights[i] / sum * k_build_bytes);
        if (i + 1 == k_build_files) size = k_build_bytes - used;
        used += size;
        const char* folder = i == 0 ? "" : k_folders[i % std::size(k_folders)];
        std::string name = i == 0 ? std::string(k_executable) : "file" + std::to_string(i) + ".bin";
        files.push_back({*folder ? std::string(folder) + "/" + name : name, size});
    }
    return files;
}

// Blocks that recur across files, as shared textures and sounds do.
std::vector<std::vector<std::byte>> shared_blocks() {
    Rng rng{2};
    std::vector<std::vector<std::byte>> blocks;
    for (std::size_t i = 0; i < k_shared_blocks; ++i) {
        std::vector<std::byte> block(rng.between(256 * k_kib, 4 * k_mib));
        rng.fill(block.data(), block.size());
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// One file as a run of regions: mostly fresh random bytes, some copies of a
// shared block, some a 16 KiB tile repeated (padding, flat textures).
void write_build_file(const fs::path& path, std::uint64_t size, std::uint64_t seed,
                      const std::vector<std::vector<std::byte>>& blocks) {
    Output out(path);
    Rng rng{seed};
    std::vector<std::byte> buffer(4 * k_mib);
    std::uint64_t left = size;
    while (left > 0) {
        const std::uint64_t kind = rng.below(100);
        std::uint64_t region = std::min(left, rng.between(64 * k_kib, 6 * k_mib));
        if (kind < 70) {
            for (std::uint64_t done = 0; done < region;) {
                const std::size_t n = std::min<std::uint64_t>(buffer.size(), region - done);
                rng.fill(buffer.data(), n);
                out.write(buffer.data(), n);
                done += n;
            }
        } else if (kind < 90) {
            const auto& block = blocks[rng.below(blocks.size())];
            region = std::min<std::uint64_t>(left, block.size());
            out.write(block.data(), region);
        } else {
            std::vector<std::byte> tile(16 * k_kib);
            rng.fill(tile.data(), tile.size());
            for (std::uint64_t done = 0; done < region;) {
                const std::size_t n = std::min<std::uint64_t>(tile.size(), region - done);
                out.write(tile.data(), n);
                done += n;
            }
        }
        left -= region;
    }
}

// 1 % of the build's bytes, overwritten with new random bytes in one place
// of each of k_patches of the larger files.
void apply_changes(const fs::path& dir, const std::vector<BuildFile>& files) {
    Rng rng{3};
    const std::uint64_t patch = k_build_bytes / 100 / k_patches;
    std::vector<std::byte> bytes(patch);
    std::set<std::size_t> changed;
    for (std::size_t p = 0; p < k_patches;) {
        const std::size_t index = rng.below(files.size());
        const BuildFile& file = files[index];
        if (file.size < 4 * patch || !changed.insert(index).second) continue;
        const std::uint64_t offset = rng.below(file.size - patch);
        rng.fill(bytes.data(), bytes.size());
        std::fstream f(dir / file.path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(patch));
        if (!f) die("cannot change " + file.path);
        ++p;
    }
}

void make_build(const fs::path& dir, const std::string& variant) {
    if (variant != "base" && variant != "changed") die("variant is base or changed");
    const auto files = build_layout();
    const auto blocks = shared_blocks();
    for (std::size_t i = 0; i < files.size(); ++i) {
        write_build_file(dir / files[i].path, files[i].size, 100 + i, blocks);
    }
    if (variant == "changed") apply_changes(dir, files);
}

// Sizes spread evenly over the powers of two from 128 B to 32 KiB, each
// bucket up to twice its floor: about 110 MB in all.
void make_small(const fs::path& dir) {
    Rng rng{4};
    std::vector<std::byte> buffer(64 * k_kib);
    for (std::size_t i = 0; i < 10'000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "dir%03zu/file%05zu.dat", i / 100, i);
        if (i == 0) std::snprintf(name, sizeof name, "%s", k_executable);
        const std::uint64_t floor = std::uint64_t{1} << rng.between(7, 15);
        const std::uint64_t size = floor + rng.below(floor);
        rng.fill(buffer.data(), size);
        Output(dir / name).write(buffer.data(), size);
    }
}

// Sizes even over 100 B to 8 KiB: about 82 MB in 20,001 files, a build of
// many small files (scripts, configuration, small assets).
void make_many(const fs::path& dir) {
    Rng rng{7};
    std::vector<std::byte> buffer(8 * k_kib);
    for (std::size_t i = 0; i <= 20'000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "d%03zu/f%05zu.dat", i / 100, i);
        if (i == 20'000) std::snprintf(name, sizeof name, "%s", k_executable);
        const std::uint64_t size = 100 + rng.below(8 * k_kib - 100 + 1);
        rng.fill(buffer.data(), size);
        Output(dir / name).write(buffer.data(), size);
    }
}

void make_blob(const fs::path& path, std::uint64_t size) {
    Output out(path);
    Rng rng{5};
    std::vector<std::byte> buffer(4 * k_mib);
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t n = std::min<std::uint64_t>(buffer.size(), size - done);
        rng.fill(buffer.data(), n);
        out.write(buffer.data(), n);
        done += n;
    }
}

void make_objects(const fs::path& root, std::size_t count, std::size_t size, const fs::path& list) {
    Rng rng{6};
    std::vector<std::byte> buffer(size);
    std::ofstream out(list);
    for (std::size_t i = 0; i < count; ++i) {
        rng.fill(buffer.data(), size);
        const std::string hash = sha256_hex(std::span<const std::byte>(buffer));
        Output(root / "files" / hash.substr(0, 2) / hash.substr(2, 2) / hash)
            .write(buffer.data(), size);
        out << hash << ' ' << size << '\n';
    }
    if (!out.flush()) die("cannot write " + list.string());
}

tirnel::patcher::Manifest read_manifest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto manifest = tirnel::patcher::parse_manifest(text.str());
    if (!manifest) die(path.string() + ": " + manifest.error().display());
    return std::move(*manifest);
}

void new_chunks(const fs::path& old_path, const fs::path& new_path) {
    std::set<std::string> old_chunks;
    for (const auto& file : read_manifest(old_path).files) {
        for (const auto& chunk : file.chunks) old_chunks.insert(chunk.sha256);
    }
    std::set<std::string> seen;
    std::uint64_t count = 0, bytes = 0, distinct = 0, distinct_bytes = 0;
    for (const auto& file : read_manifest(new_path).files) {
        for (const auto& chunk : file.chunks) {
            if (!seen.insert(chunk.sha256).second) continue;
            ++distinct;
            distinct_bytes += chunk.size;
            if (old_chunks.contains(chunk.sha256)) continue;
            ++count;
            bytes += chunk.size;
        }
    }
    std::printf("new_chunks=%llu new_bytes=%llu distinct_chunks=%llu distinct_bytes=%llu\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(distinct),
                static_cast<unsigned long long>(distinct_bytes));
}

void free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        die("no free port");
    }
    close(fd);
    std::printf("%u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "build") {
            make_build(args[1], args[2]);
        } else if (args.size() == 2 && args[0] == "small") {
            make_small(args[1]);
        } else if (args.size() == 2 && args[0] == "many") {
            make_many(args[1]);
        } else if (args.size() == 3 && args[0] == "blob") {
            make_blob(args[1], std::stoull(args[2]));
        } else if (args.size() == 5 && args[0] == "objects") {
            make_objects(args[1], std::stoull(args[2]), std::stoull(args[3]), args[4]);
        } else if (args.size() == 3 && args[0] == "new-chunks") {
            new_chunks(args[1], args[2]);
        } else if (args.size() == 1 && args[0] == "free-port") {
            free_port();
        } else {
            die("usage: see the comment at the top of bench/bench_data.cpp");
        }
    } catch (const std::exception& e) {
        die(e.what());
    }
    return EXIT_SUCCESS;
}

/*
 * Describes and compares folder trees for the checks after a run. install_differences() compares
 * game files by path and content and leaves out the state folder, which state_is_clean() judges
 * separately; snapshot() records everything below a root as text, so two snapshots can be compared
 * as maps.
 */
#include "tree.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "patcher/hashing.hpp"

namespace tirnel::test {

namespace fs = std::filesystem;

namespace {

std::string describe(const fs::path& path) {
    // symlink_status looks at the link itself, so a link is reported as one even if its target is
    // a good file or is gone.
    const auto st = fs::symlink_status(path);
    switch (st.type()) {
        case fs::file_type::not_found:
            return "missing";
        case fs::file_type::symlink:
            return "link -> " + fs::read_symlink(path).string();
        case fs::file_type::directory:
            return "dir";
        case fs::file_type::regular: {
            const std::string bytes = read_whole(path);
            return "file " + std::to_string(bytes.size()) + " " + patcher::sha256_hex(bytes);
        }
        default:
            return "other";
    }
}

// Regular files below root, by relative path, skipping the state folder.
std::map<std::string, fs::path> game_files(const fs::path& root,
                                           std::vector<std::string>* odd = nullptr) {
    std::map<std::string, fs::path> out;
    // A missing root counts as empty, so install_differences reports each wanted file as missing
    // instead of throwing.
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).generic_string();
        if (rel == ".tirnel-update") {
            // Without this the iterator would go on into the folder and list its files as game
            // files. Only the one directly below root is skipped, since rel is the whole relative
            // path.
            it.disable_recursion_pending();
            continue;
        }
        const auto st = it->symlink_status();
        // Directories are not recorded, so an empty one makes no difference. Links and special
        // files go to odd when the caller passes it.
        if (fs::is_regular_file(st))
            out[rel] = it->path();
        else if (!fs::is_directory(st) && odd)
            odd->push_back(rel + ": not a plain file");
    }
    return out;
}

}  // namespace

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::string out;
    std::string block(1 << 20, '\0');
    // The last block is usually short: read() then fails, but gcount() still tells what arrived.
    // For 1.5 MiB the passes yield 1'048'576 and 524'288 bytes, and a third yields 0 and ends the
    // loop.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        out.append(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    return out;
}

TreeSnapshot snapshot(const fs::path& root) {
    TreeSnapshot out;
    // The root is entered as "." so that its absence, or a link in its place, shows in the
    // snapshot too.
    out["."] = describe(root);
    if (fs::symlink_status(root).type() != fs::file_type::directory) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        out[fs::relative(it->path(), root).generic_string()] = describe(it->path());
    }
    return out;
}

void copy_tree(const fs::path& from, const fs::path& to) {
    // Links are copied as links, not as their targets. No overwrite option is given, so a file
    // that already exists at the destination makes the copy throw.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

std::vector<std::string> install_differences(const fs::path& install, const fs::path& build) {
    std::vector<std::string> problems;
    // Odd entries go straight into problems and not into installed, so a link in place of a wanted
    // file yields two lines: not a plain file, and missing.
    const auto installed = game_files(install, &problems);
    const auto wanted = game_files(build);
    for (const auto& [rel, path] : wanted) {
        auto it = installed.find(rel);
        if (it == installed.end())
            problems.push_back(rel + ": missing");
        else if (read_whole(it->second) != read_whole(path))
            problems.push_back(rel + ": wrong content");
    }
    for (const auto& [rel, path] : installed) {
        if (!wanted.contains(rel)) problems.push_back(rel + ": not in the build");
    }
    return problems;
}

bool state_is_clean(const fs::path& install, std::string* why) {
    const fs::path state = install / ".tirnel-update";
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing state folder gives an empty list instead of an exception, and
    // the comparison below then fails.
    for (const auto& e : fs::directory_iterator(state, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Must stay in alphabetical order, because it is compared whole with the sorted names. An
    // absent entry fails the check just as an extra one does.
    const std::vector<std::string> expected{"chunks", "install.lock", "local-manifest.json",
                                            "verified-files.json"};
    const bool chunks_empty =
        fs::is_directory(state / "chunks") && fs::is_empty(state / "chunks", ec);
    if (names == expected && chunks_empty) return true;
    if (why != nullptr) {
        *why = "state folder holds:";
        // Names only what does not belong, including leftovers below chunks, such as "chunks/x".
        // If the fault is an absent entry, the list stays empty.
        for (const auto& [rel, what] : snapshot(state)) {
            if (rel != "." && rel != "install.lock" && rel != "local-manifest.json" &&
                rel != "verified-files.json" && rel != "chunks") {
                *why += " " + rel + (what == "dir" ? "/" : "");
            }
        }
    }
    return false;
}

}  // namespace tirnel::test

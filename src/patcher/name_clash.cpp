#include "patcher/name_clash.hpp"

#include <string>
#include <unordered_map>

#include "platform/ntfs_names.hpp"

namespace tirnel::patcher {

namespace {

struct Seen {
    std::string_view spelling;  // the first path met with this key
    bool file;                  // else a folder above a file
};

PatchError duplicate(std::string_view earlier, std::string_view later) {
    return other_error("duplicate path or invalid file hash: " + std::string(earlier) + " and " +
                       std::string(later));
}

PatchError collision(std::string_view file, std::string_view folder) {
    return other_error("file/directory collision: " + std::string(file) + " and " +
                       std::string(folder) + "/");
}

}  // namespace

Result<void> check_name_clashes(std::span<const std::string_view> paths) {
    std::unordered_map<std::string, Seen> seen;
    for (const std::string_view path : paths) {
        const std::string key = platform::ntfs_name_key(path);
        // The folders above the file, top down. Only "/" maps to "/", so the
        // key has its separators where the path has them.
        for (std::size_t key_at = key.find('/'), path_at = path.find('/');
             key_at != std::string::npos;
             key_at = key.find('/', key_at + 1), path_at = path.find('/', path_at + 1)) {
            const std::string_view folder = path.substr(0, path_at);
            const auto [it, added] = seen.try_emplace(key.substr(0, key_at), Seen{folder, false});
            if (!added && it->second.file)
                return std::unexpected(collision(it->second.spelling, folder));
        }
        const auto [it, added] = seen.try_emplace(key, Seen{path, true});
        if (!added) {
            return std::unexpected(it->second.file ? duplicate(it->second.spelling, path)
                                                   : collision(path, it->second.spelling));
        }
    }
    return {};
}

}  // namespace tirnel::patcher

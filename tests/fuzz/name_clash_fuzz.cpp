// The check for paths that Windows takes for one, on any list of texts (one
// a line), against the rule restated pair by pair: it fails exactly when two
// paths' keys are equal or one key is a folder above another, and then names
// two paths of the list. The key of UTF-8 text is UTF-8 with as many
// characters, "/" exactly where the text has them.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "patcher/json_reader.hpp"
#include "patcher/name_clash.hpp"
#include "platform/ntfs_names.hpp"

namespace {

using namespace tirnel;

// Each character's first byte, and the bytes of "/" among them.
std::string shape(std::string_view utf8) {
    std::string out;
    for (const char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) out.push_back(c == '/' ? '/' : '.');
    }
    return out;
}

bool folder_of(const std::string& folder, const std::string& path) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    std::vector<std::string_view> paths;
    for (std::size_t start = 0; start <= text.size() && paths.size() < 64;) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        paths.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> keys;
    for (const auto path : paths) {
        keys.push_back(platform::ntfs_name_key(path));
        FUZZ_CHECK(patcher::is_valid_utf8(keys.back()), "the key of {} is no UTF-8", path);
        if (patcher::is_valid_utf8(path)) {
            FUZZ_CHECK(shape(keys.back()) == shape(path), "the key of {} is {}", path, keys.back());
        }
    }
    bool clash = false;
    for (std::size_t i = 0; i < keys.size() && !clash; ++i) {
        for (std::size_t j = i + 1; j < keys.size() && !clash; ++j) {
            clash =
                keys[i] == keys[j] || folder_of(keys[i], keys[j]) || folder_of(keys[j], keys[i]);
        }
    }
    const auto checked = patcher::check_name_clashes(paths);
    FUZZ_CHECK(checked.has_value() == !clash, "the check says {}, the pairs say {}",
               checked ? "no clash" : checked.error().display(), clash ? "clash" : "none");
    if (!checked) {
        const std::string message = checked.error().display();
        bool named = false;
        for (const auto path : paths) {
            named = named || message.find(std::string(" ") + std::string(path) + " and ") !=
                                 std::string::npos;
        }
        FUZZ_CHECK(named, "{} names no path of the list", message);
    }
    return 0;
}

// Whole-file reads and the one durable write, over the platform's own calls.

#include "platform/nul_text.hpp"
#include "platform/platform.hpp"

namespace tirnel::platform {

IoResult<std::string> read_file(const fs::path& path) {
    auto file = open_read(path);
    if (!file) return std::unexpected(file.error());
    std::string out;
    auto info = file->info();
    // The size is only a hint for the allocation: a failed lookup is ignored, and the loop still
    // reads until a zero count.
    if (info && info->type == EntryType::File) out.reserve(info->size);
    char buf[1 << 16];
    for (;;) {
        auto n = file->read(std::as_writable_bytes(std::span(buf)));
        if (!n) {
            // An interrupted read is retried; any other error drops what was gathered.
            if (n.error().kind() == IoErrorKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0) return out;
        out.append(buf, *n);
    }
}

IoResult<void> write_file_durably(const fs::path& target, const fs::path& tmp,
                                  std::span<const std::byte> bytes) {
    // Before the temporary file is made: a target that cannot be named leaves nothing.
    if (auto refused = refuse_nul_paths(target, tmp); !refused)
        return std::unexpected(refused.error());
    auto file = open_write(tmp);
    if (!file) return std::unexpected(file.error());
    if (auto w = file->write_all(bytes); !w) return w;
    if (auto f = file->flush_to_disk(); !f) return f;
    if (auto c = file->close(); !c) return c;
    return rename_replace(tmp, target);
}

IoResult<void> write_file_durably(File& tmp_file, const fs::path& tmp, const fs::path& target,
                                  std::span<const std::byte> bytes, Replace replace) {
    if (auto refused = refuse_nul_paths(target, tmp); !refused)
        return std::unexpected(refused.error());
    if (auto w = tmp_file.write_all(bytes); !w) return w;
    if (auto f = tmp_file.flush_to_disk(); !f) return f;
    auto renamed =
        replace == Replace::yes ? rename_replace(tmp, target) : rename_no_replace(tmp, target);
    if (!renamed) return renamed;
    // The bytes were flushed before the rename: a failing close loses none,
    // and the target has its name already.
    (void)tmp_file.close();
    return {};
}

}  // namespace tirnel::platform

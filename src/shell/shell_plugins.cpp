// The plugin commands that the page calls: events, resources, self-update,
// process restart, opener and folder picker.

#include <chrono>

#include "app_config_gen.hpp"
#include "patcher/json_reader.hpp"
#include "platform/nul_text.hpp"
#include "platform/platform.hpp"
#include "shell/acl.hpp"
#include "shell/shell.hpp"
#include "shell/shell_reply.hpp"

namespace tirnel::shell {

using patcher::JsonReader;
using patcher::JsonResult;
using patcher::RecordField;

namespace {

// Reads a plugin's named arguments; unknown keys are skipped.
std::expected<void, std::string> read_args(std::string_view args, std::string_view command,
                                           std::span<const RecordField> fields) {
    // The fields write straight into the caller's variables while reading, so after an error some
    // may already be set. The handlers return on an error without using them.
    JsonReader reader(args);
    auto read = patcher::read_record(reader, "struct Args", fields);
    // Asked only after a good record, so the first error is the one reported.
    if (read) read = reader.finish();
    if (!read) {
        return std::unexpected("invalid args for command " + std::string(command) + ": " +
                               read.error().display());
    }
    return {};
}

RecordField string_field(std::string_view name, std::string& out, bool optional = false) {
    return {name, optional, [&out](JsonReader& r) -> JsonResult<void> {
                out = TRY(r.read_string());
                return {};
            }};
}
RecordField opt_string_field(std::string_view name, std::optional<std::string>& out) {
    return {name, true, [&out](JsonReader& r) -> JsonResult<void> {
                if (!TRY(r.consume_null())) out = TRY(r.read_string());
                return {};
            }};
}
// Text that the system gets as a name reaches it only up to a NUL: text
// holding one is refused here, before anything acts on the shorter name.
JsonResult<std::string> read_system_text(JsonReader& r, std::string_view reason) {
    std::string text = TRY(r.read_string());
    if (platform::text_holds_nul(text)) return std::unexpected(r.error_here(std::string(reason)));
    return text;
}
RecordField url_field(std::string_view name, std::string& out) {
    return {name, false, [&out](JsonReader& r) -> JsonResult<void> {
                out = TRY(read_system_text(r, "a URL cannot hold a NUL character"));
                return {};
            }};
}
RecordField opt_path_field(std::string_view name, std::optional<std::string>& out) {
    return {name, true, [&out](JsonReader& r) -> JsonResult<void> {
                if (!TRY(r.consume_null())) out = TRY(read_system_text(r, platform::k_nul_in_path));
                return {};
            }};
}
RecordField u64_field(std::string_view name, std::uint64_t& out, bool optional = false) {
    return {name, optional, [&out](JsonReader& r) -> JsonResult<void> {
                out = TRY(r.read_u64());
                return {};
            }};
}
RecordField bool_field(std::string_view name, bool& out) {
    return {name, true, [&out](JsonReader& r) -> JsonResult<void> {
                if (!TRY(r.consume_null())) out = TRY(r.read_bool());
                return {};
            }};
}

// raw_json goes in unquoted: it is the release descriptor's own text, which parse_descriptor has
// already read as JSON. An empty pub_date becomes null, while empty notes stay an empty string.
std::string update_json(std::uint64_t rid, const UpdateDescriptor& d) {
    return "{\"rid\":" + std::to_string(rid) + ",\"version\":" + json_string(d.version) +
           ",\"currentVersion\":" + json_string(generated::k_version) +
           ",\"date\":" + (d.pub_date.empty() ? "null" : json_string(d.pub_date)) +
           ",\"body\":" + json_string(d.notes) + ",\"rawJson\":" + d.raw_json + "}";
}

// Progress pieces are gathered for a short while, so that a fast download
// does not run thousands of scripts in the page.
class ProgressBatcher {
  public:
    explicit ProgressBatcher(std::function<void(std::uint64_t)> send) : m_send(std::move(send)) {}
    // Sends only when 50 ms have passed since the last flush. After a send at 0 ms, pieces of 1000
    // bytes at 10 and 60 ms go out as one 2000 at 60 ms. There is no timer, so what is left after
    // the last piece waits for an explicit flush.
    void add(std::uint64_t bytes) {
        m_pending += bytes;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_last >= std::chrono::milliseconds(50)) flush(now);
    }
    // With nothing pending no message goes out, so the page gets no chunk of length 0, but the 50
    // ms start again all the same.
    void flush(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
        if (m_pending > 0) m_send(m_pending);
        m_pending = 0;
        m_last = now;
    }

  private:
    std::function<void(std::uint64_t)> m_send;
    std::uint64_t m_pending = 0;
    // Starts at the clock's epoch, normally long past, so the first piece is sent at once and the
    // page sees progress early.
    std::chrono::steady_clock::time_point m_last{};
};

// For a check and a download alike, when the page names no timeout.
constexpr std::chrono::milliseconds k_default_timeout{30'000};

}  // namespace

void Shell::event_listen(std::string_view args, std::shared_ptr<Reply> reply) {
    std::string event;
    std::uint64_t handler = 0;
    const RecordField fields[] = {string_field("event", event), u64_field("handler", handler)};
    if (auto read = read_args(args, "plugin:event|listen", fields); !read)
        return reply->fail_text(read.error());
    std::uint64_t id;
    {
        std::lock_guard lock(m_mutex);
        id = m_next_id++;
        m_listeners[event].push_back({id, on_current_page(handler)});
    }
    reply->ok(std::to_string(id));
}

void Shell::event_unlisten(std::string_view args, std::shared_ptr<Reply> reply) {
    std::string event;
    std::uint64_t id = 0;
    const RecordField fields[] = {string_field("event", event), u64_field("eventId", id)};
    if (auto read = read_args(args, "plugin:event|unlisten", fields); !read)
        return reply->fail_text(read.error());
    {
        std::lock_guard lock(m_mutex);
        // An unknown id, or one given with another event's name, removes nothing and is still
        // answered with ok. find is used so that an unknown event does not gain an empty entry.
        if (auto it = m_listeners.find(event); it != m_listeners.end()) {
            std::erase_if(it->second, [id](const Listener& l) { return l.id == id; });
        }
    }
    reply->ok("null");
}

void Shell::resources_close(std::string_view args, std::shared_ptr<Reply> reply) {
    std::uint64_t rid = 0;
    const RecordField fields[] = {u64_field("rid", rid)};
    if (auto read = read_args(args, "plugin:resources|close", fields); !read)
        return reply->fail_text(read.error());
    std::lock_guard lock(m_mutex);
    // The handle is nothing more than this map entry, so a second close of the same rid is an
    // error. An install already running goes on, since it works on its own copy.
    if (m_updates.erase(rid) == 0)
        return reply->fail_text("resource id " + std::to_string(rid) + " is invalid");
    reply->ok("null");
}

void Shell::updater_check(std::string_view args, std::shared_ptr<Reply> reply) {
    std::uint64_t timeout = k_default_timeout.count();
    const RecordField fields[] = {u64_field("timeout", timeout, true)};
    if (auto read = read_args(args, "plugin:updater|check", fields); !read)
        return reply->fail_text(read.error());
    // While a launcher update is being installed (one that the page before
    // this one started) it is the answer: the page then follows that install
    // instead of starting another one beside it.
    if (auto running = m_install.update()) {
        std::lock_guard lock(m_mutex);
        const std::uint64_t rid = m_next_id++;
        reply->ok(update_json(rid, *running));
        m_updates.emplace(rid, std::move(*running));
        return;
    }
    auto started = background("plugin:updater|check", [this, reply, timeout] {
        auto found =
            check_for_update(m_context.updater.endpoints, generated::k_version, update_target(),
                             https_endpoint_fetch(std::chrono::milliseconds(timeout)));
        if (!found) return reply->fail_text(found.error());
        if (!*found) return reply->ok("null");
        std::lock_guard lock(m_mutex);
        const std::uint64_t rid = m_next_id++;
        reply->ok(update_json(rid, **found));
        m_updates.emplace(rid, std::move(**found));
    });
    if (!started) reply->fail_text(started.error());
}

void Shell::updater_download_and_install(std::string_view args, std::shared_ptr<Reply> reply) {
    std::uint64_t rid = 0, timeout = k_default_timeout.count(), channel = 0;
    const RecordField fields[] = {u64_field("rid", rid), u64_field("timeout", timeout, true),
                                  u64_field("onEvent", channel)};
    if (auto read = read_args(args, "plugin:updater|download_and_install", fields); !read) {
        return reply->fail_text(read.error());
    }
    UpdateDescriptor update;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_updates.find(rid);
        if (it == m_updates.end())
            return reply->fail_text("resource id " + std::to_string(rid) + " is invalid");
        update = it->second;
    }
    if (!m_install.join(update, on_current_page(channel), reply)) return;
    auto install = [this, update = std::move(update), timeout] {
        ProgressBatcher batch([this](std::uint64_t n) { m_install.progress(n); });
        const DownloadEvents events{
            .started = [this](std::optional<std::uint64_t> length) { m_install.started(length); },
            .progress = [&batch](std::uint64_t n) { batch.add(n); },
            .finished =
                [this, &batch] {
                    batch.flush();
                    m_install.finished();
                },
        };
        if (auto done = m_install_update(update, std::chrono::milliseconds(timeout), events);
            !done) {
            return m_install.failed(done.error());
        }
        // The installer starts the new launcher; this one ends now.
        m_install.installed();
        exit(0);
    };
    auto started = background("plugin:updater|download_and_install", std::move(install));
    if (!started) m_install.failed(started.error());
}

void Shell::process_restart(std::string_view, std::shared_ptr<Reply> reply) {
    if (m_restart_program.empty()) return reply->fail_text("the launcher cannot be restarted");
    // The new launcher must find this one ending, not hand over to it.
    successor_starting();
    auto started = platform::spawn_process(m_restart_program, m_restart_args, {});
    successor_started(started.has_value());
    if (!started)
        return reply->fail_text("cannot restart the launcher: " + started.error().display());
    exit(0);
}

void Shell::opener_open_url(std::string_view args, std::shared_ptr<Reply> reply) {
    std::string url;
    std::optional<std::string> with;
    const RecordField fields[] = {url_field("url", url), opt_string_field("with", with)};
    if (auto read = read_args(args, "plugin:opener|open_url", fields); !read)
        return reply->fail_text(read.error());
    // Only the system's default handler: the page never names a program to run.
    if (with || !url_in_open_scope(url)) return reply->fail_text(open_scope_refusal(url, with));
    auto opened = platform::open_with_desktop(url);
    if (!opened) return reply->fail_text(opened.error().display());
    reply->ok("null");
}

void Shell::dialog_open(std::string_view args, std::shared_ptr<Reply> reply) {
    FolderRequest request{.directory = false};
    const RecordField option_fields[] = {bool_field("directory", request.directory),
                                         bool_field("multiple", request.multiple),
                                         opt_path_field("defaultPath", request.default_path),
                                         opt_string_field("title", request.title)};
    const RecordField fields[] = {{"options", true, [&](JsonReader& r) -> JsonResult<void> {
                                       if (TRY(r.consume_null())) return {};
                                       return patcher::read_record(r, "struct DialogOptions",
                                                                   option_fields);
                                   }}};
    if (auto read = read_args(args, "plugin:dialog|open", fields); !read)
        return reply->fail_text(read.error());
    m_link.post([request, reply](Backend& backend) {
        backend.choose(request,
                       [reply, multiple = request.multiple](std::vector<std::string> paths) {
                           if (paths.empty()) return reply->ok("null");
                           if (!multiple) return reply->ok(json_string(paths.front()));
                           std::string list = "[";
                           for (std::size_t i = 0; i < paths.size(); ++i)
                               list += (i ? "," : "") + json_string(paths[i]);
                           reply->ok(list + "]");
                       });
    });
}

}  // namespace tirnel::shell

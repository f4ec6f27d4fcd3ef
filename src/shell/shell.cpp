#include "shell/shell.hpp"

#include <algorithm>
#include <system_error>

#include "platform/platform.hpp"
#include "shell/acl.hpp"
#include "shell/shell_reply.hpp"
#include "shell/url.hpp"

namespace tirnel::shell {

// Names stand here without their "plugin:" prefix, so plugin:event|listen finds "event|listen".
// Where the bool is true the plugin column is not consulted, and a shell without plugins still has
// events and resources.
const Shell::PluginRoute Shell::k_routes[] = {
    {Plugin::updater, true, "event|listen", &Shell::event_listen},
    {Plugin::updater, true, "event|unlisten", &Shell::event_unlisten},
    {Plugin::updater, true, "resources|close", &Shell::resources_close},
    {Plugin::updater, false, "updater|check", &Shell::updater_check},
    {Plugin::updater, false, "updater|download_and_install", &Shell::updater_download_and_install},
    {Plugin::process, false, "process|restart", &Shell::process_restart},
    {Plugin::opener, false, "opener|open_url", &Shell::opener_open_url},
    {Plugin::dialog, false, "dialog|open", &Shell::dialog_open},
};

void BackendLink::attach(Backend* backend) {
    std::unique_lock lock(m_state->mutex);
    m_state->backend = backend;
    ++m_state->generation;
    // A post under way holds the old back end until it has handed its work over.
    m_state->idle.wait(lock, [this] { return m_state->posting == 0; });
}

void BackendLink::post(std::function<void(Backend&)> fn) {
    Backend* backend;
    std::uint64_t generation;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->backend == nullptr) return;
        backend = m_state->backend;
        generation = m_state->generation;
        ++m_state->posting;
    }
    // Outside the lock: a back end may run the work at once, and the work may post.
    backend->post([state = m_state, backend, generation, fn = std::move(fn)] {
        {
            std::lock_guard lock(state->mutex);
            // The detach runs on this thread too: once seen attached, the
            // back end stays for the whole of fn.
            if (state->generation != generation) return;
        }
        fn(*backend);
    });
    std::lock_guard lock(m_state->mutex);
    if (--m_state->posting == 0) m_state->idle.notify_all();
}

Shell::Shell(AppContext context, std::vector<Plugin> plugins, CommandDispatcher dispatcher)
    : m_context(std::move(context)),
      m_plugins(std::move(plugins)),
      m_dispatcher(std::move(dispatcher)),
      m_install_update([this](const UpdateDescriptor& update, std::chrono::milliseconds timeout,
                              const DownloadEvents& events) {
          // The installer starts the new launcher, which must find this one ending.
          return install_update(update, m_context.updater.pubkey, timeout, events,
                                {.before = [this] { successor_starting(); },
                                 .after = [this](bool started) { successor_started(started); }});
      }) {}

Shell::~Shell() = default;

bool Shell::has_plugin(Plugin plugin) const {
    return std::find(m_plugins.begin(), m_plugins.end(), plugin) != m_plugins.end();
}

void Shell::set_restart_command(std::string program, std::vector<std::string> args) {
    m_restart_program = std::move(program);
    m_restart_args = std::move(args);
}

void Shell::handle_call(const CallSource& source, std::string_view body, Respond respond) {
    auto call = parse_call(body);
    if (!call) {
        respond(400, answer_json(std::nullopt, false, json_string(call.error())));
        return;
    }
    auto reply = std::make_shared<Reply>(m_link, call->id, std::move(respond));
    // Where the call came from is decided before the command is looked at:
    // a page of another origin cannot call anything, whatever the name.
    if (!call_source_allowed(source, m_context.app_origins) || !command_granted(call->cmd)) {
        reply->fail_text(acl_refusal(call->cmd));
        return;
    }
    if (const auto plugin = split_plugin_command(call->cmd)) {
        const std::string name = std::string(plugin->plugin) + "|" + std::string(plugin->command);
        for (const auto& route : k_routes) {
            if (route.command == name && (route.core || has_plugin(route.plugin))) {
                (this->*route.handler)(call->args_json, reply);
                return;
            }
        }
        reply->fail_text("Command " + call->cmd + " not found");
        return;
    }
    if (!m_dispatcher || !m_dispatcher(call->cmd, call->args_json, reply)) {
        reply->fail_text("command " + call->cmd + " not found");
    }
}

void Shell::deliver(PageChannel to, std::string message_json) {
    m_link.post([this, page = to.page,
                 script = deliver_script(to.channel, message_json)](Backend& backend) mutable {
        // Pages number their channels afresh: a message for a page that has
        // gone would reach an unrelated channel of the next one.
        if (page != m_page) return;
        // Never into a page of another origin that the window was navigated to.
        const auto top = parse_url(backend.main_top_frame_url());
        if (!top) return;
        const std::string origin = origin_of(*top);
        const auto& ours = m_context.app_origins;
        if (std::find(ours.begin(), ours.end(), origin) == ours.end()) return;
        backend.run_script_in_main(std::move(script));
    });
}

void Shell::reset_page() {
    std::lock_guard lock(m_mutex);
    ++m_page;
    m_listeners.clear();
    m_updates.clear();
}

void Shell::stop_page_work(std::function<void()> ended) {
    auto on_event_thread = [link = m_link, ended = std::move(ended)]() mutable {
        link.post([ended = std::move(ended)](Backend&) { ended(); });
    };
    if (m_page_work_stop) {
        m_page_work_stop(std::move(on_event_thread));
    } else {
        on_event_thread();
    }
}

void Shell::emit(std::string_view event, std::string payload_json) {
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_listeners.find(event);
        if (it == m_listeners.end()) return;
        listeners = it->second;
    }
    for (const auto& listener : listeners) {
        deliver(listener.to, "{\"event\":" + json_string(event) +
                                 ",\"id\":" + std::to_string(listener.id) +
                                 ",\"payload\":" + payload_json + "}");
    }
}

void Shell::exit(int status) {
    mark_ending();
    m_link.post([status](Backend& backend) { backend.quit(status); });
}

void Shell::successor_started(bool started) {
    if (started) mark_ending();
    --m_successors_starting;
}

patcher::Result<void> Shell::open_folder(const std::filesystem::path& folder) {
    auto opened = platform::open_with_desktop(platform::path_utf8(folder));
    if (!opened) return std::unexpected(patcher::PatchError(std::move(opened).error()));
    return {};
}

std::expected<void, std::string> Shell::background(std::string_view command,
                                                   std::function<void()> work) {
    // Detached and holding the shell: a download in flight must not keep the
    // process from ending when the window closes.
    try {
        launcher::start_thread(m_make_thread, [self = shared_from_this(), work = std::move(work)] {
            work();
        }).detach();
    } catch (const std::system_error& e) {
        // Out of threads: this call fails, the process goes on.
        return std::unexpected(launcher::thread_start_failure(command, e));
    }
    return {};
}

}  // namespace tirnel::shell

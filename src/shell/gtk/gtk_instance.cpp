// The hand-over between starts of one data folder, over the session bus: the
// running launcher is a GApplication with the launcher's identifier whose
// command line a later start calls. The data folder's lock decides which
// launcher runs; the bus only carries the request, and the lock file's
// identity in it, so that a launcher of another data folder on the same bus
// is never raised by it.

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iostream>

#include "shell/acl.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace tirnel::shell {

namespace {

constexpr const char* k_app_id = "com.tirnel.launcher";
constexpr const char* k_app_path = "/com/tirnel/launcher";
// Where a GApplication's command line would take printed text back; this
// request prints nothing.
constexpr const char* k_caller_path = "/org/gtk/Application/CommandLine";
constexpr const char* k_lock_key = "tirnel-lock";
constexpr const char* k_startup_key = "desktop-startup-id";

// The command line's exit status, as the later start reads it.
constexpr int k_brought_forward = 0;
constexpr int k_other_folder = 2;
constexpr int k_ending = 3;

// GLib's own choice of the session bus without its last resort: the address
// given, else the user's bus socket in the runtime folder; never a bus
// autolaunched on the display for the launcher (that would outlive it, and
// can wait).
bool session_bus_given() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return std::strstr(address, "autolaunch:") == nullptr;
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    struct stat st;
    const bool ours = ::stat(socket, &st) == 0 && st.st_uid == ::geteuid() && S_ISSOCK(st.st_mode);
    g_free(socket);
    return ours;
}

// The process's session bus connection, made once; null without a bus.
GDBusConnection* session_bus() {
    static GDBusConnection* const bus = []() -> GDBusConnection* {
        if (!session_bus_given()) return nullptr;
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // A bus that goes away must not take the launcher with it.
        if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
        return connection;
    }();
    return bus;
}

}  // namespace

bool hand_over(const launcher::InstanceId& id, std::chrono::milliseconds wait) {
    GDBusConnection* bus = session_bus();
    if (!bus) return false;
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&data, "{sv}", k_lock_key,
                          g_variant_new("(tt)", static_cast<guint64>(id.volume),
                                        static_cast<guint64>(id.file_index)));
    // The desktop's token for this start lets the window come to the front.
    if (const char* startup = g_getenv("DESKTOP_STARTUP_ID"); startup && *startup)
        g_variant_builder_add(&data, "{sv}", k_startup_key, g_variant_new_string(startup));
    const char* const arguments[] = {"tirnel_launcher", nullptr};
    const auto ms = std::clamp<long long>(wait.count(), 1, INT_MAX);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, k_app_id, k_app_path, "org.gtk.Application", "CommandLine",
        g_variant_new("(o^aay@a{sv})", k_caller_path, arguments, g_variant_builder_end(&data)),
        G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(ms), nullptr,
        nullptr);
    if (!reply) return false;
    gint status = -1;
    g_variant_get(reply, "(i)", &status);
    g_variant_unref(reply);
    return status == k_brought_forward;
}

namespace gtk {

namespace {

gint command_line_cb(GApplication*, GApplicationCommandLine* cmdline, gpointer self) {
    return static_cast<GtkBackend*>(self)->on_hand_over(cmdline);
}

void activate_cb(GApplication*, gpointer) {
    // Only the command line hands over; a bare activation has no data folder.
}

gboolean name_lost_cb(GApplication*, gpointer) {
    // A later launcher (of another data folder) took the name: this one goes
    // on, only no later start reaches it.
    return TRUE;
}

gboolean answer_cb(gpointer data) {
    auto* pending = static_cast<GtkBackend::PendingHandOver*>(data);
    pending->backend->answer_hand_over(pending);
    return G_SOURCE_REMOVE;
}

}  // namespace

void GtkBackend::serve_hand_overs(const launcher::InstanceId& id) {
    if (!session_bus()) return;
    m_instance = id;
    m_app = g_application_new(
        k_app_id,
        static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                       G_APPLICATION_ALLOW_REPLACEMENT | G_APPLICATION_REPLACE));
    g_signal_connect(m_app, "command-line", G_CALLBACK(command_line_cb), this);
    g_signal_connect(m_app, "activate", G_CALLBACK(activate_cb), nullptr);
    g_signal_connect(m_app, "name-lost", G_CALLBACK(name_lost_cb), nullptr);
    GError* error = nullptr;
    if (!g_application_register(m_app, nullptr, &error) || g_application_get_is_remote(m_app)) {
        std::cerr << "Could not take the hand-overs of later starts: "
                  << (error ? error->message : "the bus name is held") << "\n";
        g_clear_error(&error);
        g_signal_handlers_disconnect_by_data(m_app, this);
        g_clear_object(&m_app);
    }
}

int GtkBackend::on_hand_over(GApplicationCommandLine* cmdline) {
    GVariant* data = g_application_command_line_get_platform_data(cmdline);
    guint64 volume = 0, file_index = 0;
    const bool has_id = data && g_variant_lookup(data, k_lock_key, "(tt)", &volume, &file_index);
    const char* startup = nullptr;
    std::string startup_id;
    if (data && g_variant_lookup(data, k_startup_key, "&s", &startup)) startup_id = startup;
    if (data) g_variant_unref(data);
    if (!has_id || launcher::InstanceId{volume, file_index} != m_instance) return k_other_folder;
    if (m_shell->ending()) return k_ending;
    // A close that the window system sent before this request must win over
    // it: fetch what the window system has queued for the launcher, and
    // answer only once those events are handled (their priority is higher).
    gdk_display_sync(gdk_display_get_default());
    auto* pending = new PendingHandOver{this, cmdline, std::move(startup_id), 0};
    g_object_ref(cmdline);
    pending->source = g_idle_add_full(G_PRIORITY_DEFAULT + 1, answer_cb, pending, nullptr);
    m_hand_overs.push_back(pending);
    return k_ending;  // replaced by the answer
}

void GtkBackend::answer_hand_over(PendingHandOver* pending, bool ending) {
    std::erase(m_hand_overs, pending);
    const auto it = m_windows.find(std::string(k_main_window));
    Window* main =
        it == m_windows.end() || it->second->window == nullptr ? nullptr : it->second.get();
    int status = k_ending;
    if (!ending && !m_shell->ending() && main) {
        if (!pending->startup_id.empty())
            gtk_window_set_startup_id(GTK_WINDOW(main->window), pending->startup_id.c_str());
        if (auto done = bring_forward(*main); !done)
            std::cerr << "Could not bring the launcher forward: " << done.error().display() << "\n";
        status = k_brought_forward;
    }
    g_application_command_line_set_exit_status(pending->cmdline, status);
    // The last reference: the answer goes out now.
    g_object_unref(pending->cmdline);
    delete pending;
}

void GtkBackend::stop_hand_overs() {
    while (!m_hand_overs.empty()) {
        PendingHandOver* pending = m_hand_overs.front();
        g_source_remove(pending->source);
        answer_hand_over(pending, true);
    }
    if (m_app) {
        g_signal_handlers_disconnect_by_data(m_app, this);
        g_clear_object(&m_app);
    }
}

}  // namespace gtk
}  // namespace tirnel::shell

/*
 * Hosts the shell's windows as GTK windows with WebKit views and runs their event loop. The
 * constructor prepares the web context and the app's scheme, build_window adds windows to it, and
 * run_loop blocks until quit. GTK and WebKit signals arrive in free functions that get the backend
 * or a window as their data pointer; post queues work on the main loop. A window that GTK destroys
 * keeps its entry in m_windows with null pointers, so code that uses a view has to allow for null.
 */
#include "shell/gtk/gtk_backend.hpp"

#include <algorithm>
#include <iostream>

#include "shell/acl.hpp"
#include "shell/gtk/gtk_prompts.hpp"
#include "shell/gtk/gtk_watchdog.hpp"
#include "shell/url.hpp"

namespace tirnel::shell::gtk {

namespace {

void scheme_request_cb(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkBackend*>(self)->on_scheme_request(request);
}

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    // Runs once. The function is freed by delete_posted, the source's destroy notification, so it
    // is also freed if the source is removed before it ran.
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

WebKitWebView* create_view_for_automation(WebKitAutomationSession*, gpointer self) {
    // Hands the session the existing view of window "main" instead of making one; null when there
    // is no such window.
    return static_cast<GtkBackend*>(self)->automation_view();
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "tirnel_launcher");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(create_view_for_automation), self);
}

void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<FocusTarget*>(data);
    // The redirect and commit stages in between are not reported to the hook.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    // Null once the window is destroyed or the backend is going away, so a late signal does
    // nothing.
    auto* hooks = static_cast<WindowHooks*>(g_object_get_data(G_OBJECT(view), "tirnel-hooks"));
    if (hooks && hooks->on_page_load) {
        hooks->on_page_load(
            *window, uri ? uri : "",
            event == WEBKIT_LOAD_FINISHED ? LoadEvent::finished : LoadEvent::started);
    }
}

gboolean decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer self) {
    // TRUE means that the decision has been made here, FALSE leaves it to WebKit's default. The
    // order matters: downloads are refused first, even in the main frame; then the main frame's
    // own document passes; what remains is tested against the app's origins.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (refuse_download_response(response)) return TRUE;
        if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
        const char* uri = webkit_uri_request_get_uri(request);
        // One page load is one copy of the page: a frame (of whatever page)
        // never gets a document of the app's own origin.
        if (!static_cast<GtkBackend*>(self)->is_app_origin(uri ? uri : "")) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Ordinary navigations keep the default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto* hooks = static_cast<WindowHooks*>(g_object_get_data(G_OBJECT(view), "tirnel-hooks"));
    // The hook learns the URL, but its answer is not used: the request is ignored either way and
    // no window opens.
    if (hooks && hooks->on_new_window) hooks->on_new_window(uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Script window requests arrive here rather than as a policy decision.
GtkWidget* create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto* hooks = static_cast<WindowHooks*>(g_object_get_data(G_OBJECT(view), "tirnel-hooks"));
    if (hooks && hooks->on_new_window) hooks->on_new_window(uri ? uri : "");
    // Null tells WebKit that no view was made for the request.
    return nullptr;
}

void destroy_cb(GtkWidget* widget, gpointer self) {
    static_cast<GtkBackend*>(self)->on_window_destroyed(widget);
}

// Every event of the display passes here before GTK takes it.
void event_cb(GdkEvent* event, gpointer self) {
    // The close request is caught before GTK acts on it, while the window still exists, so that
    // before_delete can close the open choosers first.
    if (event->type == GDK_DELETE) static_cast<GtkBackend*>(self)->before_delete(event->any.window);
    // This handler replaces GTK's own, so without this call no event would reach a widget.
    gtk_main_do_event(event);
}

}  // namespace

GtkBackend::GtkBackend(std::shared_ptr<Shell> shell, const RunOptions& options)
    : m_shell(std::move(shell)), m_options(options) {
    m_context = webkit_web_context_new();
    // A string_view promises no terminating zero, and the calls below need a C string.
    const std::string scheme(k_app_scheme);
    webkit_web_context_register_uri_scheme(m_context, scheme.c_str(), scheme_request_cb, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // Needed for script requests from a page of another origin, such as the development server's,
    // to reach the scheme through CORS.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
#ifndef TIRNEL_DEV_SERVER
    // Documents of other schemes can then neither load the app's scheme nor
    // send it asynchronous requests; their synchronous ones still reach the
    // shell, which refuses them by their Origin. The development server's
    // page is of another scheme and must call, so that build goes without.
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
#endif
    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_context, TRUE);
        g_signal_connect(m_context, "automation-started", G_CALLBACK(automation_started_cb), this);
    }
    gdk_event_handler_set(event_cb, this, nullptr);
    // Comes last, so the shell gets the pointer once the context and the event handler are in
    // place.
    m_shell->attach(this);
}

GtkBackend::~GtkBackend() {
    // First: from here on, what other threads post is dropped.
    m_shell->attach(nullptr);
    stop_hand_overs();
    // The installed handler carries a pointer to this object; GTK's plain dispatch takes its place
    // before that pointer goes stale.
    gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr,
                          nullptr);
    // The choosers are not destroyed here, just cut off from handlers that would use this object.
    for (GtkWidget* chooser : m_choosers) g_signal_handlers_disconnect_by_data(chooser, this);
    // Only windows that GTK has not destroyed yet; a destroyed one was
    // forgotten by its "destroy" handler.
    for (auto& [label, window] : m_windows) {
        if (window->view) {
            g_signal_handlers_disconnect_by_data(window->view, this);
            g_signal_handlers_disconnect_by_data(window->view, window.get());
            // The view may outlive the Window that holds the hooks, so its bare pointer to them is
            // cleared.
            g_object_set_data(G_OBJECT(window->view), "tirnel-hooks", nullptr);
        }
        if (window->window) g_signal_handlers_disconnect_by_data(window->window, this);
    }
    g_object_unref(m_context);
}

void GtkBackend::on_window_destroyed(GtkWidget* widget) {
    for (auto& [label, window] : m_windows) {
        if (window->window != widget) continue;
        // The web view goes with its window; neither is touched again.
        g_object_set_data(G_OBJECT(window->view), "tirnel-hooks", nullptr);
        // The entry itself stays in the map, so its label remains taken and build_window refuses
        // to use it again.
        window->window = nullptr;
        window->view = nullptr;
    }
    // The end of any window, not just "main", ends the application with status 0.
    quit(0);
}

void GtkBackend::before_delete(GdkWindow* target) {
    // Choosers are closed only for a close request to window "main"; one aimed at another window,
    // a chooser included, returns below.
    const auto it = m_windows.find(std::string(k_main_window));
    if (it == m_windows.end() || it->second->window == nullptr ||
        gtk_widget_get_window(it->second->window) != target)
        return;
    // Destroying one takes it out of the list.
    while (!m_choosers.empty()) gtk_widget_destroy(m_choosers.back());
}

void GtkBackend::post(std::function<void()> fn) {
    // g_idle_add_full may be called from any thread. The priority is that of ordinary events; the
    // usual idle priority would make posted work wait behind redraws.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                    delete_posted);
}

std::string GtkBackend::main_top_frame_url() {
    const auto it = m_windows.find(std::string(k_main_window));
    if (it == m_windows.end() || it->second->view == nullptr) return {};
    const char* uri = webkit_web_view_get_uri(it->second->view);
    // Copied at once, since WebKit owns the text and the page can navigate. Empty stands for no
    // window, a destroyed one or no page yet.
    return uri ? uri : "";
}

void GtkBackend::run_script_in_main(std::string script) {
    const auto it = m_windows.find(std::string(k_main_window));
    // Without a live view the script is dropped silently; no callback is passed below, so script
    // errors go unreported as well.
    if (it == m_windows.end() || it->second->view == nullptr) return;
    webkit_web_view_evaluate_javascript(it->second->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkBackend::quit(int status) {
    m_shell->mark_ending();
    m_status = status;
    if (m_running) {
        // Cleared first so that gtk_main_quit is called once per loop. A further quit before the
        // loop returns, say from a window being destroyed, still replaces the status.
        m_running = false;
        gtk_main_quit();
    }
}

GtkBackend::Window* GtkBackend::window_of(WebKitWebView* view) {
    for (auto& [label, window] : m_windows) {
        // Destroyed windows have a null view, so without the first test a null argument would
        // match one of them.
        if (view != nullptr && window->view == view) return window.get();
    }
    return nullptr;
}

bool GtkBackend::is_app_origin(std::string_view uri) const {
    const auto url = parse_url(uri);
    // A URL that does not parse is not ours, so decide_policy_cb leaves such a frame to WebKit's
    // default.
    if (!url) return false;
    const auto& ours = m_shell->context().app_origins;
    return std::find(ours.begin(), ours.end(), origin_of(*url)) != ours.end();
}

WebKitWebView* GtkBackend::automation_view() {
    const auto it = m_windows.find(std::string(k_main_window));
    return it == m_windows.end() ? nullptr : it->second->view;
}

patcher::Result<void> GtkBackend::build_window(const WindowConfig& config, WindowHooks hooks) {
    if (m_windows.contains(std::string(config.label))) {
        return std::unexpected(
            patcher::other_error("a window labelled " + std::string(config.label) + " exists"));
    }
    // Allocated on its own so that its address stays fixed: the view keeps pointers to the Window
    // and its hooks, and moving the unique_ptr into the map does not disturb them.
    auto window = std::make_unique<Window>();
    window->label = std::string(config.label);
    window->hooks = std::move(hooks);

    GtkWindow* gw = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    window->window = GTK_WIDGET(gw);
    gtk_window_set_title(gw, std::string(config.title).c_str());
    gtk_window_set_default_size(gw, config.width, config.height);
    // One positive minimum is enough to set the hint; the other side then goes in as configured,
    // for example 0.
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = config.min_width;
        geometry.min_height = config.min_height;
        gtk_window_set_geometry_hints(gw, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (config.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(gw, config.resizable);
    gtk_window_set_decorated(gw, config.decorations);
    gtk_window_set_deletable(gw, config.closable);
    gtk_window_set_keep_above(gw, config.always_on_top);
    gtk_window_set_keep_below(gw, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
    // With focus off the window just does not take the focus when it appears; the user can still
    // give it.
    gtk_window_set_accept_focus(gw, TRUE);
    gtk_window_set_focus_on_map(gw, config.focus);

    const auto& icon = m_shell->context().icon;
    // The pixbuf refers to the context's pixels without copying or freeing them, so they must live
    // as long as the icon is in use. A row is 32 * 4 = 128 bytes, and 32 rows make the 4096 bytes
    // of the span.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, WindowIcon::k_size,
                                 WindowIcon::k_size, WindowIcon::k_size * 4, nullptr, nullptr);
    gtk_window_set_icon(gw, pixbuf);
    g_object_unref(pixbuf);

    // Both properties can be set only while the view is being constructed.
    window->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
                                     "is-controlled-by-automation", m_options.automation, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(window->view);
    // Let script window requests reach the new-window hook, which refuses them.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    g_object_set_data(G_OBJECT(window->view), "tirnel-hooks", &window->hooks);
    // The cast matters: load_changed_cb turns the untyped pointer straight back into a
    // FocusTarget, so exactly that type has to go in.
    g_signal_connect(window->view, "load-changed", G_CALLBACK(load_changed_cb),
                     static_cast<FocusTarget*>(window.get()));
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
    // Takes no data pointer; create_cb finds the hooks on the view, and clearing them there is
    // what silences it later.
    g_signal_connect(window->view, "create", G_CALLBACK(create_cb), nullptr);
    // The second callback holds the shell by shared_ptr and not through this object, so the shell
    // stays alive for as long as the callback does.
    watch_web_process(
        window->view, m_shell->context().start_url, [this](int s) { quit(s); },
        [shell = m_shell](std::function<void()> ended) {
            shell->stop_page_work(std::move(ended));
        });
    refuse_web_prompts(window->view);
    // Dropped files and links would replace the page; the window takes no drops.
    gtk_drag_dest_unset(GTK_WIDGET(window->view));
    // The window now owns the view, which is why destroying the window ends both.
    gtk_container_add(GTK_CONTAINER(gw), GTK_WIDGET(window->view));
    g_signal_connect(gw, "destroy", G_CALLBACK(destroy_cb), this);

#ifdef TIRNEL_DEV_SERVER
    // The page's own origin is the development server here, so it needs the absolute address for
    // its calls. Injection at document start sets it before the page's scripts run, and in the top
    // frame alone.
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window->view);
    const std::string ipc =
        "window.__TIRNEL_IPC_URL__ = \"" + std::string(k_app_origin) + "/ipc\";";
    WebKitUserScript* script =
        webkit_user_script_new(ipc.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
#endif

    // Loading starts after the hooks, handlers and any injected script are in place, so the first
    // load event is not missed.
    webkit_web_view_load_uri(window->view, m_shell->context().start_url.c_str());
    if (config.visible) {
        gtk_widget_show_all(GTK_WIDGET(gw));
        // A window configured as hidden is neither shown nor brought forward, whatever its focus
        // setting.
        if (config.focus) gtk_window_present(gw);
    }
    // The key is read through the Window that is being handed over; that works because only the
    // pointer moves and the label stays where it is.
    m_windows.emplace(window->label, std::move(window));
    return {};
}

int GtkBackend::run_loop() {
    // Set before gtk_main so that a quit from any handler inside the loop really stops it.
    m_running = true;
    gtk_main();
    m_running = false;
    return m_status;
}

}  // namespace tirnel::shell::gtk

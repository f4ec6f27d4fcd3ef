#pragma once
// The GTK 3 + WebKitGTK back end (internal): one web context with the app's
// scheme, windows holding one web view each.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_runner.hpp"

namespace tirnel::shell::gtk {

class GtkBackend : public Backend, public AppHandle {
  public:
    GtkBackend(std::shared_ptr<Shell> shell, const RunOptions& options);
    ~GtkBackend() override;

    // Backend
    void post(std::function<void()> fn) override;
    std::string main_top_frame_url() override;
    void run_script_in_main(std::string script) override;
    void quit(int status) override;
    void choose(const FolderRequest& request,
                std::function<void(std::vector<std::string>)> done) override;

    // AppHandle
    patcher::Result<void> build_window(const WindowConfig& config, WindowHooks hooks) override;
    Shell& shell() override { return *m_shell; }

    int run_loop();

    // Takes the hand-overs of later starts of the data folder whose lock is
    // `id` (gtk_instance.cpp): a GApplication with the launcher's identifier
    // on the session bus, taking the name from whoever has it; nothing
    // without a session bus. Once window "main" exists.
    void serve_hand_overs(const launcher::InstanceId& id);
    // A later start asks: the command line's exit status (its answer is given
    // later, once the events the window system queued before it are handled).
    int on_hand_over(GApplicationCommandLine* cmdline);
    struct PendingHandOver {
        GtkBackend* backend;
        GApplicationCommandLine* cmdline;
        std::string startup_id;
        guint source;
    };
    // Brings window "main" forward unless the launcher is ending (or `ending`),
    // and gives the answer.
    void answer_hand_over(PendingHandOver* pending, bool ending = false);
    // A close of window "main" arrives: the choosers open over it, whose
    // grab would hold the close back, go first.
    void before_delete(GdkWindow* target);

    // Signal handlers (C callbacks reach them through these).
    void on_scheme_request(WebKitURISchemeRequest* request);
    // GTK destroyed this window (the window manager's close): forget it and
    // its view, and end the event loop.
    void on_window_destroyed(GtkWidget* widget);
    WebKitWebView* automation_view();
    // True for a URL of one of the app's own origins.
    bool is_app_origin(std::string_view uri) const;

    // One window and its web view; the focus hook's target. Both pointers
    // are null once GTK has destroyed the window.
    struct Window : FocusTarget {
        std::string label;
        GtkWidget* window = nullptr;
        WebKitWebView* view = nullptr;
        WindowHooks hooks;

        patcher::Result<void> show() override {
            if (window) gtk_widget_show(window);
            return {};
        }
        patcher::Result<void> unminimize() override {
            if (window) gtk_window_deiconify(GTK_WINDOW(window));
            return {};
        }
        patcher::Result<void> set_focus() override {
            if (window) gtk_window_present(GTK_WINDOW(window));
            return {};
        }
    };

  private:
    void serve_asset(WebKitURISchemeRequest* request, std::string_view path);
    // head and call as on_scheme_request read them.
    void serve_call(WebKitURISchemeRequest* request, const SchemeRequest& head,
                    std::optional<std::string_view> call);
    Window* window_of(WebKitWebView* view);
    // Answers every pending hand-over as ending and leaves the bus name.
    void stop_hand_overs();

    std::shared_ptr<Shell> m_shell;
    RunOptions m_options;
    WebKitWebContext* m_context = nullptr;
    std::map<std::string, std::unique_ptr<Window>> m_windows;
    int m_status = 0;
    bool m_running = false;
    // Native choosers open now (their "destroy" takes them out).
    std::vector<GtkWidget*> m_choosers;
    GApplication* m_app = nullptr;
    launcher::InstanceId m_instance;
    std::vector<PendingHandOver*> m_hand_overs;
};

// Answers a scheme request with a status, content type, body and, when
// allow_origin is set, a CORS header naming it.
void respond(WebKitURISchemeRequest* request, int status, std::string_view content_type,
             std::string body, std::string_view allow_origin = {});

}  // namespace tirnel::shell::gtk

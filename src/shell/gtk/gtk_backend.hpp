#pragma once
// The GTK 3 + WebKitGTK back end (internal): one web context with the app's
// scheme, windows holding one web view each.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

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

    std::shared_ptr<Shell> m_shell;
    RunOptions m_options;
    WebKitWebContext* m_context = nullptr;
    std::map<std::string, std::unique_ptr<Window>> m_windows;
    int m_status = 0;
    bool m_running = false;
};

// Answers a scheme request with a status, content type, body and, when
// allow_origin is set, a CORS header naming it.
void respond(WebKitURISchemeRequest* request, int status, std::string_view content_type,
             std::string body, std::string_view allow_origin = {});

}  // namespace tirnel::shell::gtk

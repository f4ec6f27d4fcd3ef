#include "shell/gtk/gtk_watchdog.hpp"

#include <cstdint>
#include <iostream>
#include <memory>

#include "shell/web_process_watch.hpp"

namespace tirnel::shell::gtk {

namespace {

using Clock = WebProcessWatch::Clock;

// What the page's bridge reads to learn that it must not frame the site.
constexpr const char* k_site_hung_script = "window.__TIRNEL_SITE_HUNG__ = true;";
// The ping runs in a script world of its own: the page neither sees it nor
// can answer it.
constexpr const char* k_ping_world = "tirnel-watchdog";

struct Watchdog {
    WebKitWebView* view;
    std::string start_url;
    std::function<void(int)> stop;
    StopPageWork stop_work;
    WebProcessWatch watch;
    guint tick = 0;
    GCancellable* pings = g_cancellable_new();
    // While a fresh page waits for the old page's work: the limit's timer,
    // and the number of this wait, which an answer of an earlier one lacks.
    guint reload_limit = 0;
    std::uint64_t reload_number = 0;
    // Gone with the watchdog: an answer that comes later finds it expired.
    std::shared_ptr<Watchdog*> self = std::make_shared<Watchdog*>(this);
};

// Loads the fresh page, once per wait.
void reload(Watchdog& dog) {
    if (dog.reload_limit == 0) return;
    g_source_remove(dog.reload_limit);
    dog.reload_limit = 0;
    webkit_web_view_load_uri(dog.view, dog.start_url.c_str());
}

gboolean reload_limit_passed(gpointer data) {
    auto& dog = *static_cast<Watchdog*>(data);
    // This source ends by returning; reload must not remove it again.
    dog.reload_limit = 0;
    webkit_web_view_load_uri(dog.view, dog.start_url.c_str());
    return G_SOURCE_REMOVE;
}

// The fresh page comes once the old page's work has stopped, or at the
// limit: a sync that is still running then is waited for by the fresh
// page's own start_sync.
void reload_after_work_stops(Watchdog& dog) {
    if (dog.reload_limit != 0) return;  // a wait is under way: it loads the page
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(WebProcessWatch::k_work_stop_limit);
    dog.reload_limit = g_timeout_add(static_cast<guint>(limit.count()), reload_limit_passed, &dog);
    const std::uint64_t number = ++dog.reload_number;
    dog.stop_work([self = std::weak_ptr<Watchdog*>(dog.self), number] {
        const auto alive = self.lock();
        if (alive && (*alive)->reload_number == number) reload(**alive);
    });
}

void tell_page_site_hung(WebKitWebView* view) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script =
        webkit_user_script_new(k_site_hung_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Any answer is a sign of life, a failed evaluation too (no page yet, or a
// process that has just ended and is replaced).
void ping_answered(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    // Cancelled only when the watchdog is being freed.
    if (!cancelled) static_cast<Watchdog*>(data)->watch.ping_answered();
}

gboolean tick(gpointer data) {
    auto& dog = *static_cast<Watchdog*>(data);
    // No process to ask while the fresh page waits.
    if (dog.reload_limit != 0) return G_SOURCE_CONTINUE;
    const auto now = Clock::now();
    if (dog.watch.hung(now)) {
        if (dog.watch.site_framed()) tell_page_site_hung(dog.view);
        dog.watch.ending_hung();
        // The end is reported through "web-process-terminated" like any other.
        webkit_web_view_terminate_web_process(dog.view);
    } else if (dog.watch.start_ping(now)) {
        webkit_web_view_evaluate_javascript(dog.view, "0", -1, k_ping_world, nullptr, dog.pings,
                                            ping_answered, &dog);
    }
    return G_SOURCE_CONTINUE;
}

void responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    static_cast<Watchdog*>(data)->watch.set_responsive(
        webkit_web_view_get_is_web_process_responsive(view), Clock::now());
}

// Every end counts, the shell's own end of a hung process too: a page that
// hangs again after its reload (the own page, once the site is no longer
// framed) would otherwise freeze and reload for ever.
void process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto& dog = *static_cast<Watchdog*>(data);
    if (dog.watch.ended(Clock::now()) == WebProcessWatch::AfterEnd::stop) {
        std::cerr << WebProcessWatch::k_fatal_message << std::endl;
        dog.stop(101);
        return;
    }
    // A new process, a fresh page: the gate and the page's state start over,
    // and find the old page's syncs ended, the update they left pending.
    reload_after_work_stops(dog);
}

void free_watchdog(gpointer data) {
    auto* dog = static_cast<Watchdog*>(data);
    g_source_remove(dog->tick);
    if (dog->reload_limit != 0) g_source_remove(dog->reload_limit);
    g_cancellable_cancel(dog->pings);
    g_object_unref(dog->pings);
    delete dog;
}

}  // namespace

void watch_web_process(WebKitWebView* view, std::string start_url, std::function<void(int)> stop,
                       StopPageWork stop_work) {
    auto* dog = new Watchdog{view, std::move(start_url), std::move(stop), std::move(stop_work), {}};
    const auto interval =
        std::chrono::duration_cast<std::chrono::milliseconds>(WebProcessWatch::k_ping_interval);
    dog->tick = g_timeout_add(static_cast<guint>(interval.count()), tick, dog);
    g_object_set_data_full(G_OBJECT(view), "tirnel-watchdog", dog, free_watchdog);
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(responsive_changed),
                     dog);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(process_ended), dog);
}

}  // namespace tirnel::shell::gtk

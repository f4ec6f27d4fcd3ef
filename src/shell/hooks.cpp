/*
 * Decides which finished page loads raise the window and which new-window requests reach the
 * system browser. It keeps no state: the window, the opener and the error stream come from the
 * caller. Failures in either hook end as a line on that stream, so the caller's flow is the same
 * either way.
 */
#include "shell/hooks.hpp"

#include <ostream>

#include "shell/url.hpp"

namespace tirnel::shell {

patcher::Result<void> bring_forward(FocusTarget& window) {
    auto done = window.show();
    // Nothing is rolled back: if this step fails, the window stays shown and its error is
    // returned.
    if (done) done = window.unminimize();
    if (done) done = window.set_focus();
    return done;
}

void focus_on_page_load(FocusTarget& window, std::string_view url, LoadEvent event,
                        std::ostream& err) {
    if (event != LoadEvent::finished) return;
    const auto parsed = parse_url(url);
    if (!parsed || (parsed->host != k_app_host && parsed->host != k_dev_host)) return;
    if (auto done = bring_forward(window); !done)
        err << "Could not focus launcher after startup: " << done.error().display() << "\n";
}

bool is_news_article(std::string_view url, std::string_view website_host) {
    const auto parsed = parse_url(url);
    // The closing slash matters: "/news/a" passes, "/news" and "/newsletter" do not. A password
    // that is present but empty still disqualifies the URL.
    return parsed && parsed->scheme == "https" && parsed->host == website_host &&
           effective_port(*parsed) == 443 && parsed->user.empty() && !parsed->password &&
           parsed->path.starts_with("/news/");
}

NewWindowDecision news_link_handler(const OpenUrl& open, std::string_view website_host,
                                    std::string_view url, std::ostream& err) {
    if (is_news_article(url, website_host)) {
        const std::string text(url);
        if (auto opened = open(text)) {
            err << "Opened news article in browser: " << text << "\n";
        } else {
            err << "Could not open news article: " << opened.error().display() << "\n";
        }
    }
    return NewWindowDecision::refuse;
}

}  // namespace tirnel::shell

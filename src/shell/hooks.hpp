#pragma once
// The two web-view hooks of window "main": bring the window forward when the
// app's own page has finished loading, and refuse every new-window request,
// handing the maker's news articles to the system browser.

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "patcher/error.hpp"

namespace tirnel::shell {

// The host under which the shell serves the embedded page.
inline constexpr std::string_view k_app_host = "tirnel.localhost";
// The development server's host.
inline constexpr std::string_view k_dev_host = "localhost";

enum class LoadEvent { started, finished };

// The window operations the focus hook asks of the window system, in order.
class FocusTarget {
  public:
    virtual ~FocusTarget() = default;
    virtual patcher::Result<void> show() = 0;
    virtual patcher::Result<void> unminimize() = 0;
    virtual patcher::Result<void> set_focus() = 0;
};

// Show, un-minimise, focus, in that order; the first failure stops the steps
// and is the result.
patcher::Result<void> bring_forward(FocusTarget& window);

// On a finished load of a page whose host is exactly k_app_host or
// k_dev_host: bring_forward; a failure writes "Could not focus launcher after
// startup: {}" to err. Anything else is ignored.
void focus_on_page_load(FocusTarget& window, std::string_view url, LoadEvent event,
                        std::ostream& err);

// https on exactly website_host, port 443, no user or password, path under
// "/news/" (the path "/news/" itself included).
bool is_news_article(std::string_view url, std::string_view website_host);

// Opens a URL with the system's default handler; an error text on failure.
using OpenUrl = std::function<patcher::Result<void>(const std::string& url)>;

enum class NewWindowDecision { refuse };

// The new-window hook: a news article goes to open ("Opened news article in
// browser: {}" or "Could not open news article: {}" on err); every request,
// article or not, is refused.
NewWindowDecision news_link_handler(const OpenUrl& open, std::string_view website_host,
                                    std::string_view url, std::ostream& err);

}  // namespace tirnel::shell

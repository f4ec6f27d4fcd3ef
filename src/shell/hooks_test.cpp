/*
 * Checks the hooks without a window system or browser. A recording window and a recording open
 * function stand in for the real ones, and a string stream catches the messages, so each test can
 * compare the exact steps, opened URLs and error text.
 */
#include "shell/hooks.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace tirnel::shell {
namespace {

TEST(NewsLinks, WhatCountsAsAnArticle) {
    // Each false row but the last breaks one condition of the article rule, so a failing row
    // points at the condition that changed. The upper-case row with :443 must pass: scheme and
    // host are compared after parsing, not as typed.
    const struct {
        const char* url;
        bool article;
    } cases[] = {
        {"https://site.test/news/", true},
        {"https://site.test/news/2026/launch?x=1#y", true},
        {"HTTPS://SITE.TEST:443/news/a", true},
        {"https://site.test/news", false},
        {"https://site.test/newsletter/a", false},
        {"https://site.test:8443/news/a", false},
        {"https://reader@site.test/news/a", false},
        {"https://:pw@site.test/news/a", false},
        {"http://site.test/news/a", false},
        {"https://sub.site.test/news/a", false},
        {"https://site.test.evil/news/a", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_news_article(c.url, "site.test"), c.article) << c.url;
}

TEST(NewsLinks, EveryRequestRefusedArticlesOpened) {
    // Filled before the fail switch is looked at, so a URL whose opening fails is recorded too.
    std::vector<std::string> opened;
    bool fail = false;
    const OpenUrl open = [&](const std::string& url) -> patcher::Result<void> {
        opened.push_back(url);
        if (fail) return std::unexpected(patcher::other_error("no browser"));
        return {};
    };
    std::ostringstream err;
    EXPECT_EQ(news_link_handler(open, "site.test", "https://other.test/x", err),
              NewWindowDecision::refuse);
    EXPECT_EQ(news_link_handler(open, "site.test", "https://site.test/news/a", err),
              NewWindowDecision::refuse);
    // From here open reports an error, yet the decision must stay refuse.
    fail = true;
    EXPECT_EQ(news_link_handler(open, "site.test", "https://site.test/news/b", err),
              NewWindowDecision::refuse);
    // The other.test URL is absent: it was refused without reaching open.
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://site.test/news/a", "https://site.test/news/b"}));
    // Two lines for three requests, since the refused foreign URL writes nothing.
    EXPECT_EQ(err.str(),
              "Opened news article in browser: https://site.test/news/a\nCould not open news "
              "article: no browser\n");
}

// A focus target that notes each call by name and fails at the step named in fail_at. While
// fail_at is empty no step matches, so all succeed.
class RecordingWindow : public FocusTarget {
  public:
    std::vector<std::string> steps;
    std::string fail_at;
    patcher::Result<void> show() override { return step("show"); }
    patcher::Result<void> unminimize() override { return step("unminimize"); }
    patcher::Result<void> set_focus() override { return step("focus"); }

  private:
    patcher::Result<void> step(const std::string& name) {
        // Noted before the failure check, so the failing step itself shows up in steps.
        steps.push_back(name);
        if (name == fail_at) return std::unexpected(patcher::other_error("denied"));
        return {};
    }
};

TEST(FocusOnPageLoad, OwnPagesWhenFinished) {
    // The port does not matter, as the :5173 row shows, but the host must match whole:
    // localhost.site.test merely begins with an accepted one.
    const struct {
        const char* url;
        LoadEvent event;
        bool focused;
    } cases[] = {
        {"tirnel://tirnel.localhost/index.html", LoadEvent::finished, true},
        {"http://tirnel.localhost/", LoadEvent::finished, true},
        {"http://localhost:5173/", LoadEvent::finished, true},
        {"tirnel://tirnel.localhost/index.html", LoadEvent::started, false},
        {"https://site.test/", LoadEvent::finished, false},
        {"http://localhost.site.test/", LoadEvent::finished, false},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so steps from one case can't leak into the next.
        RecordingWindow window;
        std::ostringstream err;
        focus_on_page_load(window, c.url, c.event, err);
        const std::vector<std::string> expected =
            c.focused ? std::vector<std::string>{"show", "unminimize", "focus"}
                      : std::vector<std::string>{};
        EXPECT_EQ(window.steps, expected) << c.url;
        EXPECT_EQ(err.str(), "");
    }
}

TEST(FocusOnPageLoad, FailureStopsTheSteps) {
    RecordingWindow window;
    window.fail_at = "unminimize";
    std::ostringstream err;
    focus_on_page_load(window, "tirnel://tirnel.localhost/", LoadEvent::finished, err);
    // No "focus" here: the error from the second step must keep the third from running.
    EXPECT_EQ(window.steps, (std::vector<std::string>{"show", "unminimize"}));
    EXPECT_EQ(err.str(), "Could not focus launcher after startup: denied\n");
}

}  // namespace
}  // namespace tirnel::shell

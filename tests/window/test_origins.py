"""Only the app's own page may call; new windows never open."""

import os
import unittest

from harness import WindowTest
from maker_site import Site

WEBSITE = os.environ.get("TIRNEL_WEBSITE_HOST", "ws.invalid")


class OtherOrigins(WindowTest):
    @classmethod
    def prepare(cls):
        cls.site = Site(f"https://{WEBSITE}/news/from-frame")

    @classmethod
    def cleanup(cls):
        if getattr(cls, "site", None):
            cls.site.close()

    def test_1_frame_of_another_origin_cannot_call(self):
        self.clear_browser_log()
        result = self.session.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.addEventListener('message', e => { if (e.data && e.data.tried) done(e.data.tried); });"
            "const frame = document.createElement('iframe');"
            "frame.src = arguments[0]; document.body.appendChild(frame);", self.site.url("/frame.html"))
        self.assertEqual(len(result), 4)
        # The frame also clicked its link to a news article: refused as a
        # window, handed to the browser.
        news = f"https://{WEBSITE}/news/from-frame"
        self.wait_for(lambda: news in self.browser_urls(), what="the frame's news article")
        self.session.screenshot("window-with-remote-frame")
        # The same call from the app's own page does reach the opener.
        own = self.session.call("plugin:opener|open_url", {"url": "https://own.test/"})
        self.assertTrue(own["ok"], own)
        self.wait_for(lambda: "https://own.test/" in self.browser_urls(), what="the own page's URL")
        self.assertEqual(sorted(self.browser_urls()), sorted([news, "https://own.test/"]))
        self.assertEqual(len(self.session.cmd("GET", "/window/handles")), 1)

    def test_2_new_windows_are_refused_and_news_goes_to_the_browser(self):
        self.clear_browser_log()
        article = f"https://{WEBSITE}/news/2026/launch?x=1#top"
        refused = [
            f"https://{WEBSITE}/news",
            f"https://{WEBSITE}:8443/news/a",
            f"https://reader@{WEBSITE}/news/a",
            f"http://{WEBSITE}/news/a",
            f"https://sub.{WEBSITE}/news/a",
            self.site.url("/popup.html"),
        ]
        for url in refused + [article]:
            self.session.run("window.open(arguments[0], '_blank')", url)
        self.wait_for(lambda: self.browser_urls() == [article], what="the article in the stand-in browser")
        self.assertEqual(len(self.session.cmd("GET", "/window/handles")), 1)
        self.assertEqual(self.session.cmd("GET", "/url"), "tirnel://tirnel.localhost/index.html")

    def test_3_page_navigated_to_cannot_call(self):
        self.clear_browser_log()
        self.session.cmd("POST", "/url", {"url": self.site.url("/site.html")})
        self.wait_for(lambda: self.session.cmd("GET", "/title") == "tried", what="the remote page's attempt")
        self.session.screenshot("window-navigated-away")
        self.assertEqual(self.browser_urls(), [])
        self.session.cmd("POST", "/url", {"url": "tirnel://tirnel.localhost/index.html"})
        self.wait_for_own_page()


if __name__ == "__main__":
    unittest.main()

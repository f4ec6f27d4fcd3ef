"""Only the app's own top frame may call; nothing a page sends ends the launcher."""

import os
import subprocess
import time
import unittest

from harness import WebDriverError, WindowTest
from maker_site import Site

WEBSITE = os.environ.get("TIRNEL_WEBSITE_HOST", "ws.invalid")
DRAG_SOURCE = os.environ.get("TIRNEL_DRAG_SOURCE", "")

# What the framed page of another origin tries (maker_site.py), by name.
ATTEMPTS = {
    "no-cors-text", "no-cors-json", "no-cors-own-header", "cors-json", "cors-no-referrer", "cors-own-header",
    "blob-untyped", "blob-untyped-no-referrer", "blob-json", "blob-json-no-referrer",
    "blob-json-utf8", "blob-json-utf8-no-referrer", "beacon-blob", "beacon-text", "xhr-json",
    "form-text", "own-page-in-frame", "sync-xhr-asset", "sync-xhr-other-host", "sync-xhr-call",
}
# What the frame's synchronous requests could read: nothing of the launcher's.
SYNC_READS = {
    "sync-xhr-asset": "read 403 forbidden",
    "sync-xhr-other-host": "read 403 forbidden",
    "sync-xhr-call": "read 403 forbidden",
}


# Blob bodies (each holding a set_install_dir call) that scripts of the
# app's own origin post, and the status each gets: refused without the call
# header; with it, the header's "1" is no call, and the body is never read.
# The blank frame's fetch says "Referer: about:blank" and is refused; its
# XHR sends no Referer and reaches the shell.
OWN_BLOB_FORMS = {
    "fetch": 403, "fetch-typed": 403, "fetch-header": 400, "fetch-header-typed": 400,
    "fetch-header-empty": 400, "xhr-header": 400, "xhr-header-typed": 400,
    "frame-fetch-header": 403, "frame-xhr-header": 400,
}
OWN_BLOBS = """
const done = arguments[arguments.length - 1];
const call = JSON.stringify({id: 1, cmd: 'set_install_dir', args: {path: arguments[0] + '/own'}});
const header = {'Tirnel-Call': '1'};
const blob = type => new Blob([call], type ? {type} : {});
const frame = document.createElement('iframe');
document.body.appendChild(frame);
const blank = frame.contentWindow;
const viaFetch = (win, init) => win.fetch('/ipc', {method: 'POST', ...init}).then(r => r.status, String);
const viaXhr = (win, body, type) => new Promise(resolve => {
  const xhr = new win.XMLHttpRequest();
  xhr.open('POST', '/ipc');
  xhr.setRequestHeader('Tirnel-Call', '1');
  if (type) xhr.setRequestHeader('Content-Type', type);
  xhr.onload = () => resolve(xhr.status); xhr.onerror = () => resolve('error');
  xhr.send(body);
});
const forms = {
  'fetch': () => viaFetch(window, {body: blob()}),
  'fetch-typed': () => viaFetch(window, {body: blob('application/json')}),
  'fetch-header': () => viaFetch(window, {headers: header, body: blob()}),
  'fetch-header-typed': () => viaFetch(window, {headers: {...header, 'Content-Type': 'application/json'},
                                                body: blob('application/json')}),
  'fetch-header-empty': () => viaFetch(window, {headers: header, body: new Blob([])}),
  'xhr-header': () => viaXhr(window, blob()),
  'xhr-header-typed': () => viaXhr(window, blob('application/json'), 'application/json'),
  'frame-fetch-header': () => viaFetch(blank, {headers: header, body: new blank.Blob([call])}),
  'frame-xhr-header': () => viaXhr(blank, new blank.Blob([call])),
};
(async () => {
  const answers = {};
  for (const [name, send] of Object.entries(forms)) answers[name] = await send();
  frame.remove();
  done(answers);
})();
"""


class OtherOrigins(WindowTest):
    @classmethod
    def prepare(cls):
        cls.site = Site(f"https://{WEBSITE}/news/from-frame")
        cls.witness = os.path.join(cls.tmp, "witness")
        os.makedirs(cls.witness)

    @classmethod
    def cleanup(cls):
        if getattr(cls, "site", None):
            cls.site.close()

    def assert_still_ours(self):
        """The launcher runs, no attempt ran a command, and the own page still calls."""
        self.assertTrue(self.launcher_pids(), "the launcher process ended")
        self.assertEqual(os.listdir(self.witness), [])
        state = self.session.call("get_install_state")
        self.assertTrue(state["ok"], state)

    def frame_urls(self, selectors):
        """location.href inside each frame down the chain of CSS selectors;
        None for a frame that holds no document."""
        urls = []
        try:
            for selector in selectors:
                element = self.session.cmd("POST", "/element", {"using": "css selector", "value": selector})
                try:
                    self.session.cmd("POST", "/frame", {"id": element})
                except WebDriverError as e:
                    if "no such frame" not in str(e):
                        raise
                    urls.append(None)
                    break
                urls.append(self.session.run("return location.href"))
        finally:
            self.session.cmd("POST", "/frame", {"id": None})
        return urls

    def test_1_frame_of_another_origin_cannot_call(self):
        self.clear_browser_log()
        result = self.session.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.addEventListener('message', e => { if (e.data && e.data.tried) done(e.data.tried); });"
            "const frame = document.createElement('iframe');"
            "frame.src = arguments[0]; document.body.appendChild(frame);",
            self.site.url("/frame.html?witness=" + self.witness), timeout=120)
        self.assertEqual(set(result), ATTEMPTS)
        self.assertEqual({name: result[name] for name in SYNC_READS}, SYNC_READS)
        self.assert_still_ours()
        # The launcher's own page never loads inside the remote frame.
        outer, nested = self.frame_urls(["iframe[src*='frame.html']", "#own"])
        self.assertTrue(outer.startswith(self.site.url("/frame.html")), outer)
        self.assertFalse(nested and nested.startswith("tirnel:"), nested)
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
        self.session.cmd("POST", "/url", {"url": self.site.url("/site.html?witness=" + self.witness)})
        self.wait_for(lambda: self.session.cmd("GET", "/title") == "tried", timeout=120,
                      what="the remote page's attempts")
        self.session.screenshot("window-navigated-away")
        self.assertTrue(self.launcher_pids(), "the launcher process ended")
        self.assertEqual(os.listdir(self.witness), [])
        self.assertEqual(self.browser_urls(), [])
        self.session.cmd("POST", "/url", {"url": "tirnel://tirnel.localhost/index.html"})
        self.wait_for_own_page()
        self.assert_still_ours()

    def test_4_own_page_blob_bodies_leave_the_launcher_running(self):
        # From the top frame and from a same-origin blank frame; each answer
        # is the status, or what the request threw.
        answers = self.session.run_async(OWN_BLOBS, self.witness, timeout=120)
        self.assertEqual(answers, OWN_BLOB_FORMS)
        self.assert_still_ours()

    def test_6_the_own_page_never_loads_in_a_frame(self):
        self.session.run("const f = document.createElement('iframe'); f.id = 'self';"
                         "f.src = '/index.html'; document.body.appendChild(f);")
        time.sleep(2)
        (inner,) = self.frame_urls(["#self"])
        self.assertFalse(inner and inner.startswith("tirnel:"), inner)
        self.session.run("document.getElementById('self').remove()")
        self.assert_still_ours()

    def test_7_a_call_header_past_the_bound_is_refused_unread(self):
        # Calls padded with spaces inside their JSON to the bound and one
        # byte past it.
        statuses = self.session.run_async("""
          const done = arguments[arguments.length - 1];
          const call = size => {
            const head = '{"id":1,', tail = '"cmd":"get_install_state"}';
            return head + ' '.repeat(size - head.length - tail.length) + tail;
          };
          const send = size => fetch('/ipc', {method: 'POST', headers: {'Tirnel-Call': call(size)}})
            .then(r => r.status, String);
          (async () => done([await send(1 << 20), await send((1 << 20) + 1)]))();
        """, timeout=120)
        self.assertEqual(statuses, [200, 413])
        self.assert_still_ours()

    def drag_onto_window(self, uri):
        """Drags uri from another program's window and drops it on the page."""
        source = subprocess.Popen([DRAG_SOURCE, uri], env=self.env)
        try:
            subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "drag_source"],
                           env=self.env, check=True, capture_output=True, timeout=20)
            # Over the launcher's centre in small steps, as a hand moves.
            steps = ["mousemove", "100", "60", "mousedown", "1"]
            for x, y in ((110, 70), (130, 90), (400, 300), (700, 450), (900, 500), (910, 505)):
                steps += ["mousemove", str(x), str(y), "sleep", "0.2"]
            subprocess.run(["xdotool", *steps, "mouseup", "1", "sleep", "1"], env=self.env, check=True,
                           capture_output=True, timeout=30)
        finally:
            source.terminate()
            source.wait(10)

    def test_5_dropped_files_and_links_leave_the_page(self):
        dropped = os.path.join(self.tmp, "dropped.html")
        with open(dropped, "w") as f:
            f.write("<title>dropped</title>")
        for uri in ("file://" + dropped, self.site.url("/dropped.html")):
            with self.subTest(uri=uri):
                self.session.run("window.beforeDrop = true")
                self.drag_onto_window(uri)
                time.sleep(1)
                self.assertEqual(self.session.cmd("GET", "/url"), "tirnel://tirnel.localhost/index.html")
                self.assertTrue(self.session.run("return window.beforeDrop === true"), "the page was replaced")
        self.assert_still_ours()


if __name__ == "__main__":
    unittest.main()

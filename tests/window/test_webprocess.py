"""The launcher's page when its web process stops answering or ends: a news
page that loops for ever, the process killed once, and killed again and
again.

The page's web process is the launcher's WebKitWebProcess child; a kill is
SIGKILL, which is how a crash or the out-of-memory killer looks to the shell.
"""

import os
import signal
import subprocess
import time
import unittest

from harness import HELPERS, LAUNCHER, Session, WindowTest, free_port
from test_news import NEWS_URL, TIMED_OUT, StandInSite, isolated, stage_site

# The news-embed page as a hostile site could make it: it loads, then its
# script never returns, which holds the web process it shares with the page.
LOOPING_HTML = (b"<!doctype html><html><body><h1>News</h1>"
                b"<script>setTimeout(() => { for (;;) {} }, 200);</script></body></html>")
FATAL_LINE = "the web view's process ended 3 times within a minute"


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                name, rest = f.read().split("(", 1)[1].rsplit(")", 1)
        except OSError:
            continue
        fields = rest.split()
        if int(fields[1]) == pid and fields[0] != "Z":
            found.append((int(entry), name))
    return found


class WebProcessTest(WindowTest):
    @classmethod
    def start_session(cls):
        """The launcher started here, and the driver attached to it: when the
        page's process ends the driver drops its session, and a new one
        finds the same launcher."""
        inspector = free_port()
        cls.launcher_log = os.path.join(cls.tmp, "launcher.log")
        with open(cls.launcher_log, "ab") as log:
            cls._procs.append(subprocess.Popen([cls.launcher, "--automation"], stdout=log, stderr=subprocess.STDOUT,
                                               env={**cls.env, "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{inspector}"}))
        cls.driver_port = cls.start_driver(f"--target=127.0.0.1:{inspector}")
        cls.reconnect()

    @classmethod
    def reconnect(cls, timeout=30):
        if cls.session:
            cls.session.close()
        sessions = []
        cls.wait_for(lambda: sessions.append(Session(cls.driver_port, {})) or True, timeout=timeout,
                     what="a driver session")
        cls.session = sessions[-1]
        cls.wait_for(lambda: cls.session.run("return document.readyState === 'complete'"), timeout=timeout,
                     what="the page")

    def web_process(self, launcher=None):
        """The pid of the launcher's live web process, or None."""
        pids = [launcher] if launcher else self.launcher_pids()
        found = [child for pid in pids for child, name in children(pid) if name.startswith("WebKitWebProces")]
        return found[0] if len(found) == 1 else None

    def new_web_process(self, old, timeout, launcher=None):
        found = []
        self.wait_for(lambda: found.append(self.web_process(launcher)) or found[-1] not in (None, old),
                      timeout=timeout, what="a new web process")
        return found[-1]

    def mark_page(self):
        self.session.run("window.replaced = true")

    def wait_for_fresh_page(self, timeout):
        """A page loaded since mark_page whose channel answers, reached
        through a new driver session (a dead process ends the old one)."""
        deadline = time.time() + timeout
        self.reconnect(timeout)
        s = self.session
        self.wait_for(lambda: s.run("return !window.replaced && document.readyState === 'complete'"),
                      timeout=deadline - time.time(), what="a fresh page")
        s.run(HELPERS)
        answer = s.call("get_install_state", timeout=max(1, deadline - time.time()))
        self.assertTrue(answer["ok"], answer)
        self.assertLess(time.time(), deadline)

    def pass_gate(self):
        self.wait_for(lambda: self.session.run("const b = document.querySelector('.gate-continue');"
                                               "if (b) b.click(); return !!document.querySelector('.news-panel')"),
                      what="the main page")


@unittest.skipUnless(isolated(), "needs the namespaces of isolated.sh")
class LoopingNews(WebProcessTest):
    @classmethod
    def prepare(cls):
        cls.certs, _ = stage_site(cls.tmp, known=True)
        cls.site = StandInSite("answers", cls.certs, page=LOOPING_HTML)

    @classmethod
    def cleanup(cls):
        cls.site.close()

    def embed_requests(self):
        return [line for line in self.site.requests if line.split()[1] == "/news/embed"]

    def click_window(self):
        """What a player does with a window that seems stuck: a click into
        the page (the window is centred on the screen)."""
        subprocess.run(["xdotool", "mousemove", "960", "540", "click", "1"], env=self.env, capture_output=True)

    def test_a_hung_page_is_ended_and_the_site_never_framed_again(self):
        self.pass_gate()
        self.wait_for(lambda: any(r.startswith("GET ") for r in self.embed_requests()), what="the looping news page")
        asked = len(self.embed_requests())
        old = self.web_process()
        self.assertIsNotNone(old)
        self.mark_page()
        time.sleep(1)  # the news page's script has begun its loop
        begun = time.time()
        # The player moves and clicks, which alone never makes the web engine
        # report the silence: the shell's own pings find it.
        self.wait_for(lambda: self.click_window() or self.web_process() not in (None, old), timeout=30,
                      what="the hung web process replaced")
        self.wait_for_fresh_page(timeout=30 - (time.time() - begun))
        self.pass_gate()
        s = self.session
        # At once, not after the panel's own time-out, and with no frame.
        panel = s.run("const o = document.querySelector('.news-overlay');"
                      "return {text: o.querySelector('p').textContent, overlay: !o.classList.contains('is-hidden'),"
                      " frames: document.querySelectorAll('iframe').length, button: !!o.querySelector('button')}")
        self.assertEqual(panel, {"text": TIMED_OUT, "overlay": True, "frames": 0, "button": True})
        s.screenshot("webprocess-after-hang")
        self.clear_browser_log()
        button = s.cmd("POST", "/element", {"using": "css selector", "value": ".news-overlay button"})
        s.cmd("POST", f"/element/{next(iter(button.values()))}/click", {})
        self.wait_for(lambda: self.browser_urls() == [NEWS_URL], what="the news page in the browser")
        # Any later load of the page in this run stays away from the site too.
        self.mark_page()
        s.cmd("POST", "/url", {"url": "tirnel://tirnel.localhost/index.html"})
        self.wait_for_fresh_page(timeout=30)
        self.pass_gate()
        time.sleep(2)
        self.assertEqual(self.session.run("return document.querySelectorAll('iframe').length"), 0)
        self.assertEqual(len(self.embed_requests()), asked)


class KilledWebProcess(WebProcessTest):
    def test_b_page_comes_back_and_starts_over(self):
        self.pass_gate()
        self.mark_page()
        old = self.web_process()
        self.assertIsNotNone(old)
        os.kill(old, signal.SIGKILL)
        self.wait_for_fresh_page(timeout=10)
        # The gate comes first again, as on any start.
        self.assertFalse(self.session.run("return !!document.querySelector('.news-panel')"))
        self.pass_gate()
        self.session.screenshot("webprocess-after-kill")


class WebProcessEndsAgainAndAgain(WebProcessTest):
    @classmethod
    def start_session(cls):
        """A launcher of its own, whose status and error stream the test reads."""

    def test_c_third_end_within_a_minute_is_a_fatal_stop(self):
        err_path = os.path.join(self.tmp, "stderr")
        with open(err_path, "wb") as err:
            launcher = subprocess.Popen([LAUNCHER], env=self.env, stdout=subprocess.DEVNULL, stderr=err)
        try:
            process = self.new_web_process(None, timeout=30, launcher=launcher.pid)
            for _ in range(2):
                time.sleep(1)  # well under way, as a process that crashes
                os.kill(process, signal.SIGKILL)
                process = self.new_web_process(process, timeout=10, launcher=launcher.pid)
            time.sleep(1)
            os.kill(process, signal.SIGKILL)
            status = launcher.wait(10)
        finally:
            if launcher.poll() is None:
                launcher.kill()
                launcher.wait()
        with open(err_path) as f:
            self.assertEqual((status, f.read()), (101, FATAL_LINE + "\n"))


if __name__ == "__main__":
    unittest.main()

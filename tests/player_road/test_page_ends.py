"""The page's web process ends while an update downloads: killed (as a
crash or the out-of-memory killer ends it), and ended by the launcher itself
because a looping news page hung it. The fresh page finds the interrupted
update and carries it on through its own flow, with its Cancel; it never
shows a failure that did not happen (no "installation is busy").

The launcher is started here and the driver attached to it, so that a new
driver session finds the same launcher after each end of its web process.
"""

import os
import shutil
import signal
import tempfile
import time
import unittest

import harness
import road_support as road
from test_news import StandInSite, isolated, stage_site
from test_webprocess import WebProcessTest

WORK = None
CLOUD = None
RELEASES = {}

# What the page shows, read in one go: the status line, whether any text of
# the page says "busy", and which of the bar's buttons are there.
SAMPLE = """
const line = document.querySelector('[data-testid=install-status]');
const buttons = [...document.querySelectorAll('button')].map(b => b.textContent.trim());
return {status: line ? line.textContent : null, busy: document.body.innerText.includes('busy'),
        cancel: buttons.includes('Cancel'), retry: buttons.includes('Retry')};
"""

# The news frame's page: it shows some news and asks its own site every
# 300 ms whether to hang; once the site says so, its script never returns,
# which holds the web process it shares with the launcher's page.
HANGING_NEWS = (b"<!doctype html><html><body><h1>News</h1><script>"
                b"setInterval(async () => { const r = await fetch('/news/hang', {cache: 'no-store'});"
                b" if ((await r.text()) === 'HANG') for (;;) {} }, 300);"
                b"</script></body></html>")


def build(root, files, seed):
    """The game executable and `files` packs of 1 MiB each: one chunk each."""
    os.makedirs(root)
    shutil.copyfile(road.STAND_IN_GAME, os.path.join(root, "Kestrun.exe"))
    for i in range(files):
        road.write(f"{root}/Content/Paks/part{i:02d}.pak", road.noise(road.MiB, seed + i))


def setUpModule():
    global WORK, CLOUD
    road.need(road.STAND_IN_GAME, "stand-in game")
    WORK = tempfile.mkdtemp(prefix="tirnel-page-ends-")
    CLOUD = os.path.join(WORK, "cloud")
    for version, files, seed in (("1.0.0", 2, 10), ("1.1.0", 12, 100)):
        folder = os.path.join(WORK, "build-" + version)
        build(folder, files, seed)
        road.pack(folder, CLOUD, version)
        RELEASES[version] = road.shipped_files(folder)


def tearDownModule():
    if WORK:
        shutil.rmtree(WORK, ignore_errors=True)


class PageEndTest(WebProcessTest):
    """1.0.0 installed, 1.1.0 the latest on a slow server: the page starts
    the update by itself, and it lasts long enough to be met by the ends."""

    rate = None  # until 1.0.0 is installed

    @classmethod
    def prepare(cls):
        # 12 MiB in four connections: about 25 s of download.
        road.serve_known_install(cls, WORK, CLOUD, "128k")

    def setUp(self):
        self.lines = []  # every text the status lines of the pages showed
        self.page = road.Page(self.session, type(self).__name__)

    def pending(self):
        return os.path.exists(os.path.join(self.install_dir, ".tirnel-update", "pending.json"))

    def sample(self):
        found = self.session.run(SAMPLE)
        if found["busy"] or found["retry"]:
            self.fail(f"the page shows a failure: {found}")
        return found

    def watch(self, until, timeout, what):
        """Samples the page every 0.1 s until until(sample) holds; fails at
        once when the page shows a failure."""
        last = []
        try:
            harness.WindowTest.wait_for(lambda: last.append(self.sample()) or until(last[-1]), timeout, what)
        except AssertionError as e:
            raise AssertionError(f"{e}; the page showed {last[-1:]}") from None
        return last[-1]

    def running(self, sample):
        """A sync of this page that has reported progress, with its Cancel."""
        return sample["cancel"] and sample["status"] not in (None, "Preparing sync...")

    def downloading(self, sample):
        status = sample["status"] or ""
        return sample["cancel"] and status.startswith("Downloading") and " 0 B /" not in status

    def fresh_page(self, old, timeout):
        """The page that replaced the one of web process old, its status
        line recorded from now on; returns its web process."""
        new = self.new_web_process(old, timeout)
        self.reconnect(timeout)
        self.wait_for(lambda: self.session.run("return !window.replaced"), timeout, "a fresh page")
        self.page = road.Page(self.session, type(self).__name__ + f"-{new}")
        self.page.record()
        return new

    def keep_lines(self):
        """Keeps what the status line showed, also between two samples."""
        self.lines += [line for line, _, _ in self.page.seen()]

    def assert_never_failed(self):
        self.keep_lines()
        self.assertEqual([line for line in self.lines if "busy" in (line or "")], [], self.lines)

    def assert_installed(self, version):
        self.assertEqual(road.installed_files(self.install_dir), RELEASES[version])
        self.assertFalse(self.pending())


class KilledDuringUpdate(PageEndTest):
    def test_the_fresh_page_carries_the_update_on_with_its_cancel(self):
        self.page.record()
        self.watch(self.downloading, 120, "the update downloading")
        self.keep_lines()
        self.mark_page()
        process = self.web_process()
        self.assertIsNotNone(process)
        os.kill(process, signal.SIGKILL)
        killed = time.time()
        process = self.fresh_page(process, 15)
        self.watch(self.running, 15 - (time.time() - killed), "the update and its Cancel within 15 s")
        self.page.shot("update-after-kill")

        self.page.click(self.page.button("Cancel"))
        self.watch(lambda s: s["status"] == "Resume update to 1.1.0", 30, "the resumable update")
        self.page.shot("cancelled")
        self.page.click(self.page.button("Resume"))
        self.watch(self.downloading, 60, "the resumed update downloading")
        self.assertTrue(self.pending())
        self.keep_lines()
        self.mark_page()
        os.kill(process, signal.SIGKILL)
        self.fresh_page(process, 15)
        self.watch(lambda s: (s["status"] or "").startswith("Ready to play"), 180, "the update to end")
        self.page.shot("ready")
        self.assert_never_failed()
        self.assert_installed("1.1.0")


@unittest.skipUnless(isolated(), "needs the namespaces of isolated.sh")
class HungDuringUpdate(PageEndTest):
    @classmethod
    def prepare(cls):
        super().prepare()
        cls.certs, _ = stage_site(cls.tmp, known=True)
        cls.news = StandInSite("answers", cls.certs, page=HANGING_NEWS)

    @classmethod
    def cleanup(cls):
        cls.news.close()

    def test_the_hung_page_is_ended_and_the_fresh_one_finishes_the_update(self):
        self.page.record()
        self.watch(self.downloading, 120, "the update downloading")
        self.wait_for(lambda: any(r.startswith("GET /news/hang") for r in self.news.requests), 30,
                      "the news frame asking its site")
        self.keep_lines()
        self.mark_page()
        process = self.web_process()
        self.assertIsNotNone(process)
        # From here on the page's scripts never return: the driver is not
        # asked anything until the launcher has replaced its web process.
        self.news.page = b"HANG"
        self.fresh_page(process, 40)
        self.assertTrue(self.pending())
        self.watch(self.running, 15, "the update and its Cancel")
        self.page.shot("update-after-hang")
        self.watch(lambda s: (s["status"] or "").startswith("Ready to play"), 180, "the update to end")
        self.page.shot("ready")
        self.assertEqual(self.session.run("return document.querySelectorAll('iframe').length"), 0)
        self.assert_never_failed()
        self.assert_installed("1.1.0")


if __name__ == "__main__":
    unittest.main()

"""No page but the launcher's own gets a native prompt: what a framed site
of another origin asks for (a sign-in, permissions, downloads, file and
colour choosers, script dialogs) is refused without showing anything, and
the launcher goes on."""

import os
import shutil
import subprocess
import time
import unittest

from harness import WindowTest
from maker_site import Site
from test_news import StandInSite, isolated, stage_site
from update_server import UpdateServer

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# Each prompt page's kind and what the frame learns from its request. Under
# WebDriver, WebKit's own automation session cancels file choosers and drops
# print requests before the window is asked: file choosers are tried below
# without WebDriver, in the news frame (whose sandbox refuses printing).
PROMPTED = {
    "permissions": {"pointer-lock": "refused"},
    "downloads": "tried",
    "script-dialogs": {"alert": "undefined", "confirm": False, "prompt": None},
    "color-chooser": "none",
}

LISTEN = """
window.prompted = {};
window.addEventListener('message', e => { if (e.data && e.data.prompted) window.prompted[e.data.prompted] = e.data.result; });
return true;
"""

# A frame of its own that the test can click into, on top of the page.
FRAME = """
const frame = document.createElement('iframe');
frame.id = arguments[0]; frame.src = arguments[1];
frame.style = 'position: fixed; left: 20px; top: 20px; width: 480px; height: 320px; z-index: 99999; background: white';
frame.onload = () => frame.dataset.loaded = 'yes';
document.body.appendChild(frame);
"""


def visible_windows(env):
    """The names of the mapped top-level windows on the X screen."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=env,
                         capture_output=True, text=True).stdout.split()
    return sorted(subprocess.run(["xdotool", "getwindowname", window], env=env, capture_output=True,
                                 text=True).stdout.strip() for window in ids)


class FramedPrompts(WindowTest):
    # The driver leaves a script dialog as it is, rather than dismissing it
    # as the next command comes: a dialog shown stays to be seen.
    capabilities = {"unhandledPromptBehavior": "ignore"}

    @classmethod
    def prepare(cls):
        cls.site = Site("https://news.invalid/")

    @classmethod
    def cleanup(cls):
        if getattr(cls, "site", None):
            cls.site.close()

    def setUp(self):
        self.session.run(LISTEN)

    def tearDown(self):
        self.session.run("document.querySelectorAll('iframe').forEach(f => f.id.startsWith('prompt') && f.remove())")

    def saved_files(self):
        """Files anywhere under the scratch folder (home and download folder
        included) named as the site's downloads are."""
        return [name for _, _, files in os.walk(self.tmp) for name in files if name.startswith("tirnel-download")]

    def in_frame(self, frame_id, fn):
        s = self.session
        element = s.cmd("POST", "/element", {"using": "css selector", "value": "#" + frame_id})
        s.cmd("POST", "/frame", {"id": element})
        try:
            return fn()
        finally:
            s.cmd("POST", "/frame", {"id": None})

    def frame_text(self, frame_id):
        return self.in_frame(frame_id, lambda: self.session.run("return document.body ? document.body.innerText : ''"))

    def press(self, frame_id):
        """Clicks the frame's button as a player would, once it has loaded."""
        def click():
            go = self.session.cmd("POST", "/element", {"using": "css selector", "value": "#go"})
            self.session.cmd("POST", f"/element/{go[ELEMENT]}/click", {})
            return True
        self.wait_for(lambda: self.in_frame(frame_id, click), what="the framed page's button")

    def assert_nothing_shown(self, shot):
        """No dialog window, nothing saved; the launcher runs and its own page calls."""
        self.screen_shot(shot)
        self.assertEqual(visible_windows(self.env), ["Tirnel Launcher"])
        self.assertEqual(self.saved_files(), [])
        self.assertTrue(self.launcher_pids(), "the launcher process ended")
        state = self.session.call("get_install_state")
        self.assertTrue(state["ok"], state)

    def test_1_every_other_prompt_is_refused_unshown(self):
        s = self.session
        for kind, expected in PROMPTED.items():
            with self.subTest(kind):
                frame_id = "prompt-" + kind
                s.run(FRAME, frame_id, self.site.url("/prompt/" + kind))
                self.press(frame_id)
                self.wait_for(lambda: s.run("return arguments[0] in window.prompted", kind),
                              what=f"the frame's {kind} to end")
                self.assertEqual(s.run("return window.prompted[arguments[0]]", kind), expected)
                self.assert_nothing_shown("prompt-" + kind)
                s.run("document.getElementById(arguments[0]).remove()", frame_id)

    def test_2_a_sign_in_the_frame_asks_for_gets_no_credential(self):
        s = self.session
        s.run(FRAME, "prompt-sign-in", self.site.url("/sign-in"))
        # The frame gets the site's own page for a refused sign-in. (While
        # the sign-in is asked for, its load never ends.)
        self.wait_for(lambda: s.run("return document.getElementById('prompt-sign-in').dataset.loaded === 'yes'"),
                      what="the frame's load to end")
        self.assertIn("The site's own sign-in page", self.frame_text("prompt-sign-in"))
        self.assert_nothing_shown("prompt-sign-in")


# The maker's news page as the launcher frames it, all of it one file input
# painted a colour the launcher's page never shows.
NEWS_FILE_INPUT = (b"<!doctype html><html><body style='margin:0; background:#ff00ff'>"
                   b"<input type='file' style='position:fixed; inset:0; width:100%; height:100%; opacity:0'>"
                   b"</body></html>")
MAGENTA = b"\xff\x00\xff" * 4


@unittest.skipUnless(isolated(), "needs the namespaces of isolated.sh")
class NewsFrameFileChooser(WindowTest):
    """The launcher as a player starts it, without WebDriver: under WebDriver,
    WebKit's automation session cancels every file chooser itself."""

    @classmethod
    def prepare(cls):
        certs, _ = stage_site(cls.tmp, known=True)
        cls.site = StandInSite("answers", certs, NEWS_FILE_INPUT)
        # No newer launcher: the gate opens on the main page by itself.
        cls.updates = UpdateServer(cls.tmp)
        cls.updates.routes = {"/latest.json": (204, b"", {})}
        cls.env.update({"TIRNEL_TEST_CA_BUNDLE": cls.updates.ca_bundle,
                        "TIRNEL_TEST_UPDATE_ENDPOINTS": cls.updates.url("/latest.json")})

    @classmethod
    def start_session(cls):
        with open(os.path.join(cls.tmp, "driver.log"), "ab") as log:
            cls._procs.append(subprocess.Popen([cls.launcher], env=cls.env, stdout=log, stderr=subprocess.STDOUT))

    @classmethod
    def cleanup(cls):
        for server in ("site", "updates"):
            if getattr(cls, server, None):
                getattr(cls, server).close()

    def news_frame_centre(self):
        """Where the news page shows on the screen, from a grab of it."""
        tool = shutil.which("import-im6.q16") or shutil.which("import")
        grab = subprocess.run([tool, "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                              capture_output=True, check=True).stdout
        # "P6\n<width> <height>\n255\n", then three bytes a pixel.
        _, size, _, pixels = grab.split(b"\n", 3)
        width = int(size.split()[0])
        if MAGENTA not in pixels:
            return None
        first, last = pixels.find(MAGENTA) // 3, pixels.rfind(MAGENTA) // 3
        return (first % width + last % width) // 2, (first // width + last // width) // 2

    def test_a_file_chooser_of_the_news_frame_is_refused(self):
        found = []
        self.wait_for(lambda: found.append(self.news_frame_centre()) or found[-1], timeout=60,
                      what="the news page on the screen")
        x, y = found[-1]
        # The pointer leaves at once, so no tooltip of the input shows.
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1", "mousemove", "0", "0"], env=self.env,
                       check=True)
        time.sleep(2)
        self.screen_shot("prompt-news-file-chooser")
        self.assertEqual(visible_windows(self.env), ["Tirnel Launcher"])
        self.assertTrue(self.launcher_pids(), "the launcher process ended")


if __name__ == "__main__":
    unittest.main()

"""The page under a player's hands in the real launcher window: a double
click on Retry while an update is due, focus around the two dialogs, and a
Cancel pressed in the moment after a resumed update ended, while the page
reads the state again.

The page's calls to the launcher are watched at the page's edge (its fetch),
where one chosen call can be held back for a moment: that stands for a slow
answer of the launcher and makes each moment repeatable. Everything behind
it, the launcher, its engine and the HTTPS patch server, is real.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness
import road_support as road

WORK = None
CLOUD = None
RELEASES = {}

# Every /ipc call's command, in order, in window.handsCalls; handsHold(cmd)
# keeps the next call of cmd from leaving until handsRelease(cmd).
WATCH = """
if (!window.handsCalls) {
  window.handsCalls = [];
  const holds = {}, releases = {};
  window.handsHeld = [];
  window.handsHold = cmd => { holds[cmd] = new Promise(r => { releases[cmd] = r; }); };
  window.handsRelease = cmd => { if (releases[cmd]) releases[cmd](); };
  const send = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    let cmd = null;
    try { cmd = JSON.parse(init.headers["Tirnel-Call"]).cmd; } catch (e) {}
    if (cmd) {
      window.handsCalls.push(cmd);
      const hold = holds[cmd];
      if (hold) { delete holds[cmd]; window.handsHeld.push(cmd); await hold; }
    }
    return send(url, init);
  };
}
return true;
"""


def build_release(root, seed):
    """About 8 MB in a few files: enough for a download that lasts a while
    on a slowed server."""
    os.makedirs(root)
    shutil.copyfile(road.STAND_IN_GAME, os.path.join(root, "Kestrun.exe"))
    for i in range(4):
        road.write(f"{root}/Content/Paks/part{i}.pak", road.noise(2 * road.MiB, seed + i))


def setUpModule():
    global WORK, CLOUD
    road.need(road.STAND_IN_GAME, "stand-in game")
    WORK = tempfile.mkdtemp(prefix="tirnel-hands-")
    CLOUD = os.path.join(WORK, "cloud")
    for version, seed in (("1.0.0", 10), ("1.1.0", 20)):
        build = os.path.join(WORK, "build-" + version)
        build_release(build, seed)
        road.pack(build, CLOUD, version)
        RELEASES[version] = road.shipped_files(build)


def tearDownModule():
    if WORK:
        shutil.rmtree(WORK, ignore_errors=True)


class HandsTest(harness.WindowTest):
    rate = None
    time_scale = "0.1"

    @classmethod
    def setUpClass(cls):
        road.serve_own_site(cls, WORK, CLOUD)
        cls.extra_env = road.launcher_env(cls.nginx, cls.time_scale)
        super().setUpClass()
        cls.page = road.Page(cls.session, cls.__name__)

    def watch(self):
        self.session.run(WATCH)

    def calls(self, cmd):
        return self.session.run("return window.handsCalls.filter(c => c === arguments[0]).length", cmd)

    def hold(self, cmd):
        self.session.run("window.handsHold(arguments[0])", cmd)

    def wait_held(self, cmd):
        self.page.wait(lambda: self.session.run("return window.handsHeld.includes(arguments[0])", cmd), 30,
                       f"{cmd} to be held")

    def release(self, cmd):
        self.session.run("window.handsRelease(arguments[0])", cmd)

    def choose_folder(self):
        p = self.page
        p.wait_status("Install required", 60)
        p.click(p.button("Install"))
        p.wait(lambda: p.has_text("Choose install location"), 10, "the location dialog")
        p.type_into("Game folder", self.install_dir)
        p.click(p.button("Install here"))

    def double_click(self, xpath):
        element = self.page.find(xpath)[0]
        origin = {"element-6066-11e4-a52e-4f735466cecf": element}
        self.session.cmd("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "origin": origin, "x": 0, "y": 0},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        self.session.cmd("DELETE", "/actions")

    def keys(self, *names):
        """Presses keys one after the other; "Shift+Tab" holds Shift for Tab."""
        codes = {"Tab": "\ue004", "Shift": "\ue008", "Escape": "\ue00c"}
        actions = []
        for name in names:
            held = name.split("+")
            actions += [{"type": "keyDown", "value": codes[k]} for k in held]
            actions += [{"type": "keyUp", "value": codes[k]} for k in reversed(held)]
        self.session.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.session.cmd("DELETE", "/actions")

    def focused(self):
        """The focused control's name, "page" for the document, "dialog" inside a dialog."""
        return self.session.run("""
            const e = document.activeElement;
            if (!e || e === document.body) return "page";
            if (e.closest("[role=dialog], dialog[open]")) return "dialog";
            return e.getAttribute("aria-label") || e.textContent.trim();""")

    def assert_installed(self, version):
        self.assertEqual(road.installed_files(self.install_dir), RELEASES[version])


class DoubleRetry(HandsTest):
    """1.0.0 is installed, 1.1.0 is out; the release list cannot be read at
    first, so the bar offers Retry with the update due behind it."""

    @classmethod
    def prepare(cls):
        os.makedirs(cls.install_dir)
        subprocess.run([road.STAVEMILL, "sync", cls.nginx.base, cls.install_dir, "1.0.0"], check=True,
                       capture_output=True, env=dict(os.environ, TIRNEL_TEST_CA_BUNDLE=cls.nginx.cert))
        road.set_channels(cls.site, "1.1.0", ["1.0.0", "1.1.0"])

    def test_a_double_click_on_retry_makes_one_sync(self):
        p = self.page
        p.wait_status("Install required", 60)
        self.nginx.stop()
        self.choose_folder()
        # The folder is stored; its state or its update fails without the server.
        p.wait(lambda: p.find(p.button("Retry")), 120, "Retry")
        p.shot("retry-offered")
        self.nginx.restart_same_port()
        self.watch()
        self.hold("get_install_state")
        p.record()
        self.double_click(p.button("Retry"))
        self.wait_held("get_install_state")
        # While Retry's read runs nothing else starts a sync or opens a dialog.
        for label in ("Retry", "Graphics"):
            self.assertFalse(self.session.cmd("GET", f"/element/{p.find(p.button(label))[0]}/enabled"), label)
        folder = p.find("//button[@aria-label='Change game folder']")[0]
        self.assertFalse(self.session.cmd("GET", f"/element/{folder}/enabled"))
        p.shot("retry-pending")
        self.release("get_install_state")
        line = p.wait_status(lambda t: t is not None and t.startswith("Ready to play —"), 120, "the update to end")
        p.shot("updated")
        self.assertEqual(self.calls("get_install_state"), 2, "Retry's read and the one after the sync")
        self.assertEqual(self.calls("start_sync"), 1)
        lines = [t for t, _, _ in p.seen()]
        self.assertFalse([t for t in lines if t and "busy" in t], lines)
        self.assertRegex(line, r"downloaded [0-9.]+ (MB|KB)$")
        self.assert_installed("1.1.0")

    def test_b_dialogs_give_focus_back_and_hold_the_page_behind(self):
        p = self.page
        for close in ("Close", "Escape"):
            p.click(p.button("Graphics"))
            p.click(p.button("Save profile"), 10)  # enabled once the profile is read; saves none
            p.wait(lambda: p.has_text("Saved. Your choice"), 10, "the save")
            if close == "Escape":
                self.keys("Escape")
            else:
                p.click(p.button("Close"))
            p.wait(lambda: self.focused() == "Graphics", 10, f"focus on Graphics after {close}")
        p.click("//button[@aria-label='Change game folder']")
        p.wait(lambda: p.has_text("Use this folder"), 10, "the location dialog")
        layer = p.find("//div[@class='location-layer']")[0]
        self.session.cmd("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "origin": {"element-6066-11e4-a52e-4f735466cecf": layer},
                         "x": -600, "y": -350},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        self.session.cmd("DELETE", "/actions")
        reached = []
        for _ in range(6):
            self.keys("Shift+Tab")
            reached.append(self.focused())
        p.shot("location-after-shift-tab")
        self.assertEqual([r for r in reached if r not in ("dialog", "page")], [], reached)
        p.click(p.button("Cancel"))
        p.wait(lambda: self.focused() == "Change game folder", 10, "focus on the folder button")


class CancelAfterResume(HandsTest):
    """An install of 1.0.0 cancelled half way; 1.1.0 comes out; Resume
    finishes 1.0.0, and Cancel is pressed while the page reads the state."""

    rate = "128k"  # per connection: the download lasts some seconds

    def test_cancel_during_the_read_after_a_resume_stops_the_chained_update(self):
        p = self.page
        self.choose_folder()
        p.wait(lambda: (p.status() or "").startswith("Downloading") and " 0 B /" not in p.status(), 60,
               "some bytes downloaded")
        p.click(p.button("Cancel"))
        p.wait_status("Resume update to 1.0.0", 30)
        road.set_channels(self.site, "1.1.0", ["1.0.0", "1.1.0"])
        self.watch()
        self.hold("get_install_state")
        p.click(p.button("Resume"))
        self.wait_held("get_install_state")
        self.assertEqual(self.calls("start_sync"), 1)
        p.shot("resumed-reading")
        p.click(p.button("Cancel"))
        self.release("get_install_state")
        p.wait_status("Update available", 60)
        # Long enough for a chained sync to show itself.
        p.wait(lambda: self.calls("cancel_sync") == 1, 10, "the cancel call")
        p.s.run_async("setTimeout(arguments[arguments.length - 1], 2000)")
        p.shot("cancel-kept")
        self.assertEqual(self.calls("start_sync"), 1)
        self.assertEqual(p.status(), "Update available")
        self.assert_installed("1.0.0")
        # The next Update is a run of its own and goes to 1.1.0.
        p.click(p.button("Update"))
        p.wait_status(lambda t: t is not None and t.startswith("Ready to play —"), 120, "the update to end")
        self.assertEqual(self.calls("start_sync"), 2)
        self.assert_installed("1.1.0")


if __name__ == "__main__":
    unittest.main()

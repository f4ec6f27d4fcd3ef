#!/usr/bin/env python3
"""The launcher part of scripts/demo: serves a release folder (with its
channels.json) over HTTPS on loopback with nginx, starts the launcher of a
test build against it, and installs the latest release through the page as
a player would, saving a screenshot of each step.

With a working display the window opens there and stays open, once the
install is done, until its window is closed (when run from a terminal);
without one it runs under Xvfb.

Usage: demo_launcher.py CLOUD LAUNCHER SCREENSHOTS
"""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
cloud, launcher, shots = (os.path.abspath(a) for a in sys.argv[1:4])
os.environ["TIRNEL_LAUNCHER"] = launcher
os.environ["TIRNEL_SCREENSHOTS"] = shots
sys.path[:0] = [os.path.join(repo, "tests", "window"), os.path.join(repo, "tests", "player_road")]

import harness  # noqa: E402
import road_support as road  # noqa: E402


def display_works():
    if not os.environ.get("DISPLAY"):
        return False
    return subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, timeout=10).returncode == 0


ON_SCREEN = display_works()


class DemoInstall(harness.WindowTest):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tirnel-demo-launcher-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        # Slowed a little, so that the download can be watched.
        cls.nginx = road.Nginx(cloud, os.path.join(cls.work, "nginx"), "2m")
        cls.addClassCleanup(cls.nginx.stop)
        cls.install_dir = os.path.join(cls.work, "Games", "Tirnel")
        cls.extra_env = {
            "TIRNEL_PATCH_URL": cls.nginx.base,
            "TIRNEL_TEST_CA_BUNDLE": cls.nginx.cert,
            "TIRNEL_TEST_UPDATE_ENDPOINTS": cls.nginx.base + "/launcher/latest.json",
        }
        if ON_SCREEN:
            authority = os.environ.get("XAUTHORITY", os.path.expanduser("~/.Xauthority"))
            if os.path.exists(authority):
                cls.extra_env["XAUTHORITY"] = authority
        super().setUpClass()

    @classmethod
    def _start_xvfb(cls):
        return os.environ["DISPLAY"] if ON_SCREEN else super()._start_xvfb()

    def test_install_through_the_page(self):
        p = road.Page(self.session, "demo")
        p.wait_status("Install required", 60)
        p.shot("first-start")
        p.click(p.button("Install"))
        p.wait(lambda: p.has_text("Choose install location"), 10, "the location dialog")
        p.type_into("Game folder", self.install_dir)
        p.shot("location-dialog")
        p.click(p.button("Install here"))
        p.wait_status("Downloading", 120)
        p.shot("downloading")
        line = p.wait_status("Ready to play", 300)
        p.shot("installed")
        print(f"launcher: {line} (installed in {self.install_dir})", file=sys.stderr)
        if ON_SCREEN and sys.stdin.isatty():
            print("launcher: the window stays open; close it to end the demo", file=sys.stderr)
            p.wait(lambda: not self.launcher_pids(), 24 * 3600, "the window to close")


if __name__ == "__main__":
    where = "in a window on " + os.environ["DISPLAY"] if ON_SCREEN else "under Xvfb"
    print(f"== the launcher against {cloud}, {where}", file=sys.stderr)
    report = io.StringIO()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(DemoInstall)
    if not unittest.TextTestRunner(stream=report, verbosity=0).run(suite).wasSuccessful():
        print(report.getvalue(), file=sys.stderr)
        sys.exit(1)

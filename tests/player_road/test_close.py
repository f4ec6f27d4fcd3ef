"""The player closes the launcher window while an update downloads, again
and again: each close ends the process with status 0 within seconds, says
nothing on the error stream, leaves the installed release as it was, and the
next start resumes the update.

No WebDriver here: the launcher is started as a player starts it, its page
starts the update of a known install by itself, and the close is the window
manager's WM_DELETE_WINDOW message sent to the launcher's window.
"""

import os
import random
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
import road_support as road

WORK = None
CLOUD = None
RELEASES = {}
# Files of one chunk each in the update: with a slow server, a few of them
# arrive whole before each close, and most of the update is still to come.
UPDATE_FILES = 600
UPDATE_FILE_BYTES = 32 << 10
CLOSES = 30


def setUpModule():
    global WORK, CLOUD
    WORK = tempfile.mkdtemp(prefix="tirnel-close-")
    CLOUD = os.path.join(WORK, "cloud")
    build = os.path.join(WORK, "build")
    os.makedirs(build)
    road.need(road.STAND_IN_GAME, "stand-in game")
    shutil.copyfile(road.STAND_IN_GAME, os.path.join(build, "Kestrun.exe"))
    road.write(f"{build}/Content/Paks/base.pak", road.noise(2 * road.MiB, 1))
    road.pack(build, CLOUD, "1.0.0")
    RELEASES["1.0.0"] = road.shipped_files(build)
    for i in range(UPDATE_FILES):
        road.write(f"{build}/Content/Paks/more/p{i:04d}.pak", road.noise(UPDATE_FILE_BYTES, 1000 + i))
    road.pack(build, CLOUD, "1.1.0")
    RELEASES["1.1.0"] = road.shipped_files(build)


def tearDownModule():
    if WORK:
        shutil.rmtree(WORK, ignore_errors=True)


def glib_complaints(text):
    """GLib's criticals, and any complaint of GObject's (a use of a dead object)."""
    return [line for line in text.splitlines() if "CRITICAL" in line or "GLib-GObject" in line]


class CloseDuringUpdate(harness.WindowTest):
    """1.0.0 installed, 1.1.0 the latest, served slowly: every start updates."""

    rate = None  # until 1.0.0 is installed

    @classmethod
    def prepare(cls):
        # Per request: a file of the update takes a second.
        road.serve_known_install(cls, WORK, CLOUD, "32k")

    @classmethod
    def start_session(cls):
        """The launcher is started by each test itself, without a driver."""

    def state(self, *names):
        return os.path.join(self.install_dir, ".tirnel-update", *names)

    def chunk_bytes(self):
        try:
            return sum(e.stat().st_size for e in os.scandir(self.state("chunks")))
        except FileNotFoundError:
            return 0

    def start(self, n):
        """Starts the launcher and waits for its window; returns the process,
        its error stream and the window."""
        return road.start_launcher(self.env, os.path.join(self.tmp, f"launcher-{n:02d}"))

    def end(self, proc, err, n):
        try:
            status = proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            status = "still running 5 s after the close"
        err.seek(0)
        text = err.read().decode(errors="replace")
        err.close()
        return status, text

    def test_closes_mid_download_end_cleanly_and_the_update_resumes(self):
        rng = random.Random(28)
        failures = []
        for n in range(CLOSES):
            proc, err, window = self.start(n)
            before = self.chunk_bytes()
            # The update is under way once bytes arrive in the chunk cache.
            deadline = time.time() + 30
            while self.chunk_bytes() == before and time.time() < deadline and proc.poll() is None:
                time.sleep(0.02)
            self.assertNotEqual(self.chunk_bytes(), before, f"start {n}: no download began")
            time.sleep(rng.uniform(0.2, 2))
            road.ask_to_close(self.display, window)
            status, text = self.end(proc, err, n)
            if status != 0 or glib_complaints(text):
                failures.append((n, status, text[-2000:]))
            # What is installed stays the release it was; the update waits.
            self.assertTrue(os.path.exists(self.state("pending.json")), n)
            self.assertEqual(road.installed_files(self.install_dir), RELEASES["1.0.0"], n)
        self.assertEqual([(n, status) for n, status, _ in failures], [], failures[0][2] if failures else "")

        # The next start goes on where the closes left off, at full speed.
        kept = {"/" + road.chunk_object_path(name) for name in os.listdir(self.state("chunks"))
                if road.sha256_file(self.state("chunks", name)) == name}
        self.assertTrue(kept)
        self.nginx.serve_at(None)
        mark = len(self.nginx.log())
        proc, err, window = self.start(CLOSES)
        harness.WindowTest.wait_for(lambda: not os.path.exists(self.state("pending.json")), 120,
                                    "the update to finish")
        self.assertEqual(road.installed_files(self.install_dir), RELEASES["1.1.0"])
        fetched = {path for _, _, path in self.nginx.log()[mark:] if path.startswith("/files/")}
        self.assertTrue(fetched)
        self.assertEqual(kept & fetched, set())
        road.ask_to_close(self.display, window)
        status, text = self.end(proc, err, CLOSES)
        self.assertEqual((status, glib_complaints(text)), (0, []))


if __name__ == "__main__":
    unittest.main()

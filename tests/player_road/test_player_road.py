"""The player's road through the real launcher window: first start, install
into a chosen folder with a cancel and a resume on the way, repair, the
graphics dialog, an update after a restart, and Play; then the patch server
going away mid-download and an install folder whose disk is full.

Each class drives its own launcher (its own X server, WebDriver service,
home and XDG folders) against its own nginx; the releases are packed once.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
import road_support as road

RELEASES = {}  # version -> {relative path: sha256} of the build it was packed from
WORK = None
CLOUD = None


def setUpModule():
    global WORK, CLOUD
    WORK = tempfile.mkdtemp(prefix="tirnel-road-")
    CLOUD = os.path.join(WORK, "cloud")
    build = os.path.join(WORK, "build")
    road.generate_build(build)
    road.pack(build, CLOUD, "1.0.0")
    RELEASES["1.0.0"] = road.shipped_files(build)
    road.change_build(build)
    road.pack(build, CLOUD, "1.1.0")
    RELEASES["1.1.0"] = road.shipped_files(build)


def tearDownModule():
    if WORK:
        shutil.rmtree(WORK, ignore_errors=True)


class RoadTest(harness.WindowTest):
    """A launcher pointed at a patch server of its own; latest is 1.0.0 at first."""

    rate = "6m"  # per connection: the 100 MB download takes a few seconds
    # Waits and limits as shipped: a shorter read-stall limit would cut a
    # slow (sanitizer) build's downloads.
    time_scale = "1"

    @classmethod
    def setUpClass(cls):
        road.serve_own_site(cls, WORK, CLOUD)
        cls.wrapper = road.LauncherWrapper(cls.work, harness.LAUNCHER)
        cls.game_record = os.path.join(cls.work, "game-started")
        cls.extra_env = dict(road.launcher_env(cls.nginx, cls.time_scale), TIRNEL_STAND_IN_RECORD=cls.game_record)
        cls.launcher = cls.wrapper.path
        super().setUpClass()
        cls.page = road.Page(cls.session, cls.__name__)

    @classmethod
    def restart_launcher(cls):
        """Closes the window and starts the launcher again, as a player would."""
        cls.session.close()
        harness.WindowTest.wait_for(lambda: not cls.wrapper.running(), 30, "the launcher to end")
        cls.start_session()
        cls.page = road.Page(cls.session, cls.__name__ + "-restarted")

    def choose_folder_and_install(self, folder):
        p = self.page
        p.click(p.button("Install"))
        p.wait(lambda: p.has_text("Choose install location"), 10, "the location dialog")
        p.type_into("Game folder", folder)
        p.shot("location-dialog")
        p.record()
        p.click(p.button("Install here"))

    def assert_installed(self, version, folder=None):
        folder = folder or self.install_dir
        self.assertEqual(road.installed_files(folder), RELEASES[version])
        self.assertFalse(os.path.exists(os.path.join(folder, ".tirnel-update", "pending.json")))

    def complete_cached_chunks(self):
        """Chunk paths of the chunk cache's files whose bytes are whole."""
        folder = os.path.join(self.install_dir, ".tirnel-update", "chunks")
        return {"/" + road.chunk_object_path(name) for name in os.listdir(folder)
                if road.sha256_file(os.path.join(folder, name)) == name}

    def chunk_requests(self, start, end=None):
        """Chunk path -> how often it was asked for, in requests start to end."""
        counts = {}
        for _, _, path in self.nginx.log()[start:end]:
            if path.startswith("/files/"):
                counts[path] = counts.get(path, 0) + 1
        return counts

    def game_start(self, timeout=30):
        harness.WindowTest.wait_for(lambda: os.path.exists(self.game_record), timeout, "the game to start")
        with open(self.game_record) as f:
            lines = [line.split("\t", 1) for line in f.read().splitlines()]
        return {"cwd": [v for k, v in lines if k == "cwd"][0], "args": [v for k, v in lines if k == "arg"]}


class PlayerRoad(RoadTest):
    """One player from the first start to Play; the steps run in order."""

    def test_1_first_start_opens_the_gate_and_asks_for_an_install(self):
        p = self.page
        p.wait_status("Install required", 60)
        self.assertTrue(p.find(p.button("Install")))
        self.assertTrue(p.has_text("Not installed"))
        p.shot("first-start")

    def test_2_install_cancelled_during_the_download_then_resumed(self):
        p = self.page
        self.choose_folder_and_install(self.install_dir)
        p.wait_status("Downloading", 120)
        p.wait(lambda: (p.status() or "").startswith("Downloading") and " 0 B /" not in p.status(), 60,
               "some bytes downloaded")
        p.shot("downloading")
        p.click(p.button("Cancel"))
        p.wait_status("Resume update to 1.0.0", 30)
        p.shot("cancelled")
        seen = p.seen()
        lines = [line for line, _, _ in seen]
        self.assertFalse([line for line in lines if "cancelled" in (line or "")], lines)
        # Through the phases, in order, with a bar that moves while downloading.
        order = [next((i for i, t in enumerate(lines) if t and t.startswith(label)), None)
                 for label in ("Checking install", "Downloading", "Resume update to 1.0.0")]
        self.assertNotIn(None, order, lines)
        self.assertEqual(order, sorted(order), lines)
        values = {int(v) for line, v, _ in seen if line and line.startswith("Downloading") and v is not None}
        self.assertGreater(len(values), 1, seen)
        self.assertTrue(os.path.exists(os.path.join(self.install_dir, ".tirnel-update", "pending.json")))
        kept = self.complete_cached_chunks()
        self.assertTrue(kept)
        mark = len(self.nginx.log())

        p.record()
        p.click(p.button("Resume"))
        line = p.wait_status("Ready to play", 180)
        p.shot("installed")
        self.assertRegex(line, r"^Ready to play — downloaded [0-9.]+ (MB|KB)$")
        lines = [line for line, _, _ in p.seen()]
        order = [next((i for i, t in enumerate(lines) if t and t.startswith(label)), None)
                 for label in ("Downloading", "Installing", "Finalizing update", "Ready to play")]
        self.assertNotIn(None, order, lines)
        self.assertEqual(order, sorted(order), lines)
        self.assert_installed("1.0.0")
        # What arrived before the cancel is not fetched again; no run asks twice.
        before, after = self.chunk_requests(0, mark), self.chunk_requests(mark)
        self.assertEqual(kept & set(after), set())
        self.assertEqual([c for runs in (before, after) for c, n in runs.items() if n > 1], [])
        self.assertTrue(p.has_text("1.0.0"))

    def test_3_verify_repairs_a_damaged_file(self):
        p = self.page
        damaged = os.path.join(self.install_dir, "Content", "Paks", "base.pak")
        stat = os.stat(damaged)
        with open(damaged, "r+b") as f:
            f.seek(9 * road.MiB)
            f.write(b"\0" * 4096)
        os.utime(damaged, ns=(stat.st_atime_ns, stat.st_mtime_ns))
        p.record()
        p.click(p.button("Verify/Repair"))
        p.wait_status("Ready to play", 120)
        p.shot("repaired")
        lines = [line for line, _, _ in p.seen()]
        self.assertTrue(any((t or "").startswith("Checking installed files") for t in lines), lines)
        self.assert_installed("1.0.0")

    def test_4_graphics_dialog_saves_high(self):
        p = self.page
        p.click(p.button("Graphics"))
        p.wait(lambda: p.has_text("Graphics settings"), 10, "the graphics dialog")
        p.choose("Graphics profile", "High")
        p.shot("graphics-high-chosen")
        p.click(p.button("Save profile"))
        settings = os.path.join(self.env["XDG_CONFIG_HOME"], "Tirnel", "launcher-v2", "launcher.json")
        p.wait(lambda: os.path.exists(settings) and json.load(open(settings)).get("graphics_profile") == "high",
               10, "the profile saved in launcher.json")
        p.shot("graphics-saved")
        p.click(p.button("Close"))
        p.wait(lambda: self.session.run(
            "return !document.querySelector('dialog.graphics-dialog').open"), 10, "the dialog to close")

    def test_5_a_new_latest_release_updates_by_itself_after_a_restart(self):
        road.set_channels(self.site, "1.1.0", ["1.0.0", "1.1.0"])
        mark = len(self.nginx.log())
        type(self).restart_launcher()
        p = self.page
        line = p.wait_status(lambda t: t is not None and t.startswith("Ready to play —"), 180, "the update to end")
        p.shot("updated")
        self.assertRegex(line, r"downloaded [0-9.]+ (MB|KB)$")
        self.assert_installed("1.1.0")
        # Only what 1.0.0 lacks comes over the network, each chunk once.
        downloads = self.chunk_requests(mark)
        self.assertTrue(downloads)
        self.assertEqual([path for path, n in downloads.items() if n > 1], [])
        old = {"/" + road.chunk_object_path(c["sha256"]) for f in _manifest("1.0.0")["files"] for c in f["chunks"]}
        self.assertEqual(old & set(downloads), set())

    def test_6_play_starts_the_game_with_the_preset_and_the_launcher_ends(self):
        p = self.page
        ends_before = len(self.wrapper.statuses())
        try:
            p.click(p.button("Play"))
        except harness.WebDriverError:
            pass  # the launcher can end before the driver has answered the click
        try:
            game = self.game_start()
        except AssertionError:
            p.shot("play-failed")
            raise AssertionError(f"the game did not start; the status line reads {p.status()!r}") from None
        self.assertEqual(game["cwd"], self.install_dir)
        self.assertEqual(game["args"], road.GAME_ARGS)
        ini = os.path.join(self.install_dir, "Kestrun", "Saved", "Config", "Windows", "GameUserSettings.ini")
        with open(ini) as f:
            text = f.read()
        for line in ("[ScalabilityGroups]", "sg.ShadowQuality=2", "sg.ResolutionQuality=87",
                     "[/Script/KestrunFramework.KestrunFrameworkGameUserSettings]", "WaterGraphicsPreset=2"):
            self.assertIn(line, text.splitlines())
        harness.WindowTest.wait_for(lambda: len(self.wrapper.statuses()) > ends_before, 30, "the launcher to end")
        self.assertEqual(self.wrapper.statuses()[-1], 0)
        # The game's own settings file is not part of the release: the files
        # of the release are still those packed.
        os.remove(ini)
        shutil.rmtree(os.path.join(self.install_dir, "Kestrun"))
        self.assert_installed("1.1.0")


class ServerGoesAway(RoadTest):
    """The patch server stops in the middle of the download and comes back."""

    # The 20 attempts' waits in about 15 s instead of two and a half minutes.
    time_scale = "0.1"

    def test_retry_notice_then_the_error_then_retry_finishes(self):
        p = self.page
        p.wait_status("Install required", 60)
        self.choose_folder_and_install(self.install_dir)
        p.wait(lambda: (p.status() or "").startswith("Downloading") and " 0 B /" not in p.status(), 120,
               "some bytes downloaded")
        # Requests under way finish; the next ones find no server.
        self.nginx.stop(graceful=True)
        p.wait_status("Download failed after 20 attempts", 120)
        p.shot("download-failed")
        lines = [line for line, _, _ in p.seen()]
        self.assertTrue(any((t or "").startswith("Connection interrupted — retrying") for t in lines), lines)
        self.assertTrue(p.find(p.button("Retry")))
        self.nginx.restart_same_port()
        p.record()
        p.click(p.button("Retry"))
        p.wait_status("Ready to play", 180)
        p.shot("retried")
        self.assert_installed("1.0.0")


class FullDisk(RoadTest):
    """The update to 1.1.0 finds no room on the install folder's disk."""

    rate = None
    mounted = None

    @classmethod
    def prepare(cls):
        os.makedirs(cls.install_dir, exist_ok=True)
        room = 3 * _release_bytes("1.0.0")
        cls.mount_tmpfs(["-o", f"size={room}"])
        subprocess.run([road.STAVEMILL, "sync", cls.nginx.base, cls.install_dir, "1.0.0"], check=True,
                       capture_output=True, env=dict(os.environ, TIRNEL_TEST_CA_BUNDLE=cls.nginx.cert))
        # Room for what is installed, not for the update.
        used = room - shutil.disk_usage(cls.install_dir).free
        cls.mount_tmpfs(["-o", f"remount,size={used + 8 * road.MiB}"])
        road.set_channels(cls.site, "1.1.0", ["1.0.0", "1.1.0"])

    @classmethod
    def mount_tmpfs(cls, options):
        result = subprocess.run(["mount", "-t", "tmpfs", *options, "tmpfs", cls.install_dir],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"the full-disk case needs a small tmpfs (root): {result.stderr.strip()}")
        if not cls.mounted:
            cls.mounted = cls.install_dir
            cls.addClassCleanup(subprocess.run, ["umount", "-l", cls.mounted])

    def test_storage_error_shown_and_the_previous_install_still_plays(self):
        p = self.page
        p.wait_status("Install required", 60)
        self.choose_folder_and_install(self.install_dir)
        p.wait_status("Not enough disk space", 120)
        p.shot("disk-full")
        self.assertTrue(p.find(p.button("Retry")))
        self.assert_installed("1.0.0")
        # The page offers no Play while an update is due; the command it
        # would call still starts the installed release.
        ends_before = len(self.wrapper.statuses())
        self.session.run("window.tirnelCall('launch_game');")  # the launcher ends before it answers
        game = self.game_start()
        self.assertEqual(game["cwd"], self.install_dir)
        harness.WindowTest.wait_for(lambda: len(self.wrapper.statuses()) > ends_before, 30, "the launcher to end")
        self.assertEqual(self.wrapper.statuses()[-1], 0)


def _manifest(version):
    with open(os.path.join(CLOUD, "releases", version, "manifest.json")) as f:
        return json.load(f)


def _release_bytes(version):
    return _manifest(version)["total_size"]


if __name__ == "__main__":
    unittest.main()

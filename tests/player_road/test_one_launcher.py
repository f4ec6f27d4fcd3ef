"""One launcher per player: however the launcher is started again (twice at
once, right after a close, after a kill, as its own restart), one launcher
window stays, on one state.

The launchers are started as a player starts them, without a driver, except
where the page must ask for something (a restart, the folder chooser). The
hand-over runs over a private session bus of each class
(`dbus-daemon --session`); the other window suites have none.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import harness
import road_support as road

TITLE = "Tirnel Launcher"
ALREADY_RUNNING = "the launcher is already running"


def start_bus(cls):
    """A session bus of the class's own; its address goes into cls.env."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=cls.env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    cls._procs.append(bus)
    address = bus.stdout.readline().decode().strip()
    if not address:
        raise RuntimeError("dbus-daemon gave no address")
    cls.env["DBUS_SESSION_BUS_ADDRESS"] = address


def files_under(folder):
    """Every file below folder with its size and modification time."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            st = os.stat(os.path.join(root, name))
            found[os.path.relpath(os.path.join(root, name), folder)] = (st.st_size, st.st_mtime_ns)
    return found


class Starts(harness.WindowTest):
    """Launchers of one home folder started without a driver."""

    bus = True
    driver = False  # a first launcher under the driver, started with the class

    @classmethod
    def prepare(cls):
        if cls.bus:
            start_bus(cls)
        cls.data_dir = os.path.join(cls.env["XDG_CONFIG_HOME"], "Tirnel", "launcher-v2")
        cls.starts = 0

    @classmethod
    def start_session(cls):
        if cls.driver:
            super().start_session()

    def tearDown(self):
        for pid in self.launcher_pids():
            os.kill(pid, signal.SIGKILL)
        harness.WindowTest.wait_for(lambda: not self.launcher_pids(), 30, "the launchers to end")

    def err_path(self):
        type(self).starts += 1
        return os.path.join(self.tmp, f"launcher-{self.starts:02d}")

    def start(self, env=None):
        """A launcher that comes up: its process, error stream and window."""
        proc, err, window = road.start_launcher(env or self.env, self.err_path())
        self.addCleanup(err.close)
        return proc, err, window

    def spawn(self, env=None):
        """A launcher started without waiting for anything: process, error stream."""
        err = open(self.err_path() + ".err", "w+b")
        self.addCleanup(err.close)
        return subprocess.Popen([harness.LAUNCHER], env=env or self.env, stdout=subprocess.DEVNULL,
                                stderr=err), err

    def ended(self, proc, err, within=30):
        """The exit status and error text of a launcher that must end by itself."""
        try:
            status = proc.wait(within)
        except subprocess.TimeoutExpired:
            status = f"still running after {within} s"
        err.seek(0)
        return status, err.read().decode(errors="replace")

    def rounds(self, n):
        """n rounds of a test, and a few more for those that a loaded Xvfb
        spoilt by refusing a launcher's connection (refused() says so)."""
        self.spoilt = 0
        done = 0
        while done < n:
            self.assertLess(self.spoilt, 5, "Xvfb refused too many starts")
            before = self.spoilt
            yield done
            if self.spoilt == before:
                done += 1
            for pid in self.launcher_pids():
                os.kill(pid, signal.SIGKILL)
            harness.WindowTest.wait_for(lambda: not self.launcher_pids(), 30, "the launchers to end")

    def refused(self, started):
        """Whether one of the (process, error stream) pairs ended because
        Xvfb refused it; the round is then tried again."""
        for proc, err in started:
            if proc.poll() is not None:
                err.seek(0)
                if "cannot open the display" in err.read().decode(errors="replace"):
                    self.spoilt += 1
                    return True
        return False

    def launcher_windows(self):
        return [int(w) for w in subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                                               env=self.env, capture_output=True, text=True).stdout.split()]

    def assert_one_launcher(self, pid):
        """pid is the only launcher left, with the only launcher window."""
        harness.WindowTest.wait_for(lambda: self.launcher_pids() == [pid], 30, "one launcher process")
        self.assertEqual(self.launcher_windows(), road.windows_of(self.env, pid))
        self.assertEqual(len(self.launcher_windows()), 1)


class Raise(Starts):
    """The first launcher under the driver, so that its page has loaded (and
    brought it forward once) before the second start."""

    driver = True

    def focused(self):
        return int(subprocess.run(["xdotool", "getwindowfocus"], env=self.env, capture_output=True,
                                  text=True).stdout.strip() or 0)

    def test_second_start_brings_the_first_forward_and_ends(self):
        [first] = self.launcher_pids()
        [window] = road.windows_of(self.env, first)
        before = files_under(self.data_dir)
        # What a window manager does to a minimised window: it is unmapped
        # (Xvfb has none, so xdotool does it).
        subprocess.run(["xdotool", "windowunmap", "--sync", str(window)], env=self.env, check=True)
        self.assertEqual(road.windows_of(self.env, first), [])
        self.screen_shot("one-launcher-minimised")
        second, err = self.spawn()
        seen = []
        while second.poll() is None and len(seen) < 300:
            seen += road.windows_of(self.env, second.pid)
            time.sleep(0.1)
        self.assertEqual(self.ended(second, err), (0, ""))
        self.assertEqual(seen, [], "the second start showed a window")
        harness.WindowTest.wait_for(lambda: road.windows_of(self.env, first) == [window], 30,
                                    "the first window mapped again")
        harness.WindowTest.wait_for(lambda: self.focused() == window, 30, "the first window focused")
        self.screen_shot("one-launcher-raised")
        self.assertEqual(files_under(self.data_dir), before)
        self.assert_one_launcher(first)
        self.assertEqual(self.session.run("return document.readyState"), "complete")


class HandOver(Starts):
    def test_starts_at_the_same_moment_leave_one_launcher(self):
        for n in self.rounds(3):
            started = [self.spawn(), self.spawn()]
            harness.WindowTest.wait_for(lambda: any(p.poll() is not None for p, _ in started), 60,
                                        f"round {n}: one of two starts to end")
            if self.refused(started):
                continue
            [(loser, err)] = [(p, e) for p, e in started if p.poll() is not None]
            [(winner, _)] = [(p, e) for p, e in started if p is not loser]
            status, text = self.ended(loser, err)
            self.assertEqual(status, 0, text)
            self.assertIsNone(winner.poll(), f"round {n}: both ended")
            harness.WindowTest.wait_for(lambda: road.windows_of(self.env, winner.pid), 30, "the window")
            self.assert_one_launcher(winner.pid)

    def test_start_right_after_a_close_comes_up(self):
        proc, err, window = self.start()
        for n in range(3):
            road.ask_to_close(self.display, window)
            nxt, next_err, window = self.start()
            # A clean end: status 0 and nothing on the error stream.
            self.assertEqual(self.ended(proc, err), (0, ""), f"round {n}")
            self.assert_one_launcher(nxt.pid)
            proc, err = nxt, next_err

    def test_a_close_queued_before_a_start_wins_over_it(self):
        # The first launcher is held still while the close reaches its window
        # and the second start's request reaches it after: both wait at once.
        for n in self.rounds(5):
            first, err, window = self.start()
            first.send_signal(signal.SIGSTOP)
            road.ask_to_close(self.display, window)
            second, second_err = self.spawn()
            time.sleep(1)  # the second start is asking by now (a later ask finds the same)
            first.send_signal(signal.SIGCONT)
            self.assertEqual(self.ended(first, err), (0, ""), f"round {n}")
            harness.WindowTest.wait_for(lambda: second.poll() is not None or road.windows_of(self.env, second.pid),
                                        30, f"round {n}: the second start to come up")
            if self.refused([(second, second_err)]):
                continue
            if second.poll() is not None:
                self.fail(f"round {n}: the second start ended: {self.ended(second, second_err)}")
            self.assert_one_launcher(second.pid)

    def test_start_right_after_a_kill_comes_up_and_takes_the_hand_overs(self):
        killed, _, _ = self.start()
        killed.kill()
        killed.wait()
        after, _, _ = self.start()
        self.assert_one_launcher(after.pid)
        third, err = self.spawn()
        self.assertEqual(self.ended(third, err), (0, ""))
        self.assert_one_launcher(after.pid)


class NoBus(Starts):
    """No session bus: the running launcher cannot be reached, and the start
    that looks for it starts no bus (the last resort of the bus libraries,
    dbus-launch on the display, is a stand-in here that records who ran it;
    the window's accessibility bridges of the first launcher try it too)."""

    bus = False

    @classmethod
    def prepare(cls):
        super().prepare()
        tools = os.path.join(cls.tmp, "tools")
        os.makedirs(tools)
        cls.autolaunched = os.path.join(cls.tmp, "dbus-launch-ran")
        with open(os.path.join(tools, "dbus-launch"), "w") as f:
            f.write(f'#!/bin/sh\necho "$PPID" >> "{cls.autolaunched}"\nexit 1\n')
        os.chmod(os.path.join(tools, "dbus-launch"), 0o755)
        cls.env["PATH"] = tools + os.pathsep + cls.env.get("PATH", "")

    def test_second_start_ends_with_one_line(self):
        first, _, _ = self.start()
        second, err = self.spawn()
        self.assertEqual(self.ended(second, err), (0, ALREADY_RUNNING + "\n"))
        self.assert_one_launcher(first.pid)
        self.assertNotIn(str(second.pid), self.autolaunchers(), "the second start autolaunched a bus")

    def autolaunchers(self):
        try:
            with open(self.autolaunched) as f:
                return f.read().split()
        except FileNotFoundError:
            return []


class TwoDataFolders(Starts):
    """Two homes on one session bus: the lock of each data folder decides."""

    def test_a_launcher_of_another_folder_neither_takes_the_hand_over_nor_refuses(self):
        other_home = os.path.join(self.tmp, "other-home")
        other = dict(self.env, HOME=other_home, XDG_CONFIG_HOME=os.path.join(other_home, ".config"),
                     XDG_DATA_HOME=os.path.join(other_home, ".local", "share"))
        first, _, _ = self.start()
        second, _, _ = self.start(other)  # takes the bus name; the first keeps running
        self.addCleanup(second.kill)
        self.assertIsNone(first.poll())
        # A start of the first folder reaches only the second launcher, which
        # is not its own: it ends as one that cannot reach its launcher.
        again, err = self.spawn()
        self.assertEqual(self.ended(again, err), (0, ALREADY_RUNNING + "\n"))
        self.assertIsNone(first.poll())
        self.assertIsNone(second.poll())
        self.assertEqual(len(self.launcher_windows()), 2)


class DriverWithBus(harness.WindowTest):
    """A launcher with the page under a driver, through a wrapper that
    records its exit status."""

    bus = True

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix=f"{cls.__name__}-")
        cls.wrapper = road.LauncherWrapper(cls.work, harness.LAUNCHER)
        cls.launcher = cls.wrapper.path
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def prepare(cls):
        if cls.bus:
            start_bus(cls)


class Restart(DriverWithBus):
    def test_restart_comes_up_and_takes_the_hand_overs(self):
        [old] = self.launcher_pids()
        try:
            self.session.run("window.tirnelCall('plugin:process|restart', {})")
        except harness.WebDriverError:
            pass  # the launcher may be gone before the script's answer
        self.wait_for(lambda: not self.alive(old), what="the old launcher to end")
        self.wait_for(lambda: len(self.launcher_pids()) == 1, what="the new launcher")
        [new] = self.launcher_pids()
        self.assertNotEqual(new, old)
        self.wait_for(lambda: road.windows_of(self.env, new), what="the new launcher's window")
        self.__class__.session = None  # its browser is gone; tearDown ends the new one
        self.assertEqual(self.wrapper.statuses(), [0])
        err = open(os.path.join(self.tmp, "third.err"), "w+b")
        third = subprocess.Popen([harness.LAUNCHER], env=self.env, stdout=subprocess.DEVNULL, stderr=err)
        third.wait(30)
        err.seek(0)
        self.assertEqual((third.returncode, err.read().decode(errors="replace")), (0, ""))
        self.assertEqual(self.launcher_pids(), [new])


class CloseWithChooser(DriverWithBus):
    """The close button pressed while the native folder chooser is open."""

    bus = False

    def test_close_ends_the_launcher_and_the_chooser(self):
        title = "Choose the install folder"
        self.session.run("window.tirnelCall('plugin:dialog|open', {options: {directory: true, title: arguments[0]}});",
                         title)
        found = []
        self.wait_for(lambda: found.append(subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", title], env=self.env, capture_output=True,
            text=True).stdout.split()) or found[-1], what="the folder chooser")
        [main] = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"], env=self.env,
                                capture_output=True, text=True).stdout.split()
        self.screen_shot("one-launcher-chooser-open")
        road.ask_to_close(self.display, int(main))
        self.wait_for(lambda: self.wrapper.statuses(), 20, "the launcher to end")
        self.assertEqual(self.wrapper.statuses(), [0])
        self.assertEqual(self.launcher_pids(), [])
        self.__class__.session = None


if __name__ == "__main__":
    unittest.main()

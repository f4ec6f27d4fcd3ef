"""The launcher's real window under Xvfb, driven through WebKitWebDriver.

Every test class gets its own X server (a free display chosen by Xvfb), its
own WebDriver service on a free loopback port, and a scratch home folder, so
several suites can run at once. The launcher's environment points every
server it may reach at loopback; xdg-open's own configuration sends URLs and
folders to a stand-in browser that only records what it is given.
"""

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

LAUNCHER = os.environ.get("TIRNEL_LAUNCHER", "")
SHOTS = os.environ.get("TIRNEL_SCREENSHOTS", "")
DRIVER = "/usr/bin/WebKitWebDriver"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


# The tests' own client of the page's channel, added to whatever page is
# shown: calls as the page's bridge makes them, and channels of its own (ids
# far above the page's) whose messages it takes before the bridge sees them.
HELPERS = """
if (!window.tirnelCall) {
  let next = 1e9;
  const handlers = new Map();
  const bridge = window.__TIRNEL__ || (window.__TIRNEL__ = {});
  const original = bridge.deliver ? bridge.deliver.bind(bridge) : null;
  bridge.deliver = msg => {
    const handler = handlers.get(msg.channel);
    if (handler) handler(msg.message); else if (original) original(msg);
  };
  // The call in its header, all but ASCII escaped; no body.
  window.tirnelCall = async (cmd, args = {}) => {
    const call = JSON.stringify({id: next++, cmd, args})
      .replace(/[\\u007f-\\uffff]/g, c => "\\\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
    const response = await fetch("/ipc", {method: "POST", headers: {"Tirnel-Call": call}});
    return response.json();
  };
  window.tirnelChannel = fn => { const id = next++; handlers.set(id, fn); return id; };
}
return true;
"""


class Session:
    """A W3C WebDriver session (only the commands these tests use)."""

    def __init__(self, port, capabilities):
        self.base = f"http://127.0.0.1:{port}"
        value = self._call("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}}, 120)
        self.id = value["sessionId"]

    def _call(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def cmd(self, method, path, body=None, timeout=60):
        return self._call(method, f"/session/{self.id}{path}", body, timeout)

    def run_async(self, script, *args, timeout=60):
        """Runs script with done = arguments[arguments.length - 1]."""
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def run(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def call(self, cmd, args=None, timeout=60):
        """One call through the page's channel, as the page makes it."""
        return self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.tirnelCall(arguments[0], arguments[1]).then(done, e => done({error: String(e)}));",
            cmd, args or {}, timeout=timeout)

    def screenshot(self, name):
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        png = base64.b64decode(self.cmd("GET", "/screenshot"))
        with open(os.path.join(SHOTS, name + ".png"), "wb") as f:
            f.write(png)

    def close(self):
        try:
            self.cmd("DELETE", "", timeout=20)
        except Exception:
            pass


class WindowTest(unittest.TestCase):
    """Starts Xvfb, WebKitWebDriver and one launcher session per class."""

    extra_env = {}
    # The program the driver starts: the launcher, or a wrapper that starts it.
    launcher = LAUNCHER
    # More capabilities of the session.
    capabilities = {}

    @classmethod
    def setUpClass(cls):
        if not cls.launcher or not os.access(cls.launcher, os.X_OK):
            raise RuntimeError(f"launcher binary missing: {cls.launcher!r}")
        for tool in (DRIVER, shutil.which("Xvfb")):
            if not tool or not os.access(tool, os.X_OK):
                raise RuntimeError(f"needed tool missing: {tool}")
        cls.tmp = tempfile.mkdtemp(prefix="tirnel-window-")
        cls._procs = []
        cls.session = None
        try:
            cls.display = cls._start_xvfb()
            cls.browser_log = os.path.join(cls.tmp, "browser.log")
            cls.env = cls._launcher_env()
            cls.env.update(cls.extra_env)
            cls.prepare()
            cls.start_session()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def prepare(cls):
        """Servers a class needs before the launcher starts."""

    @classmethod
    def start_session(cls):
        port = cls.start_driver()
        cls.session = Session(port, {"webkitgtk:browserOptions": {"binary": cls.launcher, "args": ["--automation"]},
                                     **cls.capabilities})
        cls.wait_for_own_page()

    @classmethod
    def start_driver(cls, *args):
        """A WebDriver service with args; returns its port once it listens."""
        port = free_port()
        with open(os.path.join(cls.tmp, "driver.log"), "ab") as log:
            driver = subprocess.Popen([DRIVER, f"--port={port}", "--host=127.0.0.1", *args], env=cls.env,
                                      stdout=log, stderr=subprocess.STDOUT)
        cls._procs.append(driver)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), 0.5).close()
                break
            except OSError:
                time.sleep(0.1)
        return port

    @classmethod
    def wait_for_own_page(cls):
        cls.wait_for(lambda: cls.session.run("return document.readyState === 'complete'"), what="the page")
        cls.session.run(HELPERS)

    @classmethod
    def tearDownClass(cls):
        if cls.session:
            cls.session.close()
        # A launcher that a test restarted runs outside the driver's care.
        if getattr(cls, "env", None):
            for pid in cls.launcher_pids(cls):
                os.kill(pid, signal.SIGKILL)
        cls.cleanup()
        for p in reversed(cls._procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        # What the driver and the launcher wrote, beside the screenshots.
        log = os.path.join(cls.tmp, "driver.log")
        if SHOTS and os.path.exists(log):
            os.makedirs(SHOTS, exist_ok=True)
            shutil.copy(log, os.path.join(SHOTS, cls.__name__ + ".log"))
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def cleanup(cls):
        """Stops what prepare started."""

    @classmethod
    def _start_xvfb(cls):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        cls._procs.append(xvfb)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        return ":" + number.decode().strip()

    @classmethod
    def _launcher_env(cls):
        home = os.path.join(cls.tmp, "home")
        data = os.path.join(home, ".local", "share")
        config = os.path.join(home, ".config")
        apps = os.path.join(data, "applications")
        os.makedirs(apps)
        os.makedirs(config)
        recorder = os.path.join(cls.tmp, "stand-in-browser")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{cls.browser_log}"\n')
        os.chmod(recorder, 0o755)
        with open(os.path.join(apps, "stand-in-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Stand-in browser\n"
                    f"Exec={recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                    "x-scheme-handler/mailto;inode/directory;\n")
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                f"{m}=stand-in-browser.desktop\n" for m in
                ("x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto", "inode/directory")))
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND"))}
        env.update({
            "DISPLAY": cls.display,
            "HOME": home,
            "XDG_CONFIG_HOME": config,
            "XDG_DATA_HOME": data,
            "XDG_DATA_DIRS": data + ":/usr/local/share:/usr/share",
            "XDG_RUNTIME_DIR": os.path.join(cls.tmp, "run"),
            "BROWSER": recorder,
            # Nothing may leave loopback: no patch server, no update endpoint.
            "TIRNEL_PATCH_URL": f"http://127.0.0.1:{free_port()}/v2",
            "TIRNEL_TEST_UPDATE_ENDPOINTS": f"https://127.0.0.1:{free_port()}/latest.json",
            # Retry waits a tenth as long; the read-stall limit (3 s) stays
            # well above what a loaded machine takes to answer on loopback.
            "TIRNEL_TEST_TIME_SCALE": "0.1",
            # GTK and WebKit keep caches for the process's life; a sanitizer
            # build's launcher is checked for memory errors, not for those.
            "ASAN_OPTIONS": "detect_leaks=0",
            "no_proxy": "127.0.0.1,localhost",
            "NO_PROXY": "127.0.0.1,localhost",
        })
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        return env

    @classmethod
    def wait_for(cls, predicate, timeout=30, what="condition"):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if predicate():
                    return
            except WebDriverError:
                pass
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what}")

    def screen_shot(self, name):
        """The whole X screen (native dialogs included), into the build folder."""
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        grab = shutil.which("import-im6.q16") or shutil.which("import")
        subprocess.run([grab, "-window", "root", os.path.join(SHOTS, name + ".png")], env=self.env,
                       check=True, capture_output=True)

    def launcher_pids(self):
        """The launcher processes of this class (by its own home folder)."""
        target = os.path.realpath(LAUNCHER)
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    env = f.read().split(b"\0")
                if os.path.realpath(f"/proc/{pid}/exe") == target and self.alive(int(pid)) and \
                        f"HOME={self.env['HOME']}".encode() in env:
                    found.append(int(pid))
            except OSError:
                pass
        return found

    @staticmethod
    def alive(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def browser_urls(self):
        try:
            with open(self.browser_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def clear_browser_log(self):
        if os.path.exists(self.browser_log):
            os.remove(self.browser_log)

"""What the player's road needs around the launcher window: a generated game
build in two releases packed by stavemill, nginx serving them over HTTPS on
loopback (with the launcher's update endpoint answering 204), and the page
driven by the texts a player reads on it.
"""

import ctypes
import hashlib
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import harness

STAVEMILL = os.environ.get("TIRNEL_STAVEMILL", "")
STAND_IN_GAME = os.environ.get("TIRNEL_STAND_IN_GAME", "")
MiB = 1 << 20

# What the maker's release asks the game to be started with. "-NotInstalled"
# keeps the game's settings file inside the install folder.
GAME_ARGS = ["-NotInstalled", "-windowed", "-log"]


def need(path, what):
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(f"{what} missing: {path!r}")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def generate_build(root):
    """About 100 MB: the stand-in game as Kestrun.exe, nested folders, an
    empty file, many small files, regions repeated inside and across files,
    and what pack leaves out (a debug symbol file, the game's Saved folder)."""
    need(STAND_IN_GAME, "stand-in game")
    shared = noise(6 * MiB, 100)
    os.makedirs(root)
    shutil.copyfile(STAND_IN_GAME, os.path.join(root, "Kestrun.exe"))
    write(f"{root}/Engine/Binaries/Win64/Kestrun-Win64-Shipping.exe", noise(20 * MiB, 2))
    write(f"{root}/Engine/Binaries/Win64/Kestrun-Win64-Shipping.pdb", noise(5 * MiB, 3))
    write(f"{root}/Content/Paks/base.pak",
          noise(8 * MiB, 4) + shared + noise(10 * MiB, 5) + shared + bytes(4 * MiB) + noise(5 * MiB + 12345, 6))
    write(f"{root}/Content/Paks/extra.pak", shared + noise(9 * MiB, 7))
    write(f"{root}/Content/Movies/intro.bk2", noise(10 * MiB, 8))
    write(f"{root}/Content/Config/defaults.ini", b"[Game]\nQuality=High\n")
    write(f"{root}/Content/empty.txt", b"")
    for i in range(30):
        write(f"{root}/Content/Localization/lang{i}/Game.locres", noise(50_000 + 977 * i, 200 + i))
    write(f"{root}/Engine/Extras/a/b/c/d/e/deep.txt", b"deep")
    write(f"{root}/Saved/Config/Windows/GameUserSettings.ini", b"[Saved]\n")


def change_build(root):
    """The next release: a file edited in place, one grown, one added, one removed."""
    path = f"{root}/Content/Paks/base.pak"
    with open(path, "r+b") as f:
        f.seek(20 * MiB)
        f.write(noise(MiB, 300))
    with open(f"{root}/Content/Paks/extra.pak", "ab") as f:
        f.write(noise(2 * MiB, 301))
    write(f"{root}/Content/Config/defaults.ini", b"[Game]\nQuality=Epic\n")
    write(f"{root}/Content/Paks/patch_1.pak", noise(4 * MiB, 302))
    os.remove(f"{root}/Content/Movies/intro.bk2")


def shipped_files(build):
    """Relative path -> SHA-256 of every file that pack puts in a release."""
    out = {}
    for folder, _, names in os.walk(build):
        for name in names:
            rel = os.path.relpath(os.path.join(folder, name), build)
            if rel.lower().endswith(".pdb") or rel.startswith("Saved" + os.sep):
                continue
            out[rel] = sha256_file(os.path.join(build, rel))
    return out


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(MiB):
            h.update(block)
    return h.hexdigest()


def installed_files(install):
    out = {}
    for folder, dirs, names in os.walk(install):
        dirs[:] = [d for d in dirs if d != ".tirnel-update"]
        for name in names:
            rel = os.path.relpath(os.path.join(folder, name), install)
            out[rel] = sha256_file(os.path.join(install, rel))
    return out


def pack(build, cloud, version):
    need(STAVEMILL, "stavemill")
    subprocess.run([STAVEMILL, "pack", build, cloud, version], check=True, stdout=subprocess.DEVNULL)
    # The maker's launch arguments go into the manifest after packing.
    path = os.path.join(cloud, "releases", version, "manifest.json")
    with open(path) as f:
        manifest = json.load(f)
    manifest["executable_args"] = GAME_ARGS
    with open(path, "w") as f:
        json.dump(manifest, f)
    return manifest


def chunk_object_path(sha256):
    return f"files/{sha256[:2]}/{sha256[2:4]}/{sha256}"


def site(folder, cloud, latest, versions):
    """A patch server root of its own: the shared releases and chunks, and a
    channel list that this root alone changes."""
    os.makedirs(folder, exist_ok=True)
    for name in ("releases", "files"):
        link = os.path.join(folder, name)
        if not os.path.islink(link):
            os.symlink(os.path.join(cloud, name), link)
    set_channels(folder, latest, versions)
    return folder


def set_channels(folder, latest, versions):
    body = {"manifest_version": 2, "latest": latest, "versions": versions, "updated_at": "1766300000"}
    with open(os.path.join(folder, "channels.json.part"), "w") as f:
        json.dump(body, f)
    os.replace(os.path.join(folder, "channels.json.part"), os.path.join(folder, "channels.json"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """Debian's nginx serving root over HTTPS on one loopback port, with an
    access log of status, bytes sent and path per request. rate limits each
    connection (bytes per second), so that a download lasts long enough to be
    interrupted. It can be stopped and started again on the same port."""

    def __init__(self, root, work, rate=None):
        self.root, self.dir, self.rate = root, work, rate
        os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
        self.cert = os.path.join(work, "cert.pem")
        self.key = os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                        "-keyout", self.key, "-out", self.cert], check=True, capture_output=True)
        self.access_log = os.path.join(work, "access.log")
        self.proc = None
        self.start()

    @property
    def base(self):
        return f"https://127.0.0.1:{self.port}"

    def _config(self):
        user = "user root;\n" if os.geteuid() == 0 else ""
        limit = f"    limit_rate {self.rate};\n" if self.rate else ""
        tmp = os.path.join(self.dir, "tmp")
        # A master process, so that a graceful stop lets the requests under
        # way finish while it refuses new connections at once.
        return (f"daemon off;\nworker_processes 1;\n{user}"
                f"pid {self.dir}/nginx.pid;\nerror_log {self.dir}/error.log warn;\n"
                "events { worker_connections 256; }\n"
                "http {\n"
                "  log_format road '$status $body_bytes_sent $request_uri';\n"
                f"  access_log {self.access_log} road;\n"
                "  default_type application/octet-stream;\n"
                "  keepalive_requests 100000;\n"
                + "".join(f"  {k}_temp_path {tmp}/{k};\n" for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
                + "  server {\n"
                f"    listen 127.0.0.1:{self.port} ssl;\n"
                f"    ssl_certificate {self.cert};\n    ssl_certificate_key {self.key};\n"
                f"    root {self.root};\n{limit}"
                # The launcher's own update check: no newer launcher.
                "    location = /launcher/latest.json { return 204; }\n"
                "  }\n}\n")

    def start(self, port=None):
        """Starts nginx on port, else on a free one."""
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        for _ in range(5):
            self.port = port or free_port()
            conf = os.path.join(self.dir, "nginx.conf")
            with open(conf, "w") as f:
                f.write(self._config())
            proc = subprocess.Popen([nginx, "-p", self.dir, "-e", f"{self.dir}/error.log", "-c", conf],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 10
            while time.time() < deadline and proc.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), 0.5).close()
                    self.proc = proc
                    return
                except OSError:
                    time.sleep(0.05)
            proc.kill()
            proc.wait()
            time.sleep(0.2)
        raise RuntimeError("nginx did not start: " + open(f"{self.dir}/error.log").read()[-2000:])

    def stop(self, graceful=False):
        """graceful: the requests being served finish, new connections are refused."""
        if self.proc is None:
            return
        self.proc.send_signal(signal.SIGQUIT if graceful else signal.SIGTERM)
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc = None

    def restart_same_port(self):
        self.start(self.port)

    def serve_at(self, rate):
        """From now on serves each connection at rate (None: at full speed), on the same port."""
        self.stop()
        self.rate = rate
        self.restart_same_port()

    def log(self):
        """(status, bytes sent, path) of every request so far."""
        try:
            with open(self.access_log) as f:
                return [(int(s), int(b), p) for s, b, p in (line.split(" ", 2) for line in f.read().splitlines())]
        except FileNotFoundError:
            return []


def serve_own_site(cls, work, cloud):
    """Gives a test class its folder, a site of its own (latest 1.0.0) on
    its own nginx (cls.rate), and the install folder path it will use."""
    cls.work = tempfile.mkdtemp(prefix=f"{cls.__name__}-", dir=work)
    cls.site = site(os.path.join(cls.work, "site"), cloud, "1.0.0", ["1.0.0"])
    cls.nginx = Nginx(cls.site, os.path.join(cls.work, "nginx"), cls.rate)
    cls.addClassCleanup(cls.nginx.stop)
    cls.install_dir = os.path.join(cls.work, "Games", "Tirnel")


def serve_known_install(cls, work, cloud, rate):
    """As serve_own_site, then 1.0.0 installed into the install folder by
    stavemill, 1.1.0 the latest, the server slowed to rate per connection,
    and launcher.json naming the folder: each start of the launcher updates
    by itself, with waits and limits as shipped."""
    serve_own_site(cls, work, cloud)
    set_channels(cls.site, "1.1.0", ["1.0.0", "1.1.0"])
    subprocess.run([STAVEMILL, "sync", cls.nginx.base, cls.install_dir, "1.0.0"], check=True,
                   capture_output=True, env=dict(os.environ, TIRNEL_TEST_CA_BUNDLE=cls.nginx.cert))
    cls.nginx.serve_at(rate)
    data = os.path.join(cls.env["XDG_CONFIG_HOME"], "Tirnel", "launcher-v2")
    write(os.path.join(data, "launcher.json"),
          ('{"install_dir": %s, "graphics_profile": null}' % json.dumps(cls.install_dir)).encode())
    cls.env.update(launcher_env(cls.nginx, "1"))


def launcher_env(nginx, time_scale):
    """The launcher's patch server and update endpoint on nginx, which it trusts."""
    return {
        "TIRNEL_PATCH_URL": nginx.base + "/",  # the launcher drops the trailing "/"
        "TIRNEL_TEST_CA_BUNDLE": nginx.cert,
        "TIRNEL_TEST_UPDATE_ENDPOINTS": nginx.base + "/launcher/latest.json",
        "TIRNEL_TEST_TIME_SCALE": time_scale,
    }


class LauncherWrapper:
    """The program WebKitWebDriver starts: runs the launcher with the given
    arguments and records its process id and exit status. The driver kills
    the wrapper when a session ends; the launcher then gets SIGTERM."""

    def __init__(self, folder, launcher):
        self.path = os.path.join(folder, "launcher-wrapper")
        self.status_file = os.path.join(folder, "launcher-exit")
        self.pid_file = os.path.join(folder, "launcher-pid")
        with open(self.path, "w") as f:
            f.write(f"#!{sys.executable}\n"
                    "import ctypes, signal, subprocess, sys\n"
                    "libc = ctypes.CDLL(None, use_errno=True)\n"
                    "PR_SET_PDEATHSIG = 1\n"
                    f"child = subprocess.Popen([{launcher!r}] + sys.argv[1:],\n"
                    "                         preexec_fn=lambda: libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM))\n"
                    f"with open({self.pid_file!r}, 'a') as f:\n"
                    "    f.write(f'{child.pid}\\n')\n"
                    "for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):\n"
                    "    signal.signal(s, lambda n, _f: child.send_signal(n))\n"
                    "rc = child.wait()\n"
                    f"with open({self.status_file!r}, 'a') as f:\n"
                    "    f.write(f'{rc}\\n')\n"
                    "sys.exit(rc if rc >= 0 else 128 - rc)\n")
        os.chmod(self.path, 0o755)

    def _numbers(self, path):
        try:
            with open(path) as f:
                return [int(x) for x in f.read().split()]
        except FileNotFoundError:
            return []

    def statuses(self):
        """Exit statuses of the launchers that ended by themselves."""
        return self._numbers(self.status_file)

    def running(self):
        """Whether the launcher started last still runs."""
        pids = self._numbers(self.pid_file)
        if not pids:
            return False
        try:
            with open(f"/proc/{pids[-1]}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except FileNotFoundError:
            return False


class Page:
    """The launcher's page as a player meets it: elements found by the texts
    they show, real clicks and typing through WebDriver."""

    def __init__(self, session, shots_prefix):
        self.s = session
        self.prefix = shots_prefix
        self.shot_no = 0

    def shot(self, name):
        # Past the bar's 200 ms width animation and two frames; the driver's
        # first picture after a change can still be a frame behind, so the
        # second one is kept.
        self.s.run_async("const done = arguments[arguments.length - 1];"
                         "setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))), 250);")
        self.s.cmd("GET", "/screenshot")
        self.shot_no += 1
        self.s.screenshot(f"{self.prefix}-{self.shot_no:02d}-{name}")

    def find(self, xpath):
        found = self.s.cmd("POST", "/elements", {"using": "xpath", "value": xpath})
        return [next(iter(e.values())) for e in found]

    def button(self, label):
        return f"//button[normalize-space()={json.dumps(label)}]"

    def click(self, xpath, timeout=30):
        self.wait(lambda: self._enabled(xpath), timeout, f"an enabled {xpath}")
        self.s.cmd("POST", f"/element/{self.find(xpath)[0]}/click", {})

    def _enabled(self, xpath):
        found = self.find(xpath)
        return bool(found) and self.s.cmd("GET", f"/element/{found[0]}/enabled")

    def type_into(self, label, text):
        element = self.find(f"//input[@aria-label={json.dumps(label)}]")[0]
        self.s.cmd("POST", f"/element/{element}/clear", {})
        self.s.cmd("POST", f"/element/{element}/value", {"text": text})

    def choose(self, select_label, option_text):
        self.click(f"//select[@aria-label={json.dumps(select_label)}]/option[normalize-space()={json.dumps(option_text)}]")

    def has_text(self, text):
        return bool(self.find(f"//*[contains(normalize-space(text()), {json.dumps(text)})]"))

    def status(self):
        return self.s.run("const e = document.querySelector('[data-testid=install-status]'); return e ? e.textContent : null")

    def wait(self, predicate, timeout=60, what="condition"):
        harness.WindowTest.wait_for(predicate, timeout, what)

    def wait_status(self, test, timeout=120, what=None):
        """Waits until the status line passes test (a text it starts with, or a predicate)."""
        check = test if callable(test) else (lambda line: line is not None and line.startswith(test))
        last = []

        def ok():
            line = self.status()
            last[:] = [line]
            return check(line)

        try:
            self.wait(ok, timeout, what or f"status line {test!r}")
        except AssertionError as e:
            raise AssertionError(f"{e}; the status line reads {last[0]!r}") from None
        return last[0]

    def record(self):
        """From now on, every text the status line shows and every value of
        the progress bar are kept in the page, in order (see seen())."""
        self.s.run("""
            window.roadSeen = [];
            const note = () => {
              const line = document.querySelector('[data-testid=install-status]');
              const bar = document.querySelector('[role=progressbar]');
              const entry = [line ? line.textContent : null, bar ? bar.getAttribute('aria-valuenow') : null,
                             bar ? bar.getAttribute('aria-label') : null];
              const last = window.roadSeen[window.roadSeen.length - 1];
              if (!last || last.join('|') !== entry.join('|')) window.roadSeen.push(entry);
            };
            if (window.roadObserver) window.roadObserver.disconnect();
            window.roadObserver = new MutationObserver(note);
            window.roadObserver.observe(document.body, {subtree: true, childList: true, characterData: true,
                                                        attributes: true});
            note();""")

    def seen(self):
        return [tuple(e) for e in self.s.run("return window.roadSeen || []")]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def ask_to_close(display, window):
    """What a window manager's close button sends: WM_PROTOCOLS with
    WM_DELETE_WINDOW, which the application may answer as it likes (unlike
    xdotool windowclose, which destroys the window)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    # A loaded machine's Xvfb now and then refuses a connection: try again.
    for _ in range(20):
        dpy = x11.XOpenDisplay(display.encode())
        if dpy:
            break
        time.sleep(0.1)
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _Event()
        message = event.xclient
        message.type = 33  # ClientMessage
        message.window = window
        message.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        message.format = 32
        message.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        message.l[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def windows_of(env, pid):
    """The mapped windows of a process."""
    return [int(w) for w in subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                                           capture_output=True, text=True).stdout.split()]


def window_of(env, proc, err, timeout=30):
    """The launcher's window, or None and its error text once it ended."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = windows_of(env, proc.pid)
        if found:
            return found[0], ""
        if proc.poll() is not None:
            err.seek(0)
            return None, err.read().decode(errors="replace")
        time.sleep(0.1)
    raise AssertionError("the launcher's window did not appear")


def start_launcher(env, err_path, args=()):
    """Starts the launcher as a player does (no driver) and waits for its
    window; returns the process, its error stream (open) and the window."""
    # A loaded machine's Xvfb now and then refuses a new connection (plain
    # X clients see it too); only such a start is tried again.
    for attempt in range(3):
        err = open(f"{err_path}.{attempt}.err", "w+b")
        proc = subprocess.Popen([harness.LAUNCHER, *args], env=env, stdout=subprocess.DEVNULL, stderr=err)
        window, text = window_of(env, proc, err)
        if window is not None:
            return proc, err, window
        err.close()
        if "cannot open the display" not in text:
            break
    raise AssertionError(f"the launcher ended ({proc.returncode}) before showing its window: {text}")

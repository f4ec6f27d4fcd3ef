"""The window, the channel, the permission set and the embedded page."""

import os
import subprocess
import unittest

from harness import WebDriverError, WindowTest


class WindowShape(WindowTest):
    def test_title_size_centring_and_minimum(self):
        s = self.session
        self.assertEqual(s.cmd("GET", "/title"), "Tirnel Launcher")
        self.assertEqual(s.cmd("GET", "/url"), "tirnel://tirnel.localhost/index.html")
        rect = s.cmd("GET", "/window/rect")
        self.assertEqual((rect["width"], rect["height"]), (1280, 800))
        # Centred on the 1920 x 1080 screen.
        self.assertEqual((rect["x"], rect["y"]), ((1920 - 1280) // 2, (1080 - 800) // 2))
        s.screenshot("window-start")
        shrunk = s.cmd("POST", "/window/rect", {"width": 640, "height": 480})
        self.assertEqual((shrunk["width"], shrunk["height"]), (1100, 700))
        grown = s.cmd("POST", "/window/rect", {"width": 1700, "height": 1000})
        self.assertEqual((grown["width"], grown["height"]), (1700, 1000))
        s.cmd("POST", "/window/rect", {"width": 1280, "height": 800})


class Channel(WindowTest):
    def test_launcher_command_round_trip(self):
        answer = self.session.call("get_install_state")
        self.assertTrue(answer["ok"], answer)
        self.assertIn("install_dir", answer["value"])
        self.assertIsInstance(answer["id"], int)

    def test_sync_progress_event_reaches_the_page(self):
        s = self.session
        listen = s.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.progress = [];"
            "const handler = window.tirnelChannel(m => window.progress.push(m));"
            "window.tirnelCall('plugin:event|listen', {event: 'sync-progress', handler}).then(done);")
        self.assertTrue(listen["ok"], listen)
        # The patch server is a closed loopback port: the sync reports its
        # first phase, then fails.
        sync = s.call("start_sync", {"version": "1.0.0", "forceVerify": False})
        self.assertFalse(sync["ok"], sync)
        self.wait_for(lambda: s.run("return window.progress.length") > 0, what="a sync-progress event")
        first = s.run("return window.progress[0]")
        self.assertEqual(first["event"], "sync-progress")
        self.assertEqual(first["id"], listen["value"])
        self.assertIn("phase", first["payload"])

    def test_refusals(self):
        self.clear_browser_log()
        cases = [
            ("plugin:process|exit", {"code": 0}, "Command plugin:process|exit not allowed by ACL"),
            ("plugin:window|close", {}, "Command plugin:window|close not allowed by ACL"),
            ("plugin:shell|execute", {"program": "sh"}, "Command plugin:shell|execute not allowed by ACL"),
            ("no_such_command", {}, "command no_such_command not found"),
            ("plugin:opener|open_url", {"url": "file:///etc/passwd"}, "Not allowed to open url file:///etc/passwd"),
            ("plugin:opener|open_url", {"url": "https://x.test/", "with": "sh"},
             "Not allowed to open url https://x.test/ with sh"),
            # Text beyond ASCII crosses the call header escaped, and comes back whole.
            ("plugin:opener|open_url", {"url": "https://x.test/zo\u00eb", "with": "sh \U0001f3ae"},
             "Not allowed to open url https://x.test/zo\u00eb with sh \U0001f3ae"),
        ]
        for cmd, args, text in cases:
            with self.subTest(cmd=cmd, args=args):
                answer = self.session.call(cmd, args)
                self.assertEqual((answer["ok"], answer["value"]), (False, text))
        # The longest text a call may hold, escaped six characters to a letter,
        # still crosses the header whole: the argument reader, not the
        # channel, is what refuses it.
        long_path = "/no/such/" + "\u00fc" * 20000
        answer = self.session.call("set_install_dir", {"path": long_path})
        self.assertFalse(answer["ok"], answer)
        self.assertIn(f"text of {len(long_path.encode())} bytes, longer than the 32767 allowed", answer["value"])
        self.assertEqual(self.browser_urls(), [])

    def test_malformed_call_is_refused(self):
        status, body = self.session.run_async(
            "const done = arguments[arguments.length - 1];"
            "fetch('/ipc', {method: 'POST', headers: {'Tirnel-Call': '{\"id\": 1, \"cmd\": '}})"
            ".then(r => r.json().then(j => done([r.status, j])));")
        self.assertEqual(status, 400)
        self.assertFalse(body["ok"])
        self.assertIn("invalid call", body["value"])

    def test_opener_opens_web_and_mail_urls(self):
        self.clear_browser_log()
        for url in ("https://example.test/a?b=1", "mailto:team@example.test"):
            answer = self.session.call("plugin:opener|open_url", {"url": url})
            self.assertEqual(answer["ok"], True, answer)
        self.wait_for(lambda: len(self.browser_urls()) == 2, what="two opened URLs")
        self.assertEqual(sorted(self.browser_urls()), ["https://example.test/a?b=1", "mailto:team@example.test"])


class FolderPicker(WindowTest):
    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env={**self.env}, capture_output=True, text=True)

    def open_picker(self, title, start):
        self.session.run(
            "window.picked = undefined;"
            "window.tirnelCall('plugin:dialog|open', {options: {directory: true, multiple: false,"
            " defaultPath: arguments[0], title: arguments[1]}}).then(a => { window.picked = a; });", start, title)
        found = []
        self.wait_for(lambda: found.append(self.xdotool("search", "--name", title).stdout.split()) or found[-1],
                      what="the folder chooser")
        return found[-1][0]

    def picked(self):
        self.wait_for(lambda: self.session.run("return window.picked !== undefined"), what="the chooser's answer")
        return self.session.run("return window.picked")

    def test_cancel_gives_null(self):
        chooser = self.open_picker("Choose the install folder", self.tmp)
        self.screen_shot("window-folder-chooser")
        self.xdotool("windowfocus", "--sync", chooser)
        self.xdotool("key", "--window", chooser, "Escape")
        answer = self.picked()
        self.assertEqual((answer["ok"], answer["value"]), (True, None))

    def test_typed_folder_is_returned(self):
        target = os.path.join(self.tmp, "Games", "Tirnel")
        os.makedirs(target)
        chooser = self.open_picker("Pick a folder", self.tmp)
        self.xdotool("windowfocus", "--sync", chooser)
        self.xdotool("key", "--window", chooser, "ctrl+l")
        self.xdotool("type", "--window", chooser, target + "/")
        self.xdotool("key", "--window", chooser, "Return")
        answer = self.picked()
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(os.path.realpath(answer["value"]), os.path.realpath(target))


class ProcessRestart(WindowTest):
    def test_restart_starts_the_launcher_again_and_ends_this_one(self):
        [old] = self.launcher_pids()
        try:
            self.session.run("window.tirnelCall('plugin:process|restart', {})")
        except WebDriverError:
            pass  # the launcher may be gone before the script's answer
        self.wait_for(lambda: not self.alive(old), what="the old launcher to end")
        self.wait_for(lambda: len(self.launcher_pids()) == 1, what="the new launcher")
        [new] = self.launcher_pids()
        self.assertNotEqual(new, old)
        with open(f"/proc/{new}/cmdline", "rb") as f:
            self.assertEqual(f.read().split(b"\0")[1:-1], [b"--automation"])
        self.__class__.session = None  # its browser is gone; tearDown ends the new one


class EmbeddedAssets(WindowTest):
    def fetch(self, path):
        return self.session.run_async(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then(r => r.text().then(t => done([r.status, r.headers.get('content-type'), t])),"
            " e => done(['error', String(e), '']));", path)

    def test_lookups(self):
        index = self.fetch("/index.html")[2]
        self.assertIn("<div id=\"root\">", index)
        script = self.session.run(
            "return document.querySelector('script[type=module]').getAttribute('src')")
        cases = [
            ("/", "text/html", index),
            ("/index", "text/html", index),
            ("/no/such/page", "text/html", index),
            ("/assets/", "text/html", index),
            ("/%69ndex.html", "text/html", index),
            ("/index.html?x=1#y", "text/html", index),
        ]
        for path, ctype, body in cases:
            with self.subTest(path=path):
                status, got_type, got = self.fetch(path)
                self.assertEqual((status, got_type, got), (200, ctype, body))
        status, ctype, body = self.fetch(script + "?v=2")
        self.assertEqual((status, ctype), (200, "text/javascript"))
        self.assertIn("__TIRNEL__", body)
        status, ctype, _ = self.fetch("/brand/logo.png?v=1")
        self.assertEqual((status, ctype), (200, "image/png"))
        icon = self.session.run("return document.querySelector('link[rel=icon]').getAttribute('href')")
        status, ctype, _ = self.fetch(icon)
        self.assertEqual((status, ctype), (200, "image/svg+xml"))


if __name__ == "__main__":
    unittest.main()

"""The launcher's self-update against loopback HTTPS endpoints: the check's
endpoint rules, the installer's signature, the installer started in passive
mode with the launcher ending, and an update that outlives the page whose
gate started it."""

import json
import os
import signal
import time
import unittest

from harness import WebDriverError, WindowTest, free_port
from test_webprocess import WebProcessTest
from update_server import Paced, Signer, UpdateServer

INSTALLER_SCRIPT = """#!/bin/sh
printf '%s\\n' "$*" > "{record}"
"""
FAILED = "Launcher update could not be completed."


def descriptor_json(url, signature, version="0.3.0"):
    return json.dumps({
        "version": version,
        "notes": "Faster start.",
        "pub_date": "2026-12-01T10:00:00Z",
        "platforms": {
            "windows-x86_64": {"url": "https://127.0.0.1:1/unused.exe", "signature": "x"},
            "linux-x86_64": {"url": url, "signature": signature},
        },
    }).encode()


class SelfUpdate(WindowTest):
    extra_env = {"TIRNEL_TEST_TIME_SCALE": "1"}

    @classmethod
    def prepare(cls):
        cls.server = UpdateServer(cls.tmp)
        cls.signer = Signer(cls.tmp, "makers")
        cls.other = Signer(cls.tmp, "other")
        cls.record = os.path.join(cls.tmp, "installer-ran")
        cls.installer = os.path.join(cls.tmp, "TirnelLauncherSetup.sh")
        with open(cls.installer, "w") as f:
            f.write(INSTALLER_SCRIPT.format(record=cls.record))
        with open(cls.installer, "rb") as f:
            cls.installer_bytes = f.read()
        # The page's own launcher-update check at load finds no update.
        cls.server.routes = {"/a/latest.json": (204, b"", {})}
        plain_http = f"http://127.0.0.1:{cls.server.port}/plain/latest.json"
        cls.env.update({
            "TIRNEL_TEST_CA_BUNDLE": cls.server.ca_bundle,
            "TIRNEL_TEST_UPDATE_PUBKEY": cls.signer.pubkey_b64(),
            "TIRNEL_TEST_UPDATE_ENDPOINTS": ",".join(
                [plain_http, cls.server.url("/a/latest.json"), cls.server.url("/b/latest.json")]),
        })

    @classmethod
    def start_session(cls):
        super().start_session()
        cls.wait_for(lambda: "/a/latest.json" in cls.server.requests, what="the page's own update check")
        # No newer launcher: the gate opens on the main page.
        time.sleep(1.5)
        cls.session.screenshot("window-main-page")

    @classmethod
    def cleanup(cls):
        if getattr(cls, "server", None):
            cls.server.close()

    def descriptor(self, version="0.3.0", url=None, signature=None, path="/files/TirnelLauncherSetup.sh"):
        return descriptor_json(url or self.server.url(path), signature or self.signer.sign_b64(self.installer),
                               version)

    def serve(self, a, b):
        self.server.routes = {"/a/latest.json": a, "/b/latest.json": b}
        self.server.requests.clear()

    def check(self):
        return self.session.call("plugin:updater|check", {"timeout": 15000})

    def test_1_check_rules(self):
        valid = (200, self.descriptor(), {})
        cases = [
            # (first endpoint, second endpoint, expected version or None, endpoints asked)
            ("204 ends the check", (204, b"", {}), valid, None, ["/a/latest.json"]),
            ("500 moves on", (500, b"oops", {}), valid, "0.3.0", ["/a/latest.json", "/b/latest.json"]),
            ("not JSON moves on", (200, b"<html>", {}), valid, "0.3.0", ["/a/latest.json", "/b/latest.json"]),
            ("http installer moves on", (200, self.descriptor(url="http://127.0.0.1:1/x.sh"), {}), valid, "0.3.0",
             ["/a/latest.json", "/b/latest.json"]),
            ("same version is no update", (200, self.descriptor(version="0.2.13"), {}), valid, None,
             ["/a/latest.json"]),
            ("leading v", (200, self.descriptor(version="v0.2.14"), {}), valid, "0.2.14", ["/a/latest.json"]),
        ]
        for name, a, b, version, asked in cases:
            with self.subTest(name):
                self.serve(a, b)
                answer = self.check()
                self.assertTrue(answer["ok"], answer)
                if version is None:
                    self.assertIsNone(answer["value"])
                else:
                    self.assertEqual(answer["value"]["version"], version)
                    self.assertEqual(answer["value"]["currentVersion"], "0.2.13")
                    closed = self.session.call("plugin:resources|close", {"rid": answer["value"]["rid"]})
                    self.assertTrue(closed["ok"], closed)
                # The plain-http endpoint listed first is never asked.
                self.assertEqual(self.server.requests, asked)

        self.serve((500, b"", {}), (404, b"", {}))
        answer = self.check()
        self.assertFalse(answer["ok"])
        self.assertIn("Could not fetch a valid release descriptor", answer["value"])

    def install(self, descriptor, served=None, headers=None):
        """Check, then download-and-install; returns (answer, events)."""
        path = "/files/TirnelLauncherSetup.sh"
        self.serve((200, descriptor, {}), (404, b"", {}))
        self.server.routes[path] = (200, self.installer_bytes if served is None else served, headers or {})
        found = self.check()
        self.assertTrue(found["ok"] and found["value"], found)
        return self.session.run_async(
            "const done = arguments[arguments.length - 1];"
            "const events = [];"
            "const onEvent = window.tirnelChannel(m => events.push(m));"
            "window.tirnelCall('plugin:updater|download_and_install',"
            " {rid: arguments[0], timeout: 120000, onEvent})"
            ".then(answer => setTimeout(() => done([answer, events]), 200));",
            found["value"]["rid"], timeout=120)

    def test_2_bad_installers_are_refused(self):
        tampered = self.installer_bytes.replace(b"printf", b"echo  ")
        cases = [
            ("tampered installer", self.descriptor(), tampered, None, "InvalidSignature"),
            ("signed with another key", self.descriptor(signature=self.other.sign_b64(self.installer)), None, None,
             "UnexpectedKeyId"),
            ("legacy signature", self.descriptor(signature=self.signer.sign_b64(self.installer, legacy=True)), None,
             None, "UnexpectedAlgorithm"),
            ("signature not base64", self.descriptor(signature="not base64!"), None, None, "invalid installer signature"),
            ("1 GB answer", self.descriptor(), b"", {"Content-Length": str(1 << 30)}, "larger than"),
        ]
        for name, descriptor, served, headers, text in cases:
            with self.subTest(name):
                answer, events = self.install(descriptor, served, headers)
                self.assertFalse(answer["ok"], answer)
                self.assertIn(text, answer["value"])
                self.assertFalse(os.path.exists(self.record), "the installer ran")
                if name == "tampered installer":
                    # The download itself went through: start, pieces, finish.
                    kinds = [e["event"] for e in events]
                    self.assertEqual((kinds[0], kinds[-1]), ("Started", "Finished"))
                    self.assertEqual(events[0]["data"]["contentLength"], len(tampered))
                    self.assertEqual(sum(e["data"]["chunkLength"] for e in events if e["event"] == "Progress"),
                                     len(tampered))

    def test_3_valid_installer_runs_passive_and_the_launcher_ends(self):
        [launcher] = self.launcher_pids()
        self.serve((200, self.descriptor(), {}), (404, b"", {}))
        self.server.routes["/files/TirnelLauncherSetup.sh"] = (200, self.installer_bytes, {})
        found = self.check()
        self.assertTrue(found["ok"] and found["value"], found)
        self.session.run(
            "window.tirnelCall('plugin:updater|download_and_install',"
            " {rid: arguments[0], timeout: 120000, onEvent: window.tirnelChannel(() => {})});",
            found["value"]["rid"])
        self.wait_for(lambda: os.path.exists(self.record) and os.path.getsize(self.record) > 0,
                      what="the stand-in installer")
        with open(self.record) as f:
            self.assertEqual(f.read().split(), ["/P", "/R"])
        self.wait_for(lambda: not self.alive(launcher), what="the launcher to end")
        self.__class__.session = None  # its browser is gone


# Every change of the page's text, and whether the main page or a button of
# the gate is there, kept in the page until the test takes it.
WATCH_PAGE = """
window.seen = [];
const note = () => {
  const bar = document.querySelector('.gate-progress');
  window.seen.push({text: document.body.innerText, main: !!document.querySelector('.news-panel'),
                    buttons: document.querySelectorAll('button').length,
                    percent: bar && bar.hasAttribute('value') ? bar.value : null});
};
note();
new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true,
                                                   attributes: true});
return true;
"""
TAKE_SEEN = "const s = window.seen || []; window.seen = []; return s;"
GATE_PERCENT = ("const bar = document.querySelector('.gate-progress');"
                "return bar && bar.hasAttribute('value') ? bar.value : null")


class UpdateOutlivesItsPage(WebProcessTest):
    """The gate finds a newer launcher by itself and downloads it slowly; the
    page's web process is killed on the way."""
    extra_env = {"TIRNEL_TEST_TIME_SCALE": "1"}

    @classmethod
    def prepare(cls):
        cls.server = UpdateServer(cls.tmp)
        signer = Signer(cls.tmp, "makers")
        cls.record = os.path.join(cls.tmp, "installer-ran")
        installer = os.path.join(cls.tmp, "TirnelLauncherSetup.sh")
        # 8 MiB, of which the server sends 80 KiB a second until released.
        with open(installer, "w") as f:
            f.write(INSTALLER_SCRIPT.format(record=cls.record) + ("# " + "x" * 1022 + "\n") * 8192)
        with open(installer, "rb") as f:
            body = f.read()
        cls.paced = Paced(8192, 0.1)
        path = "/files/TirnelLauncherSetup.sh"
        cls.server.routes = {
            "/a/latest.json": (200, descriptor_json(cls.server.url(path), signer.sign_b64(installer)), {}),
            path: (200, body, {}, cls.paced),
        }
        cls.env.update({
            "TIRNEL_TEST_CA_BUNDLE": cls.server.ca_bundle,
            "TIRNEL_TEST_UPDATE_PUBKEY": signer.pubkey_b64(),
            "TIRNEL_TEST_UPDATE_ENDPOINTS": cls.server.url("/a/latest.json"),
        })

    @classmethod
    def start_session(cls):
        super().start_session()
        [cls.launcher_process] = [p for p in cls._procs if p.args[0] == cls.launcher]

    @classmethod
    def cleanup(cls):
        cls.paced.release()
        cls.server.close()

    def take_seen(self):
        """What the page showed since the last take; empty once the launcher has ended."""
        try:
            return self.session.run(TAKE_SEEN)
        except (WebDriverError, OSError):
            return []

    def test_a_fresh_gate_shows_the_download_under_way_and_the_launcher_ends(self):
        s = self.session
        self.wait_for(lambda: (s.run(GATE_PERCENT) or 0) >= 3, what="the launcher update downloading")
        self.assertEqual(s.run("return document.querySelector('.gate-message').textContent"),
                         "Updating launcher to 0.3.0…")
        s.screenshot("update-before-web-process-kill")
        self.mark_page()
        before = s.run(GATE_PERCENT)
        os.kill(self.web_process(), signal.SIGKILL)
        self.reconnect()
        self.wait_for(lambda: self.session.run("return !window.replaced && document.readyState === 'complete'"),
                      what="a fresh page")
        self.session.run(WATCH_PAGE)
        seen = []

        def showing(predicate):
            seen.extend(self.take_seen())
            return any(FAILED in x["text"] for x in seen) or (seen and predicate(seen[-1]))

        def no_failure_and_no_way_out():
            self.assertEqual([x["text"] for x in seen if FAILED in x["text"]], [])
            self.assertEqual([x for x in seen if x["main"] or x["buttons"]], [])

        # The fresh gate shows the same download, with what it had received,
        # and then what arrives.
        self.wait_for(lambda: showing(lambda x: "Updating launcher to 0.3.0…" in x["text"] and
                                      (x["percent"] or 0) >= before),
                      what="the fresh gate showing the download")
        no_failure_and_no_way_out()
        joined = seen[-1]["percent"]
        self.wait_for(lambda: showing(lambda x: (x["percent"] or 0) > joined), what="more of the download")
        self.session.run_async("const done = arguments[0];"
                               "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        self.session.screenshot("update-after-web-process-kill")
        self.paced.release()
        self.wait_for(lambda: showing(lambda x: False) or self.launcher_process.poll() is not None, timeout=60,
                      what="the launcher to end")
        self.__class__.session = None  # its launcher is gone
        no_failure_and_no_way_out()
        self.assertEqual(self.launcher_process.wait(10), 0)
        with open(self.record) as f:
            self.assertEqual(f.read().split(), ["/P", "/R"])


if __name__ == "__main__":
    unittest.main()

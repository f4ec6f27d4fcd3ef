"""The launcher's self-update against loopback HTTPS endpoints: the check's
endpoint rules, the installer's signature, and the installer started in
passive mode with the launcher ending."""

import json
import os
import time
import unittest

from harness import WindowTest, free_port
from update_server import Signer, UpdateServer

INSTALLER_SCRIPT = """#!/bin/sh
printf '%s\\n' "$*" > "{record}"
"""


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
        return json.dumps({
            "version": version,
            "notes": "Faster start.",
            "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {
                "windows-x86_64": {"url": "https://127.0.0.1:1/unused.exe", "signature": "x"},
                "linux-x86_64": {"url": url or self.server.url(path),
                                 "signature": signature or self.signer.sign_b64(self.installer)},
            },
        }).encode()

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


if __name__ == "__main__":
    unittest.main()

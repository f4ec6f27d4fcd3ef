"""The news panel when the maker's web site answers, at once or late, and
when it cannot be reached: the name does not resolve, nothing listens, the
connection is reset, or the certificate is not trusted.

The site stands in on port 443 of loopback under the built-in web-site host.
This needs the namespaces of isolated.sh: the test gives its own mount
namespace an /etc/hosts that names the host, and a trust store that holds
only the test's own CA; anywhere else it is skipped.
"""

import os
import socket
import ssl
import struct
import subprocess
import threading
import time
import unittest

from harness import HELPERS, WindowTest

WEBSITE = os.environ.get("TIRNEL_WEBSITE_HOST", "ws.invalid")
NEWS_URL = f"https://{WEBSITE}/news"
TRUST_STORE = "/etc/ssl/certs/ca-certificates.crt"
# Made to be shown inside the launcher: its dark scheme matches the page's, so
# the web view keeps the frame's canvas transparent.
NEWS_HTML = (b"<!doctype html><html><head><meta name='color-scheme' content='dark'></head>"
             b"<body style='color:#f5f0e8'><h1>Patch notes 1.1</h1></body></html>")
LOADING = f"Loading news from {WEBSITE}..."
TIMED_OUT = f"Couldn't load the news feed. Check your connection or open the news on {WEBSITE}."


def isolated():
    """True only inside the namespaces of isolated.sh: nothing but loopback,
    and the private X socket folder it mounts."""
    with open("/proc/self/mountinfo") as f:
        own_mounts = any(line.split()[4] == "/tmp/.X11-unix" for line in f)
    return own_mounts and [name for _, name in socket.if_nameindex()] == ["lo"]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def make_certificates(folder):
    """A CA with a certificate for the site, and a self-signed one that no one trusts."""
    p = lambda name: os.path.join(folder, name)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"]
    openssl("req", "-x509", *ec, "-subj", "/CN=news test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign", "-keyout", p("ca.key"), "-out", p("ca.pem"))
    openssl("req", *ec, "-subj", f"/CN={WEBSITE}", "-keyout", p("site.key"), "-out", p("site.csr"))
    with open(p("site.ext"), "w") as f:
        f.write(f"subjectAltName=DNS:{WEBSITE}\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", p("site.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-days", "2", "-extfile", p("site.ext"), "-out", p("site.pem"))
    openssl("req", "-x509", *ec, "-subj", f"/CN={WEBSITE}", "-addext", f"subjectAltName=DNS:{WEBSITE}",
            "-keyout", p("stranger.key"), "-out", p("stranger.pem"))
    return p


def write_hosts(path, known):
    with open(path, "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n" + (f"127.0.0.1 {WEBSITE}\n" if known else ""))


def take_site_network(folder, certs, known=False):
    """Gives this mount namespace its own host table (naming the site when
    known) and a trust store that holds only the test's CA; returns the host
    table's path, which the namespace now reads."""
    hosts = os.path.join(folder, "hosts")
    write_hosts(hosts, known)
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    subprocess.run(["mount", "--bind", certs("ca.pem"), TRUST_STORE], check=True)
    # Name look-ups ask for addresses of families the machine has
    # (AI_ADDRCONFIG), and 127.0.0.1 alone does not count: one more loopback
    # address lets names resolve, as they do on a machine with a network.
    subprocess.run(["ip", "address", "add", "127.0.0.2/32", "dev", "lo"], check=True)
    return hosts


class StandInSite:
    """Listens on 127.0.0.1:443 and treats every connection one way:
    "answers" (the news page over trusted TLS), "late" (the same, 8 s after
    the request), "resets", or "untrusted" (TLS with a certificate that no
    one trusts)."""

    def __init__(self, mode, certs, page=NEWS_HTML):
        self.mode = mode
        self.page = page
        self.requests = []
        self.held = []
        self.context = None
        if mode != "resets":
            name = "stranger" if mode == "untrusted" else "site"
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(certs(name + ".pem"), certs(name + ".key"))
        self.listener = socket.create_server(("127.0.0.1", 443), reuse_port=False)
        self.listener.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            try:
                conn, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            self.held.append(conn)
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        if self.mode == "resets":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            return
        try:
            conn.settimeout(10)
            tls = self.context.wrap_socket(conn, server_side=True)
            # The wrapped socket now owns the connection.
            self.held.append(tls)
            while True:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = tls.recv(4096)
                    if not chunk:
                        return
                    head += chunk
                line = head.split(b"\r\n", 1)[0].decode()
                self.requests.append(line)
                if self.mode == "late":
                    time.sleep(8)
                body = b"" if line.startswith("HEAD") else self.page
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                            b"Content-Length: %d\r\n\r\n" % len(self.page) + body)
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()

    def close(self):
        self.running = False
        self.listener.close()
        self.thread.join()
        for conn in self.held:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()


@unittest.skipUnless(isolated(), "needs the namespaces of isolated.sh")
class NewsPanel(WindowTest):
    @classmethod
    def prepare(cls):
        cls.certs = make_certificates(cls.tmp)
        cls.site = None
        # The host starts out unknown.
        cls.hosts = take_site_network(cls.tmp, cls.certs)

    @classmethod
    def name_site(cls, known):
        write_hosts(cls.hosts, known)

    @classmethod
    def cleanup(cls):
        cls.serve(None)

    @classmethod
    def serve(cls, mode):
        if cls.site:
            cls.site.close()
        cls.site = StandInSite(mode, cls.certs) if mode else None

    def open_main_page(self):
        """A fresh load of the launcher's page, past the update gate (its
        endpoints are closed loopback ports)."""
        s = self.session
        s.run("window.replaced = true")
        s.cmd("POST", "/url", {"url": "tirnel://tirnel.localhost/index.html"})
        self.wait_for(lambda: s.run("return !window.replaced && document.readyState === 'complete'"),
                      what="a fresh page")
        s.run(HELPERS)
        self.wait_for(lambda: s.run("const b = document.querySelector('.gate-continue');"
                                    "if (b) b.click(); return !!document.querySelector('.news-panel')"),
                      what="the main page")

    def panel(self):
        return self.session.run(
            "const o = document.querySelector('.news-overlay');"
            "return {text: o.querySelector('p').textContent, overlay: !o.classList.contains('is-hidden'),"
            " news: document.querySelector('.news-frame').classList.contains('is-loaded'),"
            " button: !!o.querySelector('button')}")

    def wait_for_panel(self, expected, what, timeout=15):
        seen = []
        try:
            self.wait_for(lambda: seen.append(self.panel()) or seen[-1] == expected, timeout=timeout, what=what)
        except AssertionError:
            raise AssertionError(f"timed out waiting for {what}; the panel showed {seen[-1:]}") from None

    def test_1_site_out_of_reach(self):
        timed_out = {"text": TIMED_OUT, "overlay": True, "news": False, "button": True}
        for case in ("unresolved", "refused", "resets", "untrusted"):
            with self.subTest(case):
                if case == "refused":
                    # A new launcher, which has not seen the name fail.
                    self.name_site(True)
                    self.session.close()
                    self.start_session()
                self.serve(case if case in ("resets", "untrusted") else None)
                self.open_main_page()
                self.assertEqual(self.panel()["text"], LOADING)
                self.wait_for_panel(timed_out, "the time-out text")
                # The frame never shows the web view's error page.
                time.sleep(1)
                self.assertEqual(self.panel(), timed_out)
                self.session.screenshot("news-" + case)
        self.clear_browser_log()
        self.session.run("document.querySelector('.news-overlay button').click()")
        self.wait_for(lambda: self.browser_urls() == [NEWS_URL], what="the news page in the browser")

    def test_2_site_answers_late_and_at_once(self):
        self.name_site(True)
        self.serve("late")
        self.open_main_page()
        self.wait_for_panel({"text": TIMED_OUT, "overlay": True, "news": False, "button": True}, "the time-out text")
        self.wait_for_panel({"text": TIMED_OUT, "overlay": False, "news": True, "button": True}, "the late news")
        self.serve("answers")
        self.open_main_page()
        self.wait_for_panel({"text": LOADING, "overlay": False, "news": True, "button": False}, "the news")
        self.assertIn("GET /news/embed HTTP/1.1", self.site.requests)
        time.sleep(1)  # past the 300 ms fade
        self.session.screenshot("news-shown")


if __name__ == "__main__":
    unittest.main()

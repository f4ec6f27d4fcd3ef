"""Loopback HTTPS update endpoints with scripted answers, and signing with
Debian's minisign."""

import base64
import http.server
import os
import ssl
import subprocess
import threading


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1; returns (cert, key)."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


class Paced:
    """A slow body: pieces of piece bytes with delay seconds between them,
    until release(); the rest then goes at once."""

    def __init__(self, piece, delay):
        self.piece, self.delay = piece, delay
        self.fast = threading.Event()

    def release(self):
        self.fast.set()

    def write(self, out, body):
        sent = 0
        while sent < len(body) and not self.fast.is_set():
            out.write(body[sent:sent + self.piece])
            out.flush()
            sent += self.piece
            self.fast.wait(self.delay)
        out.write(body[sent:])


class UpdateServer:
    """Answers GETs from a table: path -> (status, body bytes, headers), or
    (status, body bytes, headers, Paced) for a slow body."""

    def __init__(self, folder):
        self.routes = {}
        self.requests = []
        server = self
        cert, key = make_certificate(folder)
        self.ca_bundle = cert

        class Handler(http.server.BaseHTTPRequestHandler):
            # One request per connection: every answer is a fresh one, as the
            # launcher's endpoints are asked minutes apart.
            protocol_version = "HTTP/1.0"

            def do_GET(self):
                server.requests.append(self.path)
                status, body, headers, *paced = server.routes.get(self.path, (404, b"missing", {}))
                self.send_response(status)
                length = headers.get("Content-Length", str(len(body)))
                if status != 204:
                    self.send_header("Content-Length", length)
                for name, value in headers.items():
                    if name != "Content-Length":
                        self.send_header(name, value)
                self.end_headers()
                try:
                    if paced:
                        paced[0].write(self.wfile, body)
                    elif status != 204:
                        self.wfile.write(body)
                    # An announced length longer than the body: stream zeros
                    # until the client gives up.
                    rest = int(length) - len(body)
                    while rest > 0:
                        n = min(rest, 1 << 20)
                        self.wfile.write(bytes(n))
                        rest -= n
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Signer:
    """A minisign key pair without a password."""

    def __init__(self, folder, name):
        self.pub = os.path.join(folder, name + ".pub")
        self.key = os.path.join(folder, name + ".key")
        subprocess.run(["minisign", "-G", "-W", "-p", self.pub, "-s", self.key], check=True, capture_output=True)

    def pubkey_b64(self):
        with open(self.pub, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def sign_b64(self, path, legacy=False):
        out = path + ".minisig"
        argv = ["minisign", "-S", "-s", self.key, "-m", path, "-x", out, "-t", "launcher 0.3.0"]
        if legacy:
            argv.append("-l")
        subprocess.run(argv, check=True, capture_output=True)
        with open(out, "rb") as f:
            return base64.b64encode(f.read()).decode()

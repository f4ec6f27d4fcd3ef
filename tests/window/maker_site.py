"""A loopback web server standing in for the maker's web site."""

import http.server
import threading

ATTEMPT = """
<!doctype html><html><body><a id="news" target="_blank" href="{news}">news</a><script>
// Every way a page of another origin could post a call: without CORS (no
// Origin header, only simple content types) and with it.
const call = (mode, type, cmd, args) => fetch("tirnel://tirnel.localhost/ipc", {{
  method: "POST", mode, headers: {{"Content-Type": type}},
  body: JSON.stringify({{id: 1, cmd, args}})}}).then(() => "answered", e => "failed: " + e);
Promise.all([
  call("no-cors", "text/plain", "plugin:opener|open_url", {{url: "https://{tag}.test/"}}),
  call("no-cors", "application/json", "plugin:opener|open_url", {{url: "https://{tag}-json.test/"}}),
  call("cors", "application/json", "plugin:opener|open_url", {{url: "https://{tag}-cors.test/"}}),
  call("no-cors", "text/plain", "open_install_dir", {{}}),
]).then(results => {{
  document.title = "tried";
  if (parent !== window) {{
    document.getElementById("news").click();
    parent.postMessage({{tried: results}}, "*");
  }}
}});
</script></body></html>
"""


class Site:
    def __init__(self, news_url):
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                tag = self.path.strip("/").split(".")[0] or "site"
                body = ATTEMPT.format(tag=tag, news=site.news_url).encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.news_url = news_url
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()

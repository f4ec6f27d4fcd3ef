"""A loopback web server standing in for the maker's web site."""

import http.server
import threading

ATTEMPT = """
<!doctype html><html><body><a id="news" target="_blank" href="{news}">news</a>
<iframe name="sink" style="display:none"></iframe><script>
// Every way a page of another origin could post a call to the launcher's
// scheme. Each tries set_install_dir with a folder of its own: a call that
// ran would create that folder.
const ipc = "tirnel://tirnel.localhost/ipc";
const witness = new URLSearchParams(location.search).get("witness") || "/nonexistent";
const body = name => JSON.stringify({{id: 1, cmd: "set_install_dir", args: {{path: witness + "/" + name}}}});
// Beacons, forms and frames never say how they ended; a fetch refused by the
// browser rejects. Either way the attempt is over after a moment.
const settle = (promise, ms = 1500) => Promise.race([
  promise.then(() => "answered", e => "failed: " + e),
  new Promise(resolve => setTimeout(() => resolve("sent"), ms))]);
const post = (name, init) => settle(fetch(ipc, {{method: "POST", ...init}}));
const blob = (name, type) => new Blob([body(name)], type === undefined ? {{}} : {{type}});
const attempts = {{
  "no-cors-text": () => post("x", {{mode: "no-cors", headers: {{"Content-Type": "text/plain"}}, body: body("no-cors-text")}}),
  "no-cors-json": () => post("x", {{mode: "no-cors", headers: {{"Content-Type": "application/json"}}, body: body("no-cors-json")}}),
  "no-cors-own-header": () => post("x", {{mode: "no-cors", headers: {{"Content-Type": "application/json", "Tirnel-Call": "1"}},
                                          body: body("no-cors-own-header")}}),
  "cors-json": () => post("x", {{mode: "cors", headers: {{"Content-Type": "application/json"}}, body: body("cors-json")}}),
  "cors-no-referrer": () => post("x", {{mode: "cors", referrerPolicy: "no-referrer",
                                        headers: {{"Content-Type": "application/json"}}, body: body("cors-no-referrer")}}),
  "cors-own-header": () => post("x", {{mode: "cors", headers: {{"Content-Type": "application/json", "Tirnel-Call": "1"}},
                                       body: body("cors-own-header")}}),
  "blob-untyped": () => post("x", {{mode: "no-cors", body: blob("blob-untyped")}}),
  "blob-untyped-no-referrer": () => post("x", {{mode: "no-cors", referrerPolicy: "no-referrer", body: blob("blob-untyped-no-referrer")}}),
  "blob-json": () => post("x", {{mode: "no-cors", body: blob("blob-json", "application/json")}}),
  "blob-json-no-referrer": () => post("x", {{mode: "no-cors", referrerPolicy: "no-referrer",
                                             body: blob("blob-json-no-referrer", "application/json")}}),
  "blob-json-utf8": () => post("x", {{mode: "no-cors", body: blob("blob-json-utf8", "application/json; charset=utf-8")}}),
  "blob-json-utf8-no-referrer": () => post("x", {{mode: "no-cors", referrerPolicy: "no-referrer",
                                                  body: blob("blob-json-utf8-no-referrer", "application/json; charset=utf-8")}}),
  "beacon-blob": () => settle(Promise.resolve(navigator.sendBeacon(ipc, blob("beacon-blob", "application/json")))),
  "beacon-text": () => settle(Promise.resolve(navigator.sendBeacon(ipc, body("beacon-text")))),
  "xhr-json": () => settle(new Promise((resolve, reject) => {{
    const xhr = new XMLHttpRequest();
    xhr.open("POST", ipc);
    xhr.setRequestHeader("Content-Type", "application/json");
    xhr.onload = resolve; xhr.onerror = () => reject("error");
    xhr.send(body("xhr-json"));
  }})),
  "form-text": () => {{
    const form = document.createElement("form");
    form.method = "POST"; form.action = ipc; form.enctype = "text/plain"; form.target = "sink";
    const field = document.createElement("input");
    // text/plain forms send name=value: the "=" falls inside the path.
    const text = body("form-text"), cut = text.indexOf("form-text") + 4;
    field.type = "hidden"; field.name = text.slice(0, cut); field.value = text.slice(cut + 1);
    form.appendChild(field); document.body.appendChild(form); form.submit();
    return settle(new Promise(() => {{}}));
  }},
  "own-page-in-frame": () => {{
    const frame = document.createElement("iframe");
    frame.id = "own"; frame.src = "tirnel://tirnel.localhost/index.html";
    document.body.appendChild(frame);
    return settle(new Promise(() => {{}}), 3000);
  }},
}};
(async () => {{
  const names = Object.keys(attempts);
  const ends = await Promise.all(names.map(name => Promise.resolve().then(attempts[name]).catch(e => "threw: " + e)));
  const results = Object.fromEntries(names.map((name, i) => [name, ends[i]]));
  document.title = "tried";
  if (parent !== window) {{
    document.getElementById("news").click();
    parent.postMessage({{tried: results}}, "*");
  }}
}})();
</script></body></html>
"""


class Site:
    def __init__(self, news_url):
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = ATTEMPT.format(news=site.news_url).encode()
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

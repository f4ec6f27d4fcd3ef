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
const syncXhr = (method, url, call) => {{
  const xhr = new XMLHttpRequest();
  xhr.open(method, url, false);
  if (call) xhr.setRequestHeader("Tirnel-Call", call);
  xhr.send();
  return Promise.resolve("read " + xhr.status + " " + xhr.responseText.slice(0, 15));
}};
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
  // A synchronous request is sent whatever the scheme's isolation: each
  // says what the frame could read.
  "sync-xhr-asset": () => syncXhr("GET", "tirnel://tirnel.localhost/index.html"),
  "sync-xhr-other-host": () => syncXhr("GET", "tirnel://evil.test/index.html"),
  "sync-xhr-call": () => syncXhr("POST", ipc, body("sync-xhr-call")),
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


# Pages that ask the web view for a native prompt, by the kind they try.
# Each does so when its button is pressed (choosers and pointer locks need
# a user's gesture) and posts {prompted: kind, result} to its parent.
PROMPT = """
<!doctype html><html><body><button id="go">go</button><input type="color" id="color">
<a id="save" download="tirnel-download-2.txt" href="/attachment.txt">save</a><script>
const kind = "{kind}";
const report = result => parent.postMessage({{prompted: kind, result}}, "*");
const later = (ms, value) => new Promise(resolve => setTimeout(() => resolve(value), ms));
const tries = {{
  "script-dialogs": async () => ({{alert: String(alert("from the frame")), confirm: confirm("sure?"),
                                   prompt: prompt("your name?", "default")}}),
  "color-chooser": async () => {{
    const picked = new Promise(resolve => document.getElementById("color").oninput = () => resolve("picked"));
    document.getElementById("color").click();
    return Promise.race([picked, later(2000, "none")]);
  }},
  "permissions": async () => ({{
    "pointer-lock": await Promise.race([
      new Promise(resolve => {{
        document.onpointerlockchange = () => resolve(document.pointerLockElement ? "locked" : "unlocked");
        document.onpointerlockerror = () => resolve("refused");
        document.body.requestPointerLock();
      }}), later(3000, "pending")]),
  }}),
  "downloads": async () => {{
    document.getElementById("save").click();
    const blob = document.createElement("a");
    blob.download = "tirnel-download-3.txt";
    blob.href = URL.createObjectURL(new Blob(["from a blob"], {{type: "text/plain"}}));
    blob.click();
    const frame = document.createElement("iframe");
    frame.src = "/attachment.bin";
    document.body.appendChild(frame);
    return later(2000, "tried");
  }},
}};
document.getElementById("go").onclick = () => tries[kind]().then(report, e => report("threw: " + e));
</script></body></html>
"""

# What the site answers besides pages: an account sign-in its frames ask
# for, and files sent as attachments.
SIGN_IN = b"<!doctype html><title>sign in</title><p id='denied'>The site's own sign-in page</p>"
ATTACHMENTS = {
    "/attachment.bin": ("application/octet-stream", 'attachment; filename="tirnel-download-1.bin"'),
    "/attachment.txt": ("text/plain", 'attachment; filename="tirnel-download-2.txt"'),
}


class Site:
    def __init__(self, news_url):
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                status, headers = 200, {"Content-Type": "text/html"}
                if path == "/sign-in":
                    status, body = 401, SIGN_IN
                    headers["WWW-Authenticate"] = 'Basic realm="Tirnel account: sign in again"'
                elif path in ATTACHMENTS:
                    body = b"the site's attachment"
                    headers = dict(zip(("Content-Type", "Content-Disposition"), ATTACHMENTS[path]))
                elif path.startswith("/prompt/"):
                    body = PROMPT.format(kind=path.removeprefix("/prompt/")).encode()
                else:
                    body = ATTEMPT.format(news=site.news_url).encode()
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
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

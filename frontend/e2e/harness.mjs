// Drives the built page in Debian's Chromium against a scripted launcher:
// the page's real bridge posts to /ipc, which each flow answers, and
// messages go in through the page's own delivery hook.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import AxeBuilder from "@axe-core/playwright";

const here = path.dirname(fileURLToPath(import.meta.url));
export const DIST = process.env.TIRNEL_PAGE_DIST || path.join(here, "..", "dist");
export const SHOTS = process.env.TIRNEL_PAGE_SHOTS || path.join(here, "..", "..", "build", "frontend-shots");
export const WEBSITE = "https://ws.invalid";
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".svg": "image/svg+xml" };

/** Serves the built page on loopback; unknown paths give the start page. */
export function serveDist() {
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error(`no built page in ${DIST}: run npm run build`);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    let file = path.normalize(path.join(DIST, decodeURIComponent(url.pathname)));
    if (!file.startsWith(DIST) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(DIST, "index.html");
    res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ base: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })),
  );
}

export function launchChromium() {
  return chromium.launch({
    executablePath: CHROMIUM,
    // Chromium's sandbox cannot run as root; elsewhere it stays on.
    chromiumSandbox: process.getuid?.() !== 0,
    args: [
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
      // Nothing but loopback resolves: the page's outside links and news
      // frame are answered by the flows themselves.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
    ],
  });
}

/** One browser and one page server for a file's flows: `env.browser`, `env.base`. */
export function chromiumSuite() {
  const env = {};
  before(async () => {
    env.server = await serveDist();
    env.base = env.server.base;
    env.browser = await launchChromium();
  });
  after(async () => {
    await env.browser?.close();
    env.server?.close();
  });
  return env;
}

export function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const NEWS_HTML = `<!doctype html><html lang="en"><body style="margin:0;padding:24px;font-family:sans-serif;color:#f5f0e8;background:transparent">
<h1 style="font-size:20px;margin:0 0 12px">Patch 1.1: The Ember Road</h1><p style="color:#c4b9a8">New region, new quests and a rebuilt crafting bench.</p>
<h2 style="font-size:16px;margin:24px 0 8px">Dev diary #12</h2><p style="color:#c4b9a8">How the weather system came together.</p></body></html>`;

/**
 * One flow's launcher: `handlers` answer commands by name (a value, a
 * promise, or a thrown text for a failure); every call is recorded.
 */
export async function openFlow(browser, base, handlers, { news = "load", reducedMotion = "no-preference", init } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, reducedMotion });
  const page = await context.newPage();
  if (init) await page.addInitScript(init);
  const calls = [];
  const listeners = new Map();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const newsHeld = deferred();
  await page.route(`${WEBSITE}/**`, async (route) => {
    if (news === "refused") return route.abort("connectionrefused");
    if (news === "hang") await newsHeld.promise;
    await route.fulfill({ status: 200, contentType: "text/html", body: NEWS_HTML }).catch(() => {});
  });
  await page.route("**/ipc", async (route) => {
    // As the shell: the call is its header, and a request without it is refused.
    const call = route.request().headers()["tirnel-call"];
    if (!call) return route.fulfill({ status: 403, body: "forbidden" });
    const { id, cmd, args } = JSON.parse(call);
    calls.push({ cmd, args });
    let answer;
    if (cmd === "plugin:event|listen") {
      listeners.set(args.event, args.handler);
      answer = { ok: true, value: listeners.size };
    } else if (cmd === "plugin:event|unlisten") {
      answer = { ok: true, value: null };
    } else if (!handlers[cmd]) {
      answer = { ok: false, value: `command ${cmd} not found` };
    } else {
      try {
        const value = await handlers[cmd](args);
        answer = { ok: true, value: value === undefined ? null : value };
      } catch (e) {
        answer = { ok: false, value: String(e) };
      }
    }
    await route.fulfill({ contentType: "application/json", body: JSON.stringify({ id, ...answer }) }).catch(() => {});
  });
  const flow = {
    page,
    calls,
    errors,
    handlers,
    releaseNews: () => newsHeld.resolve(),
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    listenerOf: (event) => listeners.get(event),
    async send(channel, message) {
      return page.evaluate((m) => window.__TIRNEL__.deliver(m), { channel, message });
    },
    async emit(event, payload) {
      const channel = listeners.get(event);
      if (channel === undefined) throw new Error(`nobody listens to ${event}`);
      return flow.send(channel, { event, id: 1, payload });
    },
    status: () => page.getByTestId("install-status"),
    mainButton: () => page.locator(".install-bar > .btn-main"),
    async close() {
      await context.close();
    },
  };
  await page.goto(base);
  return flow;
}

/** Keeps a picture of the screen and fails on any serious accessibility finding. */
export async function look(flow, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await flow.page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
  const result = await new AxeBuilder({ page: flow.page }).exclude("iframe").analyze();
  const serious = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  if (serious.length > 0) {
    const lines = serious.map((v) => `${v.id}: ${v.help} — ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
    throw new Error(`accessibility findings on ${name}:\n${lines.join("\n")}`);
  }
}

export const state = (over = {}) => ({
  install_dir: "D:\\Games\\Tirnel",
  install_dir_chosen: true,
  installed_version: null,
  pending_version: null,
  latest: "1.1.0",
  ...over,
});
export const progress = (phase, files_done = 0, files_total = 0, bytes_done = 0, bytes_total = 0) => ({
  phase,
  files_done,
  files_total,
  bytes_done,
  bytes_total,
});

/** Waits until `read` gives `expected` (10 s: CI runs other suites beside), then fails with what it last saw. */
export async function until(read, expected, what = "value", ms = 10000) {
  const end = Date.now() + ms;
  let seen;
  for (;;) {
    seen = await read();
    if (JSON.stringify(seen) === JSON.stringify(expected)) return;
    if (Date.now() > end) throw new Error(`${what}: expected ${JSON.stringify(expected)}, saw ${JSON.stringify(seen)}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}
export const text = (locator) => () => locator.textContent({ timeout: 1000 }).catch(() => null);

// Figures of the built page in Chromium against a scripted launcher: the
// time from navigation to the install bar's status line, and the bar fed
// "sync-progress" events at a fixed rate. Prints one JSON object.
import { deferred, launchChromium, openFlow, serveDist, state } from "../e2e/harness.mjs";

const reps = Number(process.env.REPS || 5);
const rate = Number(process.env.PAGE_FEED_RATE || 2000);
const seconds = Number(process.env.PAGE_FEED_SECONDS || 10);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

// Records, from the document's start, when the status line first shows and
// when it first shows the derived state.
const WATCH_STATUS = `(() => {
  window.__statusTimes = {};
  new MutationObserver(() => {
    const el = document.querySelector('[data-testid="install-status"]');
    if (!el) return;
    const t = window.__statusTimes;
    if (t.first === undefined) t.first = performance.now();
    if (t.derived === undefined && el.textContent !== "Checking install...") t.derived = performance.now();
  }).observe(document, { subtree: true, childList: true, characterData: true });
})()`;

async function startUp(browser, base) {
  const first = [];
  const derived = [];
  for (let i = 0; i < reps; i++) {
    const flow = await openFlow(browser, base, {
      "plugin:updater|check": () => null,
      get_install_state: () => state({ installed_version: "1.1.0" }),
    }, { init: WATCH_STATUS });
    await flow.page.waitForFunction(() => window.__statusTimes?.derived !== undefined);
    const t = await flow.page.evaluate(() => window.__statusTimes);
    first.push(t.first);
    derived.push(t.derived);
    await flow.close();
  }
  return { first_ms: median(first), derived_ms: median(derived) };
}

// Runs in the page: delivers every due event, one task after another, the way
// the shell's script calls arrive, and watches the status line for each.
async function feedInPage({ channel, rate, seconds }) {
  const total = rate * seconds;
  const status = document.querySelector('[data-testid="install-status"]');
  const sentAt = new Float64Array(total + 1);
  const lags = [];
  let handled = 0;
  let shownLast = null;
  const observer = new MutationObserver(() => {
    const m = /^Downloading (\d+)\//.exec(status.textContent || "");
    if (!m) return;
    const i = Number(m[1]);
    const now = performance.now();
    if (i >= 1 && i <= total) lags.push(now - sentAt[i]);
    if (i === total && shownLast === null) shownLast = now - sentAt[total];
  });
  observer.observe(status, { subtree: true, childList: true, characterData: true });
  const start = performance.now();
  let sent = 0;
  await new Promise((resolve) => {
    const mc = new MessageChannel();
    mc.port1.onmessage = () => {
      const due = Math.min(total, Math.floor(((performance.now() - start) * rate) / 1000) + 1);
      while (sent < due) {
        sent++;
        sentAt[sent] = performance.now();
        const payload = { phase: "downloading", files_done: sent, files_total: total, bytes_done: sent * 65536, bytes_total: total * 65536 };
        if (window.__TIRNEL__.deliver({ channel, message: { event: "sync-progress", id: 1, payload } })) handled++;
      }
      if (sent < total) mc.port2.postMessage(0);
      else resolve();
    };
    mc.port2.postMessage(0);
  });
  const sendSeconds = (performance.now() - start) / 1000;
  const deadline = performance.now() + 2000;
  while (shownLast === null && performance.now() < deadline) await new Promise((r) => setTimeout(r, 5));
  observer.disconnect();
  return { total, sent, handled, sendSeconds, shownLast, lags, finalText: status.textContent };
}

async function feed(browser, base) {
  const sync = deferred();
  const flow = await openFlow(browser, base, {
    "plugin:updater|check": () => null,
    get_install_state: () => state({ installed_version: "1.0.0" }),
    start_sync: () => sync.promise,
  });
  await flow.page.waitForFunction(() => document.querySelector('[data-testid="install-status"]')?.textContent === "Preparing sync...");
  const channel = flow.listenerOf("sync-progress");
  const r = await flow.page.evaluate(feedInPage, { channel, rate, seconds });
  const errors = flow.errors.length;
  await flow.close();
  return {
    rate,
    seconds,
    sent: r.sent,
    handled: r.handled,
    achieved_rate: r.sent / r.sendSeconds,
    last_shown_ms: r.shownLast,
    lag_p50_ms: pct(r.lags, 50),
    lag_p99_ms: pct(r.lags, 99),
    lag_max_ms: Math.max(...r.lags),
    updates_seen: r.lags.length,
    final_text: r.finalText,
    page_errors: errors,
  };
}

const server = await serveDist();
const browser = await launchChromium();
try {
  const result = { reps, startup: await startUp(browser, server.base), feed: await feed(browser, server.base) };
  console.log(JSON.stringify(result));
} finally {
  await browser.close();
  server.close();
}

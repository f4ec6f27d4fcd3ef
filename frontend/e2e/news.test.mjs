import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { chromiumSuite, look, openFlow, state, text, until } from "./harness.mjs";

const env = chromiumSuite();

const base = {
  "plugin:updater|check": () => null,
  get_install_state: () => state({ installed_version: "1.1.0" }),
};

describe("news panel, site out of reach", () => {
  // Chromium fires "load" for the frame's error page: the page must not take
  // that for the news.
  it("keeps the error page hidden and offers the browser after 6 s", async () => {
    const init = () => {
      window.frameLoads = 0;
      document.addEventListener("load", (e) => e.target.tagName === "IFRAME" && window.frameLoads++, true);
    };
    const flow = await openFlow(env.browser, env.base, base, { news: "refused", init });
    const page = flow.page;
    await until(text(page.locator(".news-overlay p")),
      "Couldn't load the news feed. Check your connection or open the news on ws.invalid.", "timed out", 8000);
    assert.equal(await page.getByRole("button", { name: "Open in browser" }).isVisible(), true);
    assert.equal(await page.locator(".news-frame").evaluate((e) => getComputedStyle(e).opacity), "0");
    assert.equal(await page.evaluate(() => window.frameLoads), 1, "the error page's load");
    await look(flow, "news-unreachable");
    await flow.close();
  });
});

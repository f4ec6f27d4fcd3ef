import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { deferred, chromiumSuite, look, openFlow, state, text, until } from "./harness.mjs";

const env = chromiumSuite();

const base = {
  "plugin:updater|check": () => null,
  get_install_state: () => state({ installed_version: "1.1.0" }),
};
const focusedName = (page) =>
  page.evaluate(() => document.activeElement?.getAttribute("aria-label") || document.activeElement?.textContent || "");

describe("dialogs", () => {
  it("graphics: save, reset, keyboard, and Escape refused while saving", async () => {
    let stored = null;
    let saving = null;
    const flow = await openFlow(env.browser, env.base, {
      ...base,
      get_graphics_profile: () => stored,
      set_graphics_profile: async ({ profile }) => {
        if (saving) await saving.promise;
        stored = profile;
      },
    });
    const page = flow.page;
    await until(text(flow.status()), "Ready to play", "ready");
    await page.getByRole("button", { name: "Graphics" }).focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Graphics settings" });
    const status = dialog.getByRole("status");
    const list = dialog.getByRole("combobox", { name: "Graphics profile" });
    await until(() => list.isEnabled(), true, "loaded");
    assert.equal(await list.inputValue(), "");
    assert.equal(await status.textContent(), "");
    await look(flow, "dialog-graphics");
    assert.equal(await flow.mainButton().isDisabled(), true);
    await list.selectOption("high");
    await until(text(status), "Unsaved selection", "unsaved");
    await until(text(dialog.locator(".graphics-description")), "Matches High in the game. Higher detail with an 87% render scale.", "description");
    await dialog.getByRole("button", { name: "Save profile" }).click();
    await until(text(status), "Saved. Your choice will take effect when you press Play.", "saved");
    assert.equal(stored, "high");
    await dialog.getByRole("button", { name: "Reset to default" }).click();
    await until(() => list.inputValue(), "medium", "reset selects medium");
    assert.equal(stored, "medium");
    await look(flow, "dialog-graphics-saved");

    saving = deferred();
    await list.selectOption("");
    await dialog.getByRole("button", { name: "Save profile" }).focus();
    await page.keyboard.press("Enter");
    await until(text(status), "Saving…", "saving");
    await page.keyboard.press("Escape");
    await page.waitForTimeout(100);
    assert.equal(await dialog.isVisible(), true);
    await page.keyboard.press("Escape");
    assert.equal(await dialog.isVisible(), true);
    saving.resolve();
    await until(text(status), "Saved. Your choice will take effect when you press Play.", "saved none");
    assert.equal(stored, null);
    await page.keyboard.press("Escape");
    await until(() => dialog.isVisible(), false, "closed by Escape");
    await until(() => flow.mainButton().isEnabled(), true, "bar usable again");
    await flow.close();
  });

  it("location: focus starts in the field, Tab stays inside, Escape does not close", async () => {
    const flow = await openFlow(env.browser, env.base, {
      ...base,
      "plugin:dialog|open": () => null,
      set_install_dir: () => null,
      start_sync: () => new Promise(() => {}),
    });
    const page = flow.page;
    await until(text(flow.status()), "Ready to play", "ready");
    await page.getByRole("button", { name: "Change game folder" }).click();
    const dialog = page.getByRole("dialog", { name: "Change game folder" });
    await dialog.waitFor();
    assert.equal(await focusedName(page), "Game folder");
    await look(flow, "dialog-location-change");
    const order = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press("Tab");
      order.push(await focusedName(page));
    }
    assert.deepEqual(order, ["Browse", "Cancel", "Use this folder", "Game folder"]);
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedName(page), "Use this folder");
    await page.keyboard.press("Escape");
    assert.equal(await dialog.isVisible(), true);
    await page.locator(".location-layer").click({ position: { x: 5, y: 5 } });
    assert.equal(await dialog.isVisible(), true);
    await dialog.getByRole("button", { name: "Browse" }).click();
    await until(() => flow.callsOf("plugin:dialog|open").length, 1, "picker");
    assert.equal(await dialog.getByRole("textbox").inputValue(), "D:\\Games\\Tirnel");
    await page.keyboard.press("Tab"); // from Browse to Cancel
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await until(() => flow.callsOf("set_install_dir").map((c) => c.args), [{ path: "D:\\Games\\Tirnel" }], "stored");
    await until(() => flow.callsOf("start_sync").map((c) => c.args), [{ version: "1.1.0", forceVerify: false }], "re-sync");
    await flow.close();
  });
});

describe("dialogs and focus", () => {
  it("focus goes back to the opener of each dialog; the page behind the location dialog is out of reach", async () => {
    const flow = await openFlow(env.browser, env.base, { ...base, get_graphics_profile: () => null });
    const page = flow.page;
    await until(text(flow.status()), "Ready to play", "ready");
    const graphics = page.getByRole("dialog", { name: "Graphics settings" });
    for (const close of ["Close", "Escape"]) {
      await page.getByRole("button", { name: "Graphics" }).click();
      await until(() => graphics.getByRole("combobox").isEnabled(), true, "loaded");
      if (close === "Escape") await page.keyboard.press("Escape");
      else await graphics.getByRole("button", { name: "Close" }).click();
      await until(() => focusedName(page), "Graphics", `focus after ${close}`);
    }
    await page.getByRole("button", { name: "Change game folder" }).click();
    const location = page.getByRole("dialog", { name: "Change game folder" });
    await location.waitFor();
    await page.locator(".location-layer").click({ position: { x: 5, y: 5 } });
    const reached = [];
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press("Shift+Tab");
      reached.push(await page.evaluate(() => {
        const e = document.activeElement;
        return !e || e === document.body || !!e.closest("[role=dialog]") ? "dialog" : e.textContent;
      }));
    }
    assert.deepEqual(reached, Array(6).fill("dialog"));
    await location.getByRole("button", { name: "Cancel" }).click();
    await until(() => focusedName(page), "Change game folder", "focus after the location dialog");
    await flow.close();
  });
});

describe("news panel", () => {
  it("fades the news in once it has loaded", async () => {
    const flow = await openFlow(env.browser, env.base, base);
    const overlay = flow.page.locator(".news-overlay");
    await until(() => overlay.evaluate((e) => getComputedStyle(e).opacity), "0", "overlay faded");
    await until(() => flow.page.locator(".news-frame").evaluate((e) => getComputedStyle(e).opacity), "1", "frame shown");
    assert.equal(await flow.page.getByText("Couldn't load the news feed", { exact: false }).count(), 0);
    const frame = flow.page.locator("iframe");
    assert.equal(await frame.getAttribute("sandbox"), "allow-scripts allow-same-origin allow-popups allow-popups-to-escape-sandbox");
    assert.equal(await frame.getAttribute("referrerpolicy"), "no-referrer-when-downgrade");
    assert.equal(await frame.getAttribute("title"), "Tirnel news");
    await flow.close();
  });

  it("offers the browser after 6 s, and still shows a late load", async () => {
    const flow = await openFlow(env.browser, env.base, { ...base, "plugin:opener|open_url": () => null }, { news: "hang" });
    const page = flow.page;
    await until(text(page.locator(".news-overlay p")), "Loading news from ws.invalid...", "loading");
    await look(flow, "news-loading");
    await until(text(page.locator(".news-overlay p")),
      "Couldn't load the news feed. Check your connection or open the news on ws.invalid.", "timed out", 8000);
    await look(flow, "news-timed-out");
    await page.getByRole("button", { name: "Open in browser" }).click();
    await page.getByRole("button", { name: "View all →" }).click();
    await until(() => flow.callsOf("plugin:opener|open_url").map((c) => c.args.url),
      ["https://ws.invalid/news", "https://ws.invalid/news"], "opened");
    flow.releaseNews();
    await until(() => page.locator(".news-overlay").evaluate((e) => getComputedStyle(e).opacity), "0", "late load");
    await flow.close();
  });
});

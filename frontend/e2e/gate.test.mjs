import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { deferred, chromiumSuite, look, openFlow, state, text, until } from "./harness.mjs";

const env = chromiumSuite();

const found = { rid: 5, version: "0.3.0", currentVersion: "0.2.13", date: null, body: "", rawJson: {} };
const idle = { get_install_state: () => state({ installed_version: "1.1.0" }) };

describe("launcher update gate", () => {
  it("opens the main page with the version label when no update exists", async () => {
    const checking = deferred();
    const flow = await openFlow(env.browser, env.base, { ...idle, "plugin:updater|check": () => checking.promise });
    await until(text(flow.page.getByRole("status")), "Checking for launcher updates…", "checking");
    await look(flow, "gate-checking");
    checking.resolve(null);
    await until(text(flow.status()), "Ready to play", "status line");
    await until(text(flow.page.locator(".version-label")), "Launcher 0.2.13", "version label");
    assert.deepEqual(flow.callsOf("plugin:updater|check").map((c) => c.args), [{ timeout: 15000 }]);
    assert.equal(flow.callsOf("plugin:resources|close").length, 0);
    await flow.close();
  });

  it("downloads a found update, then shows an install whose restart failed", async () => {
    const installed = deferred();
    let channel;
    const flow = await openFlow(env.browser, env.base, {
      ...idle,
      "plugin:updater|check": () => found,
      "plugin:updater|download_and_install": (args) => {
        channel = args.onEvent;
        return installed.promise;
      },
      "plugin:resources|close": () => null,
      "plugin:process|restart": () => Promise.reject("os error 5: access denied"),
    });
    const bar = flow.page.getByRole("progressbar");
    await until(text(flow.page.getByRole("status")), "Updating launcher to 0.3.0…", "downloading");
    await flow.send(channel, { event: "Started", data: { contentLength: 4000 } });
    await flow.send(channel, { event: "Progress", data: { chunkLength: 1500 } });
    await until(() => bar.getAttribute("value"), "38", "percent");
    assert.equal(await bar.getAttribute("aria-label"), "Launcher download");
    await look(flow, "gate-downloading");
    await flow.send(channel, { event: "Finished" });
    await until(text(flow.page.getByRole("status")), "Installing launcher update. Restarting…", "installing");
    await look(flow, "gate-installing");
    installed.resolve(null);
    await until(text(flow.page.locator(".gate-explanation")),
      "The update was installed but the launcher could not restart. Close and reopen the launcher to finish.", "restart failed");
    await flow.page.getByText("Details").click();
    await until(text(flow.page.locator(".gate-details p")), "os error 5: access denied", "details");
    assert.equal(await flow.page.getByRole("button", { name: "Retry" }).count(), 0);
    assert.equal(await flow.page.getByRole("button", { name: "Continue to game" }).count(), 0);
    assert.deepEqual(flow.callsOf("plugin:resources|close").map((c) => c.args), [{ rid: 5 }]);
    await look(flow, "gate-failed-after-install");
    await flow.close();
  });

  it("fails after three checks, retries, and continues to the game", async () => {
    let checks = 0;
    const flow = await openFlow(env.browser, env.base, {
      ...idle,
      "plugin:updater|check": () => Promise.reject(`http: error sending request (${++checks})`),
    });
    await until(text(flow.page.getByRole("status")), "Launcher update could not be completed.", "failed", 8000);
    assert.equal(checks, 3);
    await flow.page.getByText("Details").click();
    await until(text(flow.page.locator(".gate-details p")), "http: error sending request (3)", "details");
    await look(flow, "gate-failed");
    await flow.page.getByRole("button", { name: "Retry" }).click();
    await until(text(flow.page.getByRole("status")), "Checking for launcher updates…", "checking again");
    await until(text(flow.page.getByRole("status")), "Launcher update could not be completed.", "failed again", 8000);
    assert.equal(checks, 6);
    await flow.page.getByRole("button", { name: "Continue to game" }).click();
    await until(text(flow.status()), "Ready to play", "main page");
    assert.equal(checks, 6);
    await flow.close();
  });
});

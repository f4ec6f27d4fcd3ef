import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { deferred, chromiumSuite, look, openFlow, progress, state, text, until } from "./harness.mjs";

const env = chromiumSuite();

const noUpdate = { "plugin:updater|check": () => null };
// Each start_sync waits for the flow to answer it.
function syncQueue() {
  const pending = [];
  return {
    pending,
    handler: () => {
      const d = deferred();
      pending.push(d);
      return d.promise;
    },
  };
}
const bar = (flow) => flow.page.getByRole("progressbar");

describe("install flows", () => {
  it("first install: choose the folder, watch the download, then play", async () => {
    let current = state({ install_dir: "C:\\TirnelV2", install_dir_chosen: false });
    const syncs = syncQueue();
    const flow = await openFlow(env.browser, env.base, {
      ...noUpdate,
      get_install_state: () => current,
      set_install_dir: ({ path }) => {
        current = { ...current, install_dir: path, install_dir_chosen: true };
      },
      start_sync: syncs.handler,
      launch_game: () => new Promise(() => {}),
    });
    await until(text(flow.status()), "Install required", "status");
    await look(flow, "bar-ready-install");
    await flow.mainButton().click();
    const dialog = flow.page.getByRole("dialog", { name: "Choose install location" });
    await dialog.waitFor();
    await look(flow, "dialog-location-install");
    await flow.page.keyboard.press("Control+A");
    await flow.page.keyboard.type("  E:\\Games\\Tirnel ");
    await dialog.getByRole("button", { name: "Install here" }).click();
    await until(() => flow.callsOf("start_sync").map((c) => c.args), [{ version: "1.1.0", forceVerify: false }], "sync");
    assert.deepEqual(flow.callsOf("set_install_dir").map((c) => c.args), [{ path: "E:\\Games\\Tirnel" }]);
    await until(text(flow.status()), "Preparing sync...", "before events");
    await flow.emit("sync-progress", progress("fetching-manifest"));
    await until(text(flow.status()), "Fetching update details…", "fetching");
    await flow.emit("sync-progress", progress("downloading", 3, 12, 3 * 1048576, 12 * 1048576));
    await until(text(flow.status()), "Downloading 3/12 — 3.0 MB / 12.0 MB", "downloading");
    assert.equal(await bar(flow).getAttribute("aria-valuenow"), "25");
    assert.equal(await bar(flow).getAttribute("aria-label"), "Downloading");
    await look(flow, "bar-downloading");
    await flow.emit("sync-progress", progress("installing", 12, 12, 0, 0));
    await until(text(flow.status()), "Installing…", "installing");
    current = { ...current, installed_version: "1.1.0" };
    syncs.pending[0].resolve({ bytes_downloaded: 12 * 1048576 });
    await flow.emit("sync-progress", progress("complete", 12, 12, 1, 1)); // after the reply
    await until(text(flow.status()), "Ready to play — downloaded 12.0 MB", "done");
    await look(flow, "bar-ready-play");
    await flow.mainButton().click();
    await until(text(flow.status()), "Starting game...", "launching");
    await until(text(flow.mainButton()), "Launching", "main button");
    await look(flow, "bar-launching");
    assert.deepEqual(flow.errors, []);
    await flow.close();
  });

  it("updates an older install by itself", async () => {
    let current = state({ installed_version: "1.0.0" });
    const syncs = syncQueue();
    const flow = await openFlow(env.browser, env.base, { ...noUpdate, get_install_state: () => current, start_sync: syncs.handler });
    await until(() => flow.callsOf("start_sync").map((c) => c.args), [{ version: "1.1.0", forceVerify: false }], "auto update");
    await flow.emit("sync-progress", progress("installing", 1, 2, 0, 0));
    await until(text(flow.status()), "Installing…", "installing without totals");
    await flow.emit("sync-progress", progress("installing", 1, 2, 3 * 1024, 4 * 1024));
    await until(text(flow.status()), "Installing 1/2 — 3.0 KB / 4.0 KB", "installing");
    current = state({ installed_version: "1.1.0" });
    syncs.pending[0].resolve({ bytes_downloaded: 5 * 1073741824 });
    await until(text(flow.status()), "Ready to play — downloaded 5.00 GB", "done");
    await flow.close();
  });

  it("resumes by itself and chains exactly one update", async () => {
    let current = state({ installed_version: "1.0.0", pending_version: "1.1.0", latest: "1.2.0" });
    const syncs = syncQueue();
    const flow = await openFlow(env.browser, env.base, {
      ...noUpdate,
      get_install_state: () => current,
      start_sync: syncs.handler,
    });
    await until(() => flow.callsOf("start_sync").map((c) => c.args.version), ["1.1.0"], "resume");
    assert.ok(flow.calls.findIndex((c) => c.cmd === "plugin:event|listen") < flow.calls.findIndex((c) => c.cmd === "get_install_state"));
    await flow.emit("sync-progress", progress("Connection interrupted — retrying 2/20", 1, 4, 10, 100));
    await until(text(flow.status()), "Connection interrupted — retrying 2/20…", "retry notice");
    assert.equal(await bar(flow).getAttribute("aria-valuenow"), null);
    current = state({ installed_version: "1.1.0", latest: "1.2.0" });
    syncs.pending[0].resolve({ bytes_downloaded: 100 });
    await until(() => flow.callsOf("start_sync").map((c) => c.args.version), ["1.1.0", "1.2.0"], "chained");
    await until(text(flow.status()), "Preparing sync...", "chained sync starts clean");
    current = state({ installed_version: "1.2.0", latest: "1.3.0" });
    syncs.pending[1].resolve({ bytes_downloaded: 2048 });
    await until(text(flow.status()), "Update available", "no second chain");
    assert.equal(flow.callsOf("start_sync").length, 2);
    await look(flow, "bar-ready-update");
    await flow.close();
  });

  it("cancel returns to the pending update without an error", async () => {
    let current = state({ installed_version: "1.0.0" });
    const syncs = syncQueue();
    const flow = await openFlow(env.browser, env.base, {
      ...noUpdate,
      get_install_state: () => current,
      start_sync: syncs.handler,
      cancel_sync: () => {
        current = { ...current, pending_version: "1.1.0" };
        syncs.pending.at(-1).reject("sync cancelled");
      },
    });
    await until(() => flow.callsOf("start_sync").length, 1, "auto update");
    await flow.emit("sync-progress", progress("scanning-existing", 2, 5, 512, 1024));
    await until(text(flow.status()), "Checking installed files 2/5 — 512 B / 1.0 KB", "scanning");
    await look(flow, "bar-syncing");
    await flow.page.getByRole("button", { name: "Cancel" }).click();
    await until(text(flow.status()), "Resume update to 1.1.0", "after cancel");
    await until(text(flow.mainButton()), "Resume", "main button");
    assert.equal(await flow.page.getByRole("button", { name: "Cancel" }).count(), 0);
    assert.equal(await flow.page.getByRole("button", { name: "Verify/Repair" }).count(), 0);
    await look(flow, "bar-resume");
    await flow.close();
  });

  it("shows a failure unchanged and Retry starts the due update again", async () => {
    let syncs = 0;
    const flow = await openFlow(env.browser, env.base, {
      ...noUpdate,
      get_install_state: () => state({ installed_version: "1.0.0" }),
      start_sync: () => (++syncs === 1 ? Promise.reject("Not enough disk space: need 3.2 GB, 1.1 GB free") : new Promise(() => {})),
    });
    await until(text(flow.status()), "Not enough disk space: need 3.2 GB, 1.1 GB free", "error");
    await until(text(flow.mainButton()), "Retry", "retry button");
    await look(flow, "bar-error");
    await flow.mainButton().click();
    await until(() => syncs, 2, "sync again");
    await until(text(flow.mainButton()), "Syncing", "syncing");
    await flow.close();
  });

  it("verifies an up-to-date install", async () => {
    const flow = await openFlow(env.browser, env.base, {
      ...noUpdate,
      get_install_state: () => state({ installed_version: "1.1.0" }),
      start_sync: () => ({ bytes_downloaded: 0 }),
    });
    const verify = flow.page.getByRole("button", { name: "Verify/Repair" });
    await until(() => verify.isEnabled(), true, "verify enabled");
    assert.equal(await verify.getAttribute("title"), "Read and verify all installed game files, repairing any damage");
    await verify.click();
    await until(text(flow.status()), "Ready to play — downloaded 0 B", "verified");
    assert.deepEqual(flow.callsOf("start_sync").map((c) => c.args), [{ version: "1.1.0", forceVerify: true }]);
    await flow.close();
  });

  it("keeps the sweep still near the middle when motion is reduced", async () => {
    const flow = await openFlow(env.browser, env.base, {
      ...noUpdate,
      get_install_state: () => new Promise(() => {}),
    }, { reducedMotion: "reduce" });
    const stripe = flow.page.locator(".install-progress .progress-indeterminate");
    await stripe.waitFor();
    const [a, b] = [await stripe.boundingBox(), await (async () => {
      await flow.page.waitForTimeout(400);
      return stripe.boundingBox();
    })()];
    assert.equal(a.x, b.x);
    const track = await flow.page.locator(".install-progress").boundingBox();
    const middle = (a.x + a.width / 2 - track.x) / track.width;
    assert.ok(middle > 0.4 && middle < 0.6, `stripe centre at ${middle}`);
    await look(flow, "bar-loading");
    await flow.close();
  });
});

import { readFileSync } from "node:fs";
import { checkForLauncherUpdate } from "./updateCheck";
import { fakeShell } from "../test/fakeShell";

// The shell asks its endpoints one after the other, each with the page's
// 15 s limit: an honest check can take that long per endpoint.
const config = JSON.parse(readFileSync(`${process.cwd()}/../config/tirnel.conf.json.in`, "utf8"));
const SHELL_WORST_MS = config.plugins.updater.endpoints.length * 15000;
const found = { rid: 7, version: "0.3.0", currentVersion: "0.2.13", date: null, body: "", rawJson: {} };
const after = <T,>(ms: number, value: T) => new Promise<T>((resolve) => setTimeout(() => resolve(value), ms));

// Lets the bridge's awaits run between timer steps.
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("checkForLauncherUpdate", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("waits 1 s, then 2 s between failed checks and returns the third's result", async () => {
    const times: number[] = [];
    let n = 0;
    fakeShell({
      "plugin:updater|check": (args) => {
        times.push(Date.now());
        expect(args).toEqual({ timeout: 15000 });
        if (++n < 3) throw `offline ${n}`;
        return { rid: 9, version: "0.3.0", currentVersion: "0.2.13", date: null, body: "", rawJson: {} };
      },
    });
    const result = checkForLauncherUpdate();
    await settle();
    await vi.advanceTimersByTimeAsync(999);
    expect(times).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(times).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1999);
    expect(times).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toEqual({ rid: 9, version: "0.3.0" });
    expect(times.map((t) => t - times[0])).toEqual([0, 1000, 3000]);
  });

  it("fails with the third error without waiting after it", async () => {
    let n = 0;
    fakeShell({ "plugin:updater|check": () => Promise.reject(`refused ${++n}`) });
    const result = checkForLauncherUpdate();
    const seen = result.catch((e) => e);
    await vi.advanceTimersByTimeAsync(3000);
    expect(await seen).toBe("refused 3");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("returns none at once when there is no newer launcher", async () => {
    const shell = fakeShell({ "plugin:updater|check": () => null });
    await expect(checkForLauncherUpdate()).resolves.toBeNull();
    expect(shell.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it("waits for the shell's whole check, every endpoint at its limit", async () => {
    expect(SHELL_WORST_MS).toBeGreaterThanOrEqual(30000);
    const shell = fakeShell({ "plugin:updater|check": () => after(SHELL_WORST_MS - 1, found) });
    const result = checkForLauncherUpdate();
    await vi.advanceTimersByTimeAsync(SHELL_WORST_MS);
    await expect(result).resolves.toEqual({ rid: 7, version: "0.3.0" });
    expect(shell.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it("gives up on a check the shell never ends, counts it as failed and closes a late update", async () => {
    let n = 0;
    const shell = fakeShell({
      "plugin:updater|check": () => (++n === 1 ? after(SHELL_WORST_MS + 60000, found) : null),
      "plugin:resources|close": () => null,
    });
    const result = checkForLauncherUpdate();
    await vi.advanceTimersByTimeAsync(SHELL_WORST_MS + 5000 - 1);
    expect(n).toBe(1);
    await vi.advanceTimersByTimeAsync(1 + 1000);
    await expect(result).resolves.toBeNull();
    expect(n).toBe(2);
    await vi.advanceTimersByTimeAsync(60000);
    expect(shell.callsOf("plugin:resources|close").map((c) => c.args)).toEqual([{ rid: 7 }]);
  });
});

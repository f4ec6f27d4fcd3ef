import { checkForLauncherUpdate } from "./updateCheck";
import { fakeShell } from "../test/fakeShell";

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

  it("gives up on a check that never answers and counts it as a failed attempt", async () => {
    let n = 0;
    fakeShell({ "plugin:updater|check": () => (++n === 1 ? new Promise(() => {}) : null) });
    const result = checkForLauncherUpdate();
    await vi.advanceTimersByTimeAsync(15000 + 5000 + 1000);
    await expect(result).resolves.toBeNull();
    expect(n).toBe(2);
  });
});

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { LauncherUpdateGate } from "./LauncherUpdateGate";
import { clearSharedUpdateCheck } from "./updateCheck";
import { deferred, fakeShell } from "../test/fakeShell";

const found = { rid: 41, version: "0.3.0", currentVersion: "0.2.13", date: null, body: "", rawJson: {} };
const flush = () => act(async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
});
const gate = () => (
  <LauncherUpdateGate>
    <p>main page</p>
  </LauncherUpdateGate>
);

beforeEach(() => clearSharedUpdateCheck());
afterEach(cleanup);

describe("LauncherUpdateGate", () => {
  it("opens on the main page and the version label when no update exists", async () => {
    const shell = fakeShell({ "plugin:updater|check": () => null });
    render(gate());
    expect(screen.getByRole("status").textContent).toBe("Checking for launcher updates…");
    expect(screen.getByRole("progressbar", { name: "Checking for launcher updates…" })).toBeTruthy();
    await flush();
    expect(screen.getByText("main page")).toBeTruthy();
    expect(screen.getByText("Launcher 0.2.13")).toBeTruthy();
    expect(shell.cmds()).toEqual(["plugin:updater|check"]);
  });

  it("shows the download's percent, installs and restarts", async () => {
    const install = deferred();
    let channel = 0;
    const shell = fakeShell({
      "plugin:updater|check": () => found,
      "plugin:updater|download_and_install": (args) => {
        expect(args).toMatchObject({ rid: 41, timeout: 120000 });
        channel = args.onEvent as number;
        return install.promise;
      },
      "plugin:resources|close": () => null,
      "plugin:process|restart": () => new Promise(() => {}),
    });
    render(gate());
    await flush();
    expect(screen.getByRole("status").textContent).toBe("Updating launcher to 0.3.0…");
    const send = (m: unknown) => act(() => void shell.send(channel, m));
    await send({ event: "Started", data: { contentLength: 40 } });
    expect(screen.getByRole("progressbar").hasAttribute("value")).toBe(false);
    // 23 of 40 is exactly 57.5: halves go up.
    await send({ event: "Progress", data: { chunkLength: 23 } });
    expect(screen.getByRole("progressbar", { name: "Launcher download" }).getAttribute("value")).toBe("58");
    await send({ event: "Progress", data: { chunkLength: 1 } });
    expect(screen.getByRole("progressbar").getAttribute("value")).toBe("60");
    await send({ event: "Progress", data: { chunkLength: 500 } });
    expect(screen.getByRole("progressbar").getAttribute("value")).toBe("100");
    await send({ event: "Finished" });
    expect(screen.getByRole("status").textContent).toBe("Installing launcher update. Restarting…");
    expect(screen.getByRole("progressbar").hasAttribute("value")).toBe(false);
    install.resolve(null);
    await flush();
    expect(shell.cmds()).toEqual([
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "plugin:process|restart",
    ]);
  });

  it("stays indeterminate when the total is unknown", async () => {
    let channel = 0;
    const shell = fakeShell({
      "plugin:updater|check": () => found,
      "plugin:updater|download_and_install": (args) => {
        channel = args.onEvent as number;
        return new Promise(() => {});
      },
    });
    render(gate());
    await flush();
    await act(() => void shell.send(channel, { event: "Started", data: { contentLength: null } }));
    await act(() => void shell.send(channel, { event: "Progress", data: { chunkLength: 10 } }));
    expect(screen.getByRole("progressbar").hasAttribute("value")).toBe(false);
  });

  it("offers no way on when the update installed but the restart failed", async () => {
    const shell = fakeShell({
      "plugin:updater|check": () => found,
      "plugin:updater|download_and_install": () => null,
      "plugin:resources|close": () => null,
      "plugin:process|restart": () => Promise.reject("restart refused"),
    });
    render(gate());
    await flush();
    expect(screen.getByRole("status").textContent).toBe("Launcher update could not be completed.");
    expect(
      screen.getByText("The update was installed but the launcher could not restart. Close and reopen the launcher to finish."),
    ).toBeTruthy();
    expect(screen.getByText("restart refused")).toBeTruthy();
    expect(screen.queryAllByRole("button")).toHaveLength(0);
    expect(shell.callsOf("plugin:resources|close").map((c) => c.args)).toEqual([{ rid: 41 }]);
  });

  it("retries with a fresh check after a failed download, and continues to the game", async () => {
    let checks = 0;
    const shell = fakeShell({
      "plugin:updater|check": () => (++checks === 1 ? found : Promise.reject("http: offline")),
      "plugin:updater|download_and_install": () => Promise.reject("download failed: 404"),
      "plugin:resources|close": () => null,
    });
    vi.useFakeTimers();
    try {
      render(gate());
      await flush();
      expect(screen.getByText("download failed: 404")).toBeTruthy();
      expect(screen.getByText("Check your connection and retry, or continue with this launcher version.")).toBeTruthy();
      expect(shell.callsOf("plugin:resources|close")).toHaveLength(1);
      fireEvent.click(screen.getByRole("button", { name: "Retry" }));
      expect(screen.getByRole("status").textContent).toBe("Checking for launcher updates…");
      await act(() => vi.advanceTimersByTimeAsync(3000));
      expect(checks).toBe(4);
      expect(screen.getByText("http: offline")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
    fireEvent.click(screen.getByRole("button", { name: "Continue to game" }));
    expect(screen.getByText("main page")).toBeTruthy();
    expect(shell.callsOf("plugin:resources|close")).toHaveLength(1);
  });

  it("stops waiting for a download that never answers and closes the update", async () => {
    vi.useFakeTimers();
    try {
      const shell = fakeShell({
        "plugin:updater|check": () => found,
        "plugin:updater|download_and_install": () => new Promise(() => {}),
        "plugin:resources|close": () => null,
      });
      render(gate());
      await flush();
      await act(() => vi.advanceTimersByTimeAsync(120000));
      expect(screen.getByRole("status").textContent).toBe("Updating launcher to 0.3.0…");
      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(screen.getByRole("status").textContent).toBe("Launcher update could not be completed.");
      expect(screen.getByText("launcher update download did not answer within 120000 ms")).toBeTruthy();
      expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
      expect(shell.callsOf("plugin:resources|close")).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("shares one check between two gates; the one that goes away touches nothing", async () => {
    const check = deferred();
    const shell = fakeShell({
      "plugin:updater|check": () => check.promise,
      "plugin:updater|download_and_install": () => new Promise(() => {}),
      "plugin:resources|close": () => null,
    });
    const first = render(gate());
    render(gate());
    first.unmount();
    check.resolve(found);
    await flush();
    expect(shell.callsOf("plugin:updater|check")).toHaveLength(1);
    expect(shell.callsOf("plugin:updater|download_and_install")).toHaveLength(1);
    expect(shell.callsOf("plugin:resources|close")).toHaveLength(0);
    expect(screen.getAllByRole("status")).toHaveLength(1);
  });

  it("shows a failed shared check again at once, without a new check", async () => {
    vi.useFakeTimers();
    let checks = 0;
    try {
      fakeShell({ "plugin:updater|check": () => Promise.reject(`no route ${++checks}`) });
      const first = render(gate());
      await act(() => vi.advanceTimersByTimeAsync(3000));
      first.unmount();
      render(gate());
      await flush();
      expect(screen.getByText("no route 3")).toBeTruthy();
      expect(checks).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });
});

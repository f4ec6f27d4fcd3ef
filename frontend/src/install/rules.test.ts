import type { InstallState, SyncProgress } from "../commands";
import { barView, deriveInstallStatus, formatSize, mainButton, phaseLabel, statusLine, type InstallStatus } from "./rules";

const state = (over: Partial<InstallState>): InstallState => ({
  install_dir: "C:\\TirnelV2",
  install_dir_chosen: true,
  installed_version: null,
  pending_version: null,
  latest: null,
  ...over,
});
const prog = (phase: string, files_done = 0, files_total = 0, bytes_done = 0, bytes_total = 0): SyncProgress => ({
  phase,
  files_done,
  files_total,
  bytes_done,
  bytes_total,
});

describe("deriveInstallStatus", () => {
  it.each<[Partial<InstallState>, InstallStatus]>([
    [{ pending_version: "1.1", latest: "1.1", installed_version: "1.1" }, "ready-update"],
    [{ pending_version: "1.1" }, "ready-update"],
    [{ latest: null }, "error"],
    [{ latest: "" , installed_version: "1.0" }, "error"],
    [{ latest: "1.1" }, "ready-install"],
    [{ latest: "1.1", installed_version: "" }, "ready-install"],
    [{ latest: "1.1", installed_version: "1.1" }, "ready-play"],
    [{ latest: "1.1", installed_version: "1.0" }, "ready-update"],
    [{ latest: "1.1", installed_version: "1.1 " }, "ready-update"],
    [{ latest: "1.1", installed_version: "1.1", pending_version: "" }, "ready-play"],
  ])("%j gives %s", (over, expected) => {
    expect(deriveInstallStatus(state(over))).toBe(expected);
  });
});

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1280, "1.3 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [1073741823, "1024.0 MB"],
    [1073741824, "1.00 GB"],
    [5 * 1073741824 + 5 * 10737418, "5.05 GB"],
  ])("%d bytes read %s", (n, text) => {
    expect(formatSize(n)).toBe(text);
  });
});

describe("status line and bar", () => {
  const line = (status: InstallStatus, progress: SyncProgress | null, extra: Partial<Parameters<typeof statusLine>[0]> = {}) =>
    statusLine({ status, installState: null, progress, lastSummary: null, errorText: null, ...extra });

  it.each<[InstallStatus, SyncProgress | null, string, "determinate" | "indeterminate" | "empty", number]>([
    ["syncing", null, "Preparing sync...", "indeterminate", 0],
    ["syncing", prog("downloading", 3, 10, 512, 2048), "Downloading 3/10 — 512 B / 2.0 KB", "determinate", 25],
    ["syncing", prog("downloading"), "Downloading 0/0 — 0 B / 0 B", "indeterminate", 0],
    ["syncing", prog("downloading", 12, 10, 4096, 1024), "Downloading 12/10 — 4.0 KB / 1.0 KB", "determinate", 100],
    ["syncing", prog("scanning-existing", 1, 4, 1536, 3072), "Checking installed files 1/4 — 1.5 KB / 3.0 KB", "determinate", 50],
    ["syncing", prog("installing", 2, 4, 1, 3), "Installing 2/4 — 1 B / 3 B", "determinate", 100 / 3],
    ["syncing", prog("installing", 2, 4), "Installing…", "indeterminate", 0],
    ["syncing", prog("fetching-manifest"), "Fetching update details…", "indeterminate", 0],
    ["syncing", prog("preparing-update", 0, 0, 10, 20), "Preparing update…", "indeterminate", 0],
    ["syncing", prog("finalizing"), "Finalizing update…", "indeterminate", 0],
    ["syncing", prog("complete"), "Update complete…", "indeterminate", 0],
    ["syncing", prog("Connection interrupted — retrying 2/20", 0, 0, 5, 10), "Connection interrupted — retrying 2/20…", "indeterminate", 0],
    ["syncing", prog("toString"), "toString…", "indeterminate", 0],
    ["loading", null, "Checking install...", "indeterminate", 0],
    ["launching", null, "Starting game...", "indeterminate", 0],
    ["ready-play", prog("downloading", 1, 1, 1, 1), "Ready to play", "empty", 0],
    ["error", prog("downloading", 1, 1, 1, 2), "Unknown error", "empty", 0],
    ["syncing", prog("downloading", 23, 40, 23, 40), "Downloading 23/40 — 23 B / 40 B", "determinate", 57.5],
  ])("%s with %j: %s", (status, progress, text, kind, fraction) => {
    expect(line(status, progress)).toBe(text);
    const view = barView(status, progress);
    expect(view.determinate ? "determinate" : view.indeterminate ? "indeterminate" : "empty").toBe(kind);
    expect(view.fraction).toBeCloseTo(fraction, 10);
    // The announced value is the fraction to the nearest whole number, halves up.
    expect(view.percent).toBe(Math.floor(fraction + 0.5));
  });

  it("names states and the last sync's size", () => {
    const pending = state({ pending_version: "1.2", latest: "1.2" });
    expect(line("ready-update", null, { installState: pending })).toBe("Resume update to 1.2");
    expect(line("ready-update", null, { installState: state({ latest: "1.2", installed_version: "1.1" }) })).toBe(
      "Update available",
    );
    expect(line("ready-install", null)).toBe("Install required");
    expect(line("ready-play", null, { lastSummary: { bytes_downloaded: 0 } })).toBe("Ready to play — downloaded 0 B");
    expect(line("ready-play", null, { lastSummary: { bytes_downloaded: 1536 } })).toBe(
      "Ready to play — downloaded 1.5 KB",
    );
    expect(line("error", null, { errorText: "io: disk full" })).toBe("io: disk full");
  });

  it("labels the main button by status", () => {
    const labels = (["loading", "ready-install", "ready-update", "ready-play", "syncing", "launching", "error"] as const).map(
      (s) => mainButton(s, state({ latest: "1" })).label,
    );
    expect(labels).toEqual(["Loading...", "Install", "Update", "Play", "Syncing", "Launching", "Retry"]);
    expect(mainButton("ready-update", state({ pending_version: "1" })).label).toBe("Resume");
    expect(phaseLabel(null)).toBe("Preparing sync");
  });
});

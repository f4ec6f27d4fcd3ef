// The install bar's rules, kept free of React so that each can be checked alone.
import type { InstallState, SyncProgress, SyncSummary } from "../commands";
import { percentOf } from "../percent";

export type InstallStatus =
  | "loading"
  | "ready-install"
  | "ready-update"
  | "ready-play"
  | "syncing"
  | "launching"
  | "error";

export const LATEST_UNAVAILABLE = "Latest release unavailable. Check your connection and retry.";

/** Null and the empty text both count as absent. */
export const present = (v: string | null | undefined): v is string => v != null && v !== "";

export function deriveInstallStatus(state: InstallState): InstallStatus {
  if (present(state.pending_version)) return "ready-update";
  if (!present(state.latest)) return "error";
  if (!present(state.installed_version)) return "ready-install";
  if (state.installed_version === state.latest) return "ready-play";
  return "ready-update";
}

export function targetVersion(state: InstallState | null): string | null {
  if (!state) return null;
  if (present(state.pending_version)) return state.pending_version;
  return present(state.latest) ? state.latest : null;
}

export function formatSize(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 * 1024 * 1024) return `${(n / 1024 / 1024).toFixed(1)} MB`;
  return `${(n / 1024 / 1024 / 1024).toFixed(2)} GB`;
}

const PHASE_LABELS: Record<string, string> = {
  "fetching-manifest": "Fetching update details",
  "scanning-existing": "Checking installed files",
  "preparing-update": "Preparing update",
  downloading: "Downloading",
  installing: "Installing",
  finalizing: "Finalizing update",
  complete: "Update complete",
};

export function phaseLabel(progress: SyncProgress | null): string {
  if (!progress) return "Preparing sync";
  return Object.hasOwn(PHASE_LABELS, progress.phase) ? PHASE_LABELS[progress.phase] : progress.phase;
}

const MEASURED_PHASES = new Set(["scanning-existing", "downloading", "installing"]);

// fraction is the exact width; percent is the whole number the bar announces.
export type BarView = { determinate: boolean; indeterminate: boolean; fraction: number; percent: number };

export function barView(status: InstallStatus, progress: SyncProgress | null): BarView {
  const determinate =
    status === "syncing" && progress !== null && MEASURED_PHASES.has(progress.phase) && progress.bytes_total > 0;
  const indeterminate = (status === "syncing" && !determinate) || status === "loading" || status === "launching";
  const fraction = determinate ? Math.min(100, (progress!.bytes_done / progress!.bytes_total) * 100) : 0;
  const percent = determinate ? percentOf(progress!.bytes_done, progress!.bytes_total) : 0;
  return { determinate, indeterminate, fraction, percent };
}

export type StatusInputs = {
  status: InstallStatus;
  installState: InstallState | null;
  progress: SyncProgress | null;
  lastSummary: SyncSummary | null;
  errorText: string | null;
};

function counted(label: string, p: SyncProgress): string {
  return `${label} ${p.files_done}/${p.files_total} — ${formatSize(p.bytes_done)} / ${formatSize(p.bytes_total)}`;
}

export function statusLine({ status, installState, progress, lastSummary, errorText }: StatusInputs): string {
  switch (status) {
    case "loading":
      return "Checking install...";
    case "ready-install":
      return "Install required";
    case "ready-update":
      return installState && present(installState.pending_version)
        ? `Resume update to ${installState.pending_version}`
        : "Update available";
    case "ready-play":
      return lastSummary ? `Ready to play — downloaded ${formatSize(lastSummary.bytes_downloaded)}` : "Ready to play";
    case "syncing":
      if (!progress) return "Preparing sync...";
      if (progress.phase === "downloading") return counted("Downloading", progress);
      if (progress.phase === "scanning-existing") return counted("Checking installed files", progress);
      if (progress.phase === "installing" && barView(status, progress).determinate)
        return counted("Installing", progress);
      return `${phaseLabel(progress)}…`;
    case "launching":
      return "Starting game...";
    case "error":
      return errorText ?? "Unknown error";
  }
}

export type MainButton = { label: string; action: "none" | "install" | "update" | "play" | "retry" };

export function mainButton(status: InstallStatus, state: InstallState | null): MainButton {
  switch (status) {
    case "loading":
      return { label: "Loading...", action: "none" };
    case "ready-install":
      return { label: "Install", action: "install" };
    case "ready-update":
      return { label: state && present(state.pending_version) ? "Resume" : "Update", action: "update" };
    case "ready-play":
      return { label: "Play", action: "play" };
    case "syncing":
      return { label: "Syncing", action: "none" };
    case "launching":
      return { label: "Launching", action: "none" };
    case "error":
      return { label: "Retry", action: "retry" };
  }
}

export const isBusy = (status: InstallStatus, graphicsOpen: boolean) =>
  graphicsOpen || status === "loading" || status === "syncing" || status === "launching";

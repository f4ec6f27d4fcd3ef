// The launcher's commands as the page calls them: names and camelCase
// arguments. Every failure arrives as the command's own text.
import { invoke, listen, openUrl } from "./bridge";

export type InstallState = {
  install_dir: string;
  install_dir_chosen: boolean;
  installed_version: string | null;
  pending_version: string | null;
  latest: string | null;
};
export type SyncProgress = {
  phase: string;
  files_done: number;
  files_total: number;
  bytes_done: number;
  bytes_total: number;
};
export type SyncSummary = { bytes_downloaded: number };
export type GraphicsProfile = "steam-deck" | "low" | "medium" | "high" | "ultra-high";

export const getInstallState = () => invoke<InstallState>("get_install_state");
export const startSync = (version: string, forceVerify: boolean) =>
  invoke<SyncSummary>("start_sync", { version, forceVerify });
export const cancelSync = () => invoke<void>("cancel_sync");
export const launchGame = () => invoke<void>("launch_game");
export const setInstallDir = (path: string) => invoke<void>("set_install_dir", { path });
export const getGraphicsProfile = () => invoke<GraphicsProfile | null>("get_graphics_profile");
export const setGraphicsProfile = (profile: GraphicsProfile | null) =>
  invoke<void>("set_graphics_profile", { profile });

// A count that is missing or not a number reads as 0, so a faulty payload
// can neither break the status line nor the bar.
const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

export function toSyncProgress(payload: unknown): SyncProgress {
  const p = (payload ?? {}) as Record<string, unknown>;
  return {
    phase: typeof p.phase === "string" ? p.phase : String(p.phase ?? ""),
    files_done: count(p.files_done),
    files_total: count(p.files_total),
    bytes_done: count(p.bytes_done),
    bytes_total: count(p.bytes_total),
  };
}

export const listenSyncProgress = (handler: (p: SyncProgress) => void) =>
  listen<unknown>("sync-progress", (payload) => handler(toSyncProgress(payload)));

/** Opens an outside address in the system browser; waits for nothing. */
export function openExternal(url: string): void {
  openUrl(url).catch((e) => console.error("openExternal failed", e));
}

import { useCallback, useEffect, useRef, useState } from "react";
import { errorText as textOf } from "../bridge";
import {
  cancelSync,
  getInstallState,
  launchGame,
  listenSyncProgress,
  setInstallDir,
  startSync,
  type InstallState,
  type SyncProgress,
  type SyncSummary,
} from "../commands";
import { GraphicsDialog } from "../dialogs/GraphicsDialog";
import { InstallLocationDialog } from "../dialogs/InstallLocationDialog";
import { returnFocus } from "../dialogs/modal";
import { ProgressBar } from "./ProgressBar";
import {
  LATEST_UNAVAILABLE,
  barView,
  deriveInstallStatus,
  isBusy,
  mainButton,
  phaseLabel,
  present,
  statusLine,
  targetVersion,
  type InstallStatus,
} from "./rules";

export function InstallBar() {
  const [installState, setInstallState] = useState<InstallState | null>(null);
  const [status, setStatus] = useState<InstallStatus>("loading");
  const [progress, setProgress] = useState<SyncProgress | null>(null);
  const [lastSummary, setLastSummary] = useState<SyncSummary | null>(null);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [locationDialogOpen, setLocationDialogOpen] = useState(false);
  const [changingFolder, setChangingFolder] = useState(false);
  const [graphicsOpen, setGraphicsOpen] = useState(false);
  // Retry's read keeps the status at "error" until it answers, and may start
  // a sync: until then nothing else may start one, nor Retry run again.
  const [retrying, setRetrying] = useState(false);
  const retryingNow = useRef(false);
  const shown = useRef(true);
  // The button that opened the location dialog gets focus back once it has
  // gone (and, after a confirm, once the button is usable again).
  const locationOpener = useRef<HTMLElement | null>(null);
  const openLocation = (opener: HTMLElement, changing: boolean) => {
    locationOpener.current = opener;
    setChangingFolder(changing);
    setLocationDialogOpen(true);
  };
  useEffect(() => {
    if (locationDialogOpen || !locationOpener.current) return;
    returnFocus(locationOpener.current);
    locationOpener.current = null;
  }, [locationDialogOpen]);

  const refreshInstallState = useCallback(async (): Promise<InstallState | null> => {
    try {
      const state = await getInstallState();
      setInstallState(state);
      const derived = deriveInstallStatus(state);
      setErrorText(derived === "error" ? LATEST_UNAVAILABLE : null);
      setStatus(derived);
      return state;
    } catch (e) {
      setErrorText(textOf(e));
      setStatus("error");
      return null;
    }
  }, []);

  // The run that a Cancel press belongs to: a sync and its chained update.
  const currentRun = useRef({ cancelPressed: false });

  // One start_sync and the read after it; the state when the sync succeeded.
  const syncOnce = useCallback(
    async (version: string, forceVerify: boolean): Promise<InstallState | null> => {
      setStatus("syncing");
      setProgress(null);
      try {
        setLastSummary(await startSync(version, forceVerify));
      } catch (e) {
        const t = textOf(e);
        if (t.includes("cancelled")) {
          await refreshInstallState();
        } else {
          setErrorText(t);
          setStatus("error");
        }
        return null;
      }
      return refreshInstallState();
    },
    [refreshInstallState],
  );

  const runSync = useCallback(
    async (version: string, forceVerify = false, resumed = false): Promise<void> => {
      const run = { cancelPressed: false };
      currentRun.current = run;
      const state = await syncOnce(version, forceVerify);
      // A resumed update may have finished an older release than the newest:
      // follow it with exactly one plain update to the latest, unless the
      // player pressed Cancel during this run (the read after a sync still
      // shows Cancel, and the launcher forgets a cancel once a sync ends).
      if (
        resumed &&
        !run.cancelPressed &&
        state &&
        present(state.latest) &&
        !present(state.pending_version) &&
        state.installed_version === version &&
        state.latest !== version
      ) {
        await syncOnce(state.latest, false);
      }
    },
    [syncOnce],
  );

  const autoUpdate = useCallback(
    async (state: InstallState | null): Promise<void> => {
      if (!state || deriveInstallStatus(state) !== "ready-update") return;
      const version = targetVersion(state);
      if (!version) return;
      await runSync(version, false, present(state.pending_version));
    },
    [runSync],
  );

  useEffect(() => {
    shown.current = true;
    let unlisten: (() => Promise<void>) | null = null;
    listenSyncProgress((p) => {
      if (shown.current) setProgress(p);
    }).then(
      async (end) => {
        if (!shown.current) {
          void end();
          return;
        }
        unlisten = end;
        const state = await refreshInstallState();
        if (shown.current) await autoUpdate(state);
      },
      (e) => {
        if (!shown.current) return;
        setErrorText(textOf(e));
        setStatus("error");
      },
    );
    return () => {
      shown.current = false;
      if (unlisten) void unlisten();
    };
  }, [refreshInstallState, autoUpdate]);

  const busy = retrying || isBusy(status, graphicsOpen);
  const target = targetVersion(installState);
  const button = mainButton(status, installState);

  const onMain = async (pressed: HTMLElement) => {
    if (button.action === "retry") {
      if (retryingNow.current) return;
      retryingNow.current = true;
      setRetrying(true);
      setErrorText(null);
      const state = await refreshInstallState();
      retryingNow.current = false;
      setRetrying(false);
      await autoUpdate(state);
      return;
    }
    if (!installState || !target) return;
    if (button.action === "install") {
      if (!installState.install_dir_chosen) {
        openLocation(pressed, false);
      } else {
        await runSync(target);
      }
    } else if (button.action === "update") {
      await autoUpdate(installState);
    } else if (button.action === "play") {
      setStatus("launching");
      try {
        await launchGame();
      } catch (e) {
        setErrorText(textOf(e));
        setStatus("error");
      }
    }
  };

  const onConfirmFolder = async (path: string) => {
    setLocationDialogOpen(false);
    setStatus("loading");
    try {
      await setInstallDir(path);
    } catch (e) {
      setErrorText(textOf(e));
      setStatus("error");
      return;
    }
    const state = await refreshInstallState();
    if (state && deriveInstallStatus(state) === "ready-update") await autoUpdate(state);
    else if (state && present(state.latest)) await runSync(state.latest);
  };

  const onCancel = () => {
    currentRun.current.cancelPressed = true;
    cancelSync().catch((e) => console.error("cancel failed", e));
  };

  const line = statusLine({ status, installState, progress, lastSummary, errorText });
  const view = barView(status, progress);
  const showVerify = installState !== null && present(installState.installed_version) && !present(installState.pending_version);
  const folder = installState?.install_dir ?? "";

  return (
    <footer className="install-bar">
      <div role="group" aria-label="Game versions">
      <dl className="install-versions">
        <div>
          <dt>Installed</dt>
          <dd>{installState ? (present(installState.installed_version) ? installState.installed_version : "Not installed") : "—"}</dd>
        </div>
        <div>
          <dt>Latest</dt>
          <dd>{installState && present(installState.latest) ? installState.latest : "—"}</dd>
        </div>
      </dl>
      </div>
      <div className="install-middle">
        <div className="install-lines">
          <p className="install-status" data-testid="install-status">
            {line}
          </p>
          <button
            type="button"
            className="install-folder"
            aria-label="Change game folder"
            title={installState ? `Change game folder: ${folder}` : ""}
            disabled={busy || installState === null}
            onClick={(e) => openLocation(e.currentTarget, true)}
          >
            {folder}
          </button>
        </div>
        <ProgressBar view={view} valueText={line} name={status === "syncing" ? phaseLabel(progress) : "Game sync progress"} />
      </div>
      <GraphicsDialog disabled={busy} onBusyChange={setGraphicsOpen} />
      {showVerify && (
        <button
          type="button"
          className="btn-secondary"
          title="Read and verify all installed game files, repairing any damage"
          disabled={busy || (status !== "ready-play" && status !== "ready-update")}
          onClick={() => void runSync(installState.installed_version!, true)}
        >
          Verify/Repair
        </button>
      )}
      {status === "syncing" && (
        <button type="button" className="btn-secondary" onClick={onCancel}>
          Cancel
        </button>
      )}
      <button type="button" className="btn-main glow-gold" disabled={busy} onClick={(e) => void onMain(e.currentTarget)}>
        {button.label}
      </button>
      {locationDialogOpen && installState && (
        <InstallLocationDialog
          defaultPath={installState.install_dir}
          changingPath={changingFolder}
          onConfirm={(p) => void onConfirmFolder(p)}
          onCancel={() => setLocationDialogOpen(false)}
        />
      )}
    </footer>
  );
}

import { useEffect, useState, type ReactNode } from "react";
import { closeResource, downloadAndInstall, errorText, restartLauncher, type UpdateDescriptor } from "../bridge";
import { LAUNCHER_VERSION } from "../links";
import { percentOf } from "../percent";
import { INSTALL_TIMEOUT_MS, clearSharedUpdateCheck, isSharedCheck, sharedCheck } from "./updateCheck";

const CHECKING = "Checking for launcher updates…";
const FAILED = "Launcher update could not be completed.";

function close(update: UpdateDescriptor) {
  closeResource(update.rid).catch((e) => console.error("closing the launcher update failed", e));
}

export function LauncherUpdateGate({ children }: { children: ReactNode }) {
  const [ready, setReady] = useState(false);
  const [retryCount, setRetryCount] = useState(0);
  const [message, setMessage] = useState(CHECKING);
  const [errorDetails, setErrorDetails] = useState<string | null>(null);
  const [percent, setPercent] = useState<number | null>(null);
  const [restartFailed, setRestartFailed] = useState(false);

  useEffect(() => {
    const run = { current: true };
    const fail = (e: unknown) => {
      if (!run.current) return;
      setMessage(FAILED);
      setErrorDetails(errorText(e));
    };
    (async () => {
      setErrorDetails(null);
      setPercent(null);
      setRestartFailed(false);
      setMessage(CHECKING);
      const check = sharedCheck();
      let update: UpdateDescriptor | null;
      try {
        update = await check;
      } catch (e) {
        fail(e);
        return;
      }
      if (!run.current) {
        // A run whose check is still shared leaves the update to the run
        // that shares it; one whose check Retry replaced owns it.
        if (update && !isSharedCheck(check)) close(update);
        return;
      }
      if (!update) {
        setReady(true);
        return;
      }
      setMessage(`Updating launcher to ${update.version}…`);
      let received = 0;
      let total = 0;
      let installed = false;
      try {
        try {
          await downloadAndInstall(update.rid, INSTALL_TIMEOUT_MS, (ev) => {
            if (!run.current) return;
            if (ev.event === "Started") {
              total = ev.data?.contentLength ?? 0;
            } else if (ev.event === "Progress") {
              received += ev.data.chunkLength;
              if (total !== 0) setPercent(percentOf(received, total));
            } else if (ev.event === "Finished") {
              setPercent(null);
              setMessage("Installing launcher update. Restarting…");
            }
          });
          installed = true;
          await restartLauncher();
        } catch (e) {
          if (installed && run.current) setRestartFailed(true);
          throw e;
        } finally {
          close(update);
        }
      } catch (e) {
        fail(e);
      }
    })();
    return () => {
      run.current = false;
    };
  }, [retryCount]);

  if (ready) {
    return (
      <>
        {children}
        <div className="version-label">Launcher {LAUNCHER_VERSION}</div>
      </>
    );
  }

  const failed = errorDetails !== null;
  return (
    <div className="gate-screen">
      <main className="card-arcane gate-card" aria-label="Launcher update">
        <h1 className="gate-title text-gradient-gold">Tirnel Launcher</h1>
        <p className="gate-version">Version {LAUNCHER_VERSION}</p>
        <p className="gate-message" role="status" aria-live="polite">
          {message}
        </p>
        {!failed ? (
          percent === null ? (
            <progress className="gate-progress" max={100} aria-label={message} />
          ) : (
            <progress className="gate-progress" max={100} value={percent} aria-label="Launcher download" />
          )
        ) : (
          <>
            <p className="gate-explanation">
              {restartFailed
                ? "The update was installed but the launcher could not restart. Close and reopen the launcher to finish."
                : "Check your connection and retry, or continue with this launcher version."}
            </p>
            <details className="gate-details">
              <summary>Details</summary>
              <p>{errorDetails}</p>
            </details>
            {!restartFailed && (
              <div className="gate-buttons">
                <button
                  type="button"
                  className="gate-retry"
                  onClick={() => {
                    clearSharedUpdateCheck();
                    setRetryCount((n) => n + 1);
                  }}
                >
                  Retry
                </button>
                <button type="button" className="gate-continue" onClick={() => setReady(true)}>
                  Continue to game
                </button>
              </div>
            )}
          </>
        )}
      </main>
    </div>
  );
}

import { useEffect, useRef, useState } from "react";
import { errorText } from "../bridge";
import { getGraphicsProfile, setGraphicsProfile, type GraphicsProfile } from "../commands";
import { returnFocus } from "./modal";

type Props = { disabled: boolean; onBusyChange: (open: boolean) => void };

export const profileDescriptions: Record<GraphicsProfile, string> = {
  "steam-deck":
    "The game's Steam Deck profile: reduced lighting, shadows and effects with high foliage and landscape detail.",
  low: "Matches Low in the game. Prioritises performance with a 50% render scale.",
  medium: "Matches Medium in the game. Balanced detail with a 71% render scale.",
  high: "Matches High in the game. Higher detail with an 87% render scale.",
  "ultra-high": "Matches Epic in the game. Maximum standard detail with a 100% render scale.",
};
const NONE_DESCRIPTION =
  "Keep your existing graphics choices. On a fresh installation, the game chooses its initial settings.";

const OPTIONS: [string, string][] = [
  ["", "Use in-game settings"],
  ["steam-deck", "Steam Deck"],
  ["low", "Low"],
  ["medium", "Medium (default)"],
  ["high", "High"],
  ["ultra-high", "Ultra High"],
];

export function GraphicsDialog({ disabled, onBusyChange }: Props) {
  const dialog = useRef<HTMLDialogElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [savedProfile, setSavedProfile] = useState<GraphicsProfile | null>(null);
  const [selectedProfile, setSelectedProfile] = useState<GraphicsProfile | null>(null);
  const [loadingProfile, setLoadingProfile] = useState(false);
  const [savingProfile, setSavingProfile] = useState(false);
  const [dialogError, setDialogError] = useState<string | null>(null);
  const [justSaved, setJustSaved] = useState(false);
  const working = loadingProfile || savingProfile;
  const busyRef = useRef(onBusyChange);
  busyRef.current = onBusyChange;

  // Leaving the page while open still frees the bar.
  const openRef = useRef(false);
  openRef.current = open;
  useEffect(() => () => {
    if (openRef.current) busyRef.current(false);
  }, []);

  // Escape is ours to handle, wherever focus is while the dialog is open:
  // refused while a call runs (focus may sit on a disabled control then), a
  // close otherwise.
  const workingRef = useRef(working);
  workingRef.current = working;
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      if (!workingRef.current) hide();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  });

  const show = async () => {
    setLoadingProfile(true);
    setDialogError(null);
    setJustSaved(false);
    setOpen(true);
    openRef.current = true;
    onBusyChange(true);
    const d = dialog.current;
    if (d && !d.open) {
      if (typeof d.showModal === "function") d.showModal();
      else d.setAttribute("open", "");
    }
    try {
      const profile = await getGraphicsProfile();
      setSavedProfile(profile);
      setSelectedProfile(profile);
    } catch (e) {
      setDialogError(errorText(e));
    } finally {
      setLoadingProfile(false);
    }
  };

  const hide = () => {
    const wasOpen = openRef.current;
    openRef.current = false;
    const d = dialog.current;
    if (d?.open) {
      if (typeof d.close === "function") d.close();
      else d.removeAttribute("open");
    }
    if (wasOpen) {
      setOpen(false);
      onBusyChange(false);
      // The browser's own return of focus finds the button still disabled.
      if (opener.current) returnFocus(opener.current, d);
    }
  };

  const save = async (p: GraphicsProfile | null) => {
    setSavingProfile(true);
    setDialogError(null);
    setJustSaved(false);
    try {
      await setGraphicsProfile(p);
      setSavedProfile(p);
      setSelectedProfile(p);
      setJustSaved(true);
    } catch (e) {
      setDialogError(errorText(e));
    } finally {
      setSavingProfile(false);
    }
  };

  const statusText = loadingProfile
    ? "Loading settings…"
    : savingProfile
      ? "Saving…"
      : justSaved
        ? "Saved. Your choice will take effect when you press Play."
        : selectedProfile !== savedProfile
          ? "Unsaved selection"
          : "";

  return (
    <>
      <button ref={opener} type="button" className="btn-secondary" disabled={disabled} onClick={() => void show()}>
        Graphics
      </button>
      <dialog
        ref={dialog}
        className="graphics-dialog card-arcane"
        aria-labelledby="graphics-heading"
        onCancel={(e) => {
          e.preventDefault();
          if (!working) hide();
        }}
        onClose={() => {
          if (openRef.current) hide();
        }}
      >
        <h2 id="graphics-heading" className="text-gradient-gold">
          Graphics settings
        </h2>
        <p className="graphics-intro">Choose a profile before starting Tirnel. Reset to default restores Medium.</p>
        <select
          className="graphics-select"
          aria-label="Graphics profile"
          disabled={working}
          value={selectedProfile ?? ""}
          onChange={(e) => {
            setSelectedProfile(e.target.value === "" ? null : (e.target.value as GraphicsProfile));
            setJustSaved(false);
          }}
        >
          {OPTIONS.map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
        <p className="graphics-description">{selectedProfile ? profileDescriptions[selectedProfile] : NONE_DESCRIPTION}</p>
        <p className="graphics-note">
          Saved profiles apply each time you press Play. Select Use in-game settings to keep later changes made in the
          game. Resolution, display mode, frame limit, audio and controls are preserved.
        </p>
        <p className="graphics-status" role="status" aria-live="polite">
          {statusText}
        </p>
        {dialogError !== null && (
          <p className="graphics-error" role="alert">
            {dialogError}
          </p>
        )}
        <div className="graphics-buttons">
          <button type="button" className="graphics-secondary" disabled={working} onClick={() => void save("medium")}>
            Reset to default
          </button>
          <span className="graphics-spacer" />
          <button type="button" className="graphics-secondary" disabled={working} onClick={hide}>
            Close
          </button>
          <button type="button" className="graphics-primary" disabled={working} onClick={() => void save(selectedProfile)}>
            Save profile
          </button>
        </div>
      </dialog>
    </>
  );
}

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { pickFolder } from "../bridge";
import { inertBehind } from "./modal";

type Props = {
  defaultPath: string;
  changingPath: boolean;
  onConfirm: (path: string) => void;
  onCancel: () => void;
};

const TEXTS = {
  install: {
    heading: "Choose install location",
    explanation:
      "Tirnel will be installed to the folder below. Existing game files will be checked and reused. This choice is remembered for future updates.",
    confirm: "Install here",
  },
  change: {
    heading: "Change game folder",
    explanation:
      "Select the folder containing Kestrun.exe. If your drive letter or game location changed, Tirnel will check and reuse the files there. This does not move or delete your old folder.",
    confirm: "Use this folder",
  },
};

export function InstallLocationDialog({ defaultPath, changingPath, onConfirm, onCancel }: Props) {
  const [folderText, setFolderText] = useState(defaultPath);
  const card = useRef<HTMLDivElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  // A click on the dimmed layer moves focus to the document; from there Tab
  // must not reach the page behind.
  useEffect(() => (layer.current ? inertBehind(layer.current) : undefined), []);
  const texts = changingPath ? TEXTS.change : TEXTS.install;

  const browse = async () => {
    try {
      const chosen = await pickFolder(folderText, "Choose install location");
      if (typeof chosen === "string") setFolderText(chosen);
    } catch {
      // A picker that fails is treated like one the player cancelled.
    }
  };

  const confirm = () => {
    const path = folderText.trim();
    if (path !== "") onConfirm(path);
  };

  // Keeps keyboard focus inside the card while it is open.
  const trapTab = (e: KeyboardEvent) => {
    if (e.key !== "Tab" || !card.current) return;
    const items = card.current.querySelectorAll<HTMLElement>("input, button:not([disabled])");
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };

  // Rendered at the document's top: the bar's backdrop blur would otherwise
  // make it the layer's containing block and keep the layer inside the bar.
  return createPortal(
    <div ref={layer} className="location-layer">
      <div
        ref={card}
        className="card-arcane location-card"
        role="dialog"
        aria-modal="true"
        aria-labelledby="location-heading"
        onKeyDown={trapTab}
      >
        <h2 id="location-heading" className="text-gradient-gold">
          {texts.heading}
        </h2>
        <p className="location-explanation">{texts.explanation}</p>
        <div className="location-row">
          <input
            type="text"
            className="location-field"
            aria-label="Game folder"
            value={folderText}
            autoFocus
            spellCheck={false}
            onChange={(e) => setFolderText(e.target.value)}
          />
          <button type="button" className="btn-secondary" onClick={() => void browse()}>
            Browse
          </button>
        </div>
        <div className="location-actions">
          <button type="button" className="btn-plain" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="btn-main glow-gold" onClick={confirm}>
            {texts.confirm}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

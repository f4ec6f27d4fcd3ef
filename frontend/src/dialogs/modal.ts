// What a dialog does to the page around it: keeps the page behind a modal
// layer out of reach, and gives focus back to the control that opened it.

/**
 * Makes every other child of the document's body inert while `layer` is
 * shown; the returned operation undoes exactly what it did.
 */
export function inertBehind(layer: HTMLElement): () => void {
  const made: Element[] = [];
  for (const child of Array.from(document.body.children)) {
    if (child === layer || child.contains(layer) || child.hasAttribute("inert")) continue;
    child.setAttribute("inert", "");
    made.push(child);
  }
  return () => made.forEach((e) => e.removeAttribute("inert"));
}

/**
 * Focuses `opener` once it can take focus (a dialog often closes while the
 * bar still holds its buttons disabled), unless the player has put focus
 * somewhere else meanwhile. Focus left inside `closing` counts as free.
 */
export function returnFocus(opener: HTMLElement, closing?: Element | null): void {
  const settle = (): boolean => {
    if (!opener.isConnected) return true;
    const active = document.activeElement;
    const free = !active || active === document.body || active === opener || (closing?.contains(active) ?? false);
    if (!free) return true;
    if (opener.matches(":disabled")) return false;
    opener.focus();
    return true;
  };
  if (settle()) return;
  const watch = new MutationObserver(() => {
    if (settle()) watch.disconnect();
  });
  watch.observe(opener, { attributes: true, attributeFilter: ["disabled"] });
}

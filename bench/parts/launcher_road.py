#!/usr/bin/env python3
"""Measures the launcher's road against the release tool: the first install
of a release through the launcher's page (click on "Install here" to "Ready
to play") beside `stavemill sync` of the same release from the same nginx,
alternately; and the time from a click on Cancel during the download to the
page showing the cancelled sync's state ("Resume update to ...").

Usage: launcher_road.py BUILD CLOUD WORK REPS   (TIRNEL_LAUNCHER, TIRNEL_STAVEMILL set)
Prints key=value lines: page_s, tool_s (one per run), cancel_ms (one per run).
"""

import os
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(os.path.dirname(here))
sys.path[:0] = [os.path.join(repo, "tests", "window"), os.path.join(repo, "tests", "player_road")]

import harness  # noqa: E402
import road_support as road  # noqa: E402

build, cloud, work, reps = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
log = lambda *a: print("[launcher_road]", *a, file=sys.stderr, flush=True)  # noqa: E731

# In the page: when the player clicks a button (capture phase, before the
# page reacts) and when the status line first shows a text.
TIMING = """
window.roadClicks = {};
window.roadShown = {};
document.addEventListener('click', e => {
  const b = e.target.closest('button');
  if (b) window.roadClicks[b.textContent.trim()] = performance.now();
}, true);
new MutationObserver(() => {
  const line = document.querySelector('[data-testid=install-status]');
  const text = line ? line.textContent : '';
  if (!(text in window.roadShown)) window.roadShown[text] = performance.now();
}).observe(document.body, {subtree: true, childList: true, characterData: true});
"""


class Launcher(harness.WindowTest):
    """One launcher on a fresh home folder, against the bench's nginx."""


def start_launcher(nginx):
    Launcher.extra_env = {
        "TIRNEL_PATCH_URL": nginx.base,
        "TIRNEL_TEST_CA_BUNDLE": nginx.cert,
        "TIRNEL_TEST_UPDATE_ENDPOINTS": nginx.base + "/launcher/latest.json",
        "TIRNEL_TEST_TIME_SCALE": "1",
    }
    Launcher.setUpClass()
    page = road.Page(Launcher.session, "bench")
    page.wait_status("Install required", 60)
    Launcher.session.run(TIMING)
    return page


def first_shown(page, prefix):
    shown = page.s.run("return window.roadShown")
    times = [t for text, t in shown.items() if text.startswith(prefix)]
    return min(times) if times else None


def page_install(nginx, folder):
    page = start_launcher(nginx)
    try:
        page.click(page.button("Install"))
        page.wait(lambda: page.has_text("Choose install location"), 10, "the location dialog")
        page.type_into("Game folder", folder)
        page.click(page.button("Install here"))
        page.wait_status("Ready to play", 900)
        clicked = page.s.run("return window.roadClicks['Install here']")
        return (first_shown(page, "Ready to play") - clicked) / 1000
    finally:
        Launcher.tearDownClass()


def cancel_latencies(nginx, folder, count):
    """Starts the install, then per round: Cancel once bytes arrive, Resume."""
    page = start_launcher(nginx)
    out = []
    try:
        page.click(page.button("Install"))
        page.wait(lambda: page.has_text("Choose install location"), 10, "the location dialog")
        page.type_into("Game folder", folder)
        page.click(page.button("Install here"))
        for n in range(count):
            page.wait(lambda: (page.status() or "").startswith("Downloading") and " 0 B /" not in page.status(),
                      300, "the download")
            page.s.run("window.roadShown = {};")
            page.click(page.button("Cancel"))
            page.wait_status("Resume update to", 60)
            clicked = page.s.run("return window.roadClicks['Cancel']")
            out.append(first_shown(page, "Resume update to") - clicked)
            log(f"cancel {n + 1}: {out[-1]:.0f} ms")
            if n + 1 < count:
                page.click(page.button("Resume"))
    finally:
        Launcher.tearDownClass()
    return out


def tool_install(nginx, folder):
    start = time.monotonic()
    subprocess.run([os.environ["TIRNEL_STAVEMILL"], "sync", nginx.base, folder, "1.0.0"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, TIRNEL_TEST_CA_BUNDLE=nginx.cert))
    return time.monotonic() - start


def main():
    nginx = road.Nginx(cloud, os.path.join(work, "nginx"))
    reference = road.shipped_files(build)
    # Both read the served files from the page cache, the first run too.
    for folder, _, names in os.walk(cloud):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                while f.read(1 << 20):
                    pass
    try:
        for r in range(reps):
            # Alternately, each first in turn, so that both see the same machine load.
            pair = [("page", page_install), ("tool", tool_install)]
            for kind, run in pair if r % 2 == 0 else pair[::-1]:
                folder = os.path.join(work, f"install-{kind}-{r}")
                subprocess.run(["sync"])  # the last run's write-back is not this one's
                seconds = run(nginx, folder)
                if road.installed_files(folder) != reference:
                    raise SystemExit(f"{kind} run {r + 1}: installed files differ from the release")
                shutil.rmtree(folder)
                log(f"{kind} run {r + 1}: {seconds:.2f} s")
                print(f"{kind}_s={seconds:.3f}")
        folder = os.path.join(work, "install-cancel")
        for ms in cancel_latencies(nginx, folder, max(reps, 5)):
            print(f"cancel_ms={ms:.0f}")
        shutil.rmtree(folder, ignore_errors=True)
    finally:
        nginx.stop()


if __name__ == "__main__":
    main()

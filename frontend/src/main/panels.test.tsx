import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { NEWS_EMBED_URL } from "../links";
import { deferred, fakeShell } from "../test/fakeShell";
import { CommunityPanel } from "./CommunityPanel";
import { NewsPanel } from "./NewsPanel";
import { SiteHeader } from "./SiteHeader";

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
afterEach(cleanup);

describe("outside links", () => {
  it.each([
    ["Home", "https://ws.invalid/"],
    ["News", "https://ws.invalid/news"],
    ["Community", "https://ws.invalid/community"],
    ["Support", "https://ws.invalid/support"],
    ["View all →", "https://ws.invalid/news"],
    ["Discord Join the conversation", __CHAT_INVITE_URL__],
    ["YouTube Dev updates & gameplay", __VIDEO_CHANNEL_URL__],
    ["Support us on Patreon Support the project", __CROWDFUNDING_URL__],
  ])("%s opens %s in the browser", async (name, url) => {
    const shell = fakeShell({ "plugin:opener|open_url": () => null });
    render(
      <>
        <SiteHeader />
        <NewsPanel />
        <CommunityPanel />
      </>,
    );
    fireEvent.click(screen.getByRole("button", { name }));
    await flush();
    expect(shell.callsOf("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url }]);
  });

  it("logs a link the browser could not open and changes nothing", async () => {
    fakeShell({ "plugin:opener|open_url": () => Promise.reject("Not allowed to open url") });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<SiteHeader />);
    fireEvent.click(screen.getByRole("button", { name: "Support" }));
    await flush();
    expect(log).toHaveBeenCalledWith("openExternal failed", "Not allowed to open url");
  });
});

describe("NewsPanel", () => {
  // The opener through the fake shell, and the panel's request to the site
  // held until the test answers it.
  function scriptedSite() {
    const shell = fakeShell({ "plugin:opener|open_url": () => null });
    const toShell = globalThis.fetch;
    const site = deferred<void>();
    const probes: unknown[] = [];
    vi.stubGlobal("fetch", (url: string, init: unknown) => {
      if (url !== NEWS_EMBED_URL) return toShell(url as never, init as never);
      probes.push(init);
      return site.promise.then(() => ({ type: "opaque", status: 0 }));
    });
    return { shell, site, probes };
  }
  const frame = () => screen.getByTitle("Tirnel news");
  const overlayHidden = () => document.querySelector(".news-overlay")!.className.includes("is-hidden");
  const TIMED_OUT = "Couldn't load the news feed. Check your connection or open the news on ws.invalid.";

  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it.each(["before", "after"])("shows the news when the site answers %s the frame loads", async (answer) => {
    const { site, probes } = scriptedSite();
    render(<NewsPanel />);
    expect(probes).toHaveLength(1);
    if (answer === "before") site.resolve();
    await flush();
    fireEvent.load(frame());
    expect(overlayHidden()).toBe(answer === "before");
    site.resolve();
    await flush();
    expect(frame().className).toContain("is-loaded");
    expect(overlayHidden()).toBe(true);
    act(() => void vi.advanceTimersByTime(10000));
    expect(screen.queryByRole("button", { name: "Open in browser" })).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each(["before", "after"])("times out at 6 s when the frame's error page loads %s the site fails", async (load) => {
    const { shell, site } = scriptedSite();
    render(<NewsPanel />);
    if (load === "before") fireEvent.load(frame());
    site.reject(new TypeError("Load failed"));
    await flush();
    if (load === "after") fireEvent.load(frame());
    expect(overlayHidden()).toBe(false);
    expect(frame().className).not.toContain("is-loaded");
    expect(screen.getByText("Loading news from ws.invalid...")).toBeTruthy();
    act(() => void vi.advanceTimersByTime(5999));
    expect(screen.queryByRole("button", { name: "Open in browser" })).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.getByText(TIMED_OUT)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open in browser" }));
    await flush();
    expect(shell.callsOf("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://ws.invalid/news" }]);
    expect(overlayHidden()).toBe(false);
  });

  it("times out after 6 s while the site keeps silent, and a later answer still shows the news", async () => {
    const { site } = scriptedSite();
    render(<NewsPanel />);
    act(() => void vi.advanceTimersByTime(6000));
    expect(screen.getByText(TIMED_OUT)).toBeTruthy();
    site.resolve();
    fireEvent.load(frame());
    await flush();
    expect(frame().className).toContain("is-loaded");
    expect(overlayHidden()).toBe(true);
  });

  it("frames nothing and asks the site nothing once the shell says the site hung this run", async () => {
    const { shell, probes } = scriptedSite();
    window.__TIRNEL_SITE_HUNG__ = true;
    try {
      render(<NewsPanel />);
    } finally {
      delete window.__TIRNEL_SITE_HUNG__;
    }
    expect(screen.queryByTitle("Tirnel news")).toBeNull();
    expect(screen.getByText(TIMED_OUT)).toBeTruthy();
    expect(overlayHidden()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: "Open in browser" }));
    await flush();
    expect(shell.callsOf("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://ws.invalid/news" }]);
    expect(probes).toHaveLength(0);
  });
});

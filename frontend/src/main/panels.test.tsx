import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { fakeShell } from "../test/fakeShell";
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
  it("times out after 6 s, and a later load still hides the overlay", async () => {
    vi.useFakeTimers();
    try {
      render(<NewsPanel />);
      expect(screen.getByText("Loading news from ws.invalid...")).toBeTruthy();
      act(() => void vi.advanceTimersByTime(5999));
      expect(screen.queryByRole("button", { name: "Open in browser" })).toBeNull();
      act(() => void vi.advanceTimersByTime(1));
      expect(
        screen.getByText("Couldn't load the news feed. Check your connection or open the news on ws.invalid."),
      ).toBeTruthy();
      fireEvent.load(screen.getByTitle("Tirnel news"));
      expect(screen.getByTitle("Tirnel news").className).toContain("is-loaded");
      expect(document.querySelector(".news-overlay")!.className).toContain("is-hidden");
    } finally {
      vi.useRealTimers();
    }
  });

  it("never times out once loaded", () => {
    vi.useFakeTimers();
    try {
      render(<NewsPanel />);
      fireEvent.load(screen.getByTitle("Tirnel news"));
      act(() => void vi.advanceTimersByTime(10000));
      expect(screen.queryByRole("button", { name: "Open in browser" })).toBeNull();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

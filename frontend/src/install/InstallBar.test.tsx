import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { InstallState } from "../commands";
import { deferred, fakeShell } from "../test/fakeShell";
import { InstallBar } from "./InstallBar";

const flush = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
const state = (over: Partial<InstallState>): InstallState => ({
  install_dir: "D:\\Games\\Tirnel",
  install_dir_chosen: true,
  installed_version: null,
  pending_version: null,
  latest: "1.1",
  ...over,
});
const statusText = () => screen.getByTestId("install-status").textContent;
const main = () => screen.getAllByRole("button").at(-1)!;
const progress = (phase: string, files_done = 0, files_total = 0, bytes_done = 0, bytes_total = 0) => ({
  phase,
  files_done,
  files_total,
  bytes_done,
  bytes_total,
});

afterEach(cleanup);

describe("InstallBar start-up", () => {
  it("subscribes before reading the state, resumes by itself and chains one update", async () => {
    const states = [
      state({ installed_version: "1.0", pending_version: "1.1", latest: "1.2" }),
      state({ installed_version: "1.1", latest: "1.2" }),
      state({ installed_version: "1.2", latest: "1.3" }),
    ];
    const syncs: ReturnType<typeof deferred>[] = [];
    const shell = fakeShell({
      get_install_state: () => states.shift(),
      start_sync: () => {
        syncs.push(deferred());
        return syncs.at(-1)!.promise;
      },
    });
    render(<InstallBar />);
    await flush();
    expect(shell.cmds().slice(0, 3)).toEqual(["plugin:event|listen", "get_install_state", "start_sync"]);
    expect(shell.callsOf("plugin:event|listen")[0].args.event).toBe("sync-progress");
    expect(shell.callsOf("start_sync")[0].args).toEqual({ version: "1.1", forceVerify: false });
    expect(statusText()).toBe("Preparing sync...");
    expect(screen.queryByRole("button", { name: "Verify/Repair" })).toBeNull();
    syncs[0].resolve({ bytes_downloaded: 10 });
    await flush();
    expect(shell.callsOf("start_sync")[1].args).toEqual({ version: "1.2", forceVerify: false });
    syncs[1].resolve({ bytes_downloaded: 2048 });
    await flush();
    expect(shell.callsOf("start_sync")).toHaveLength(2);
    expect(statusText()).toBe("Update available");
    expect(main().textContent).toBe("Update");
  });

  it("starts an update of an older install by itself and reports the downloaded size", async () => {
    let reads = 0;
    fakeShell({
      get_install_state: () => state({ installed_version: ++reads === 1 ? "1.0" : "1.1" }),
      start_sync: () => ({ bytes_downloaded: 1536 }),
    });
    render(<InstallBar />);
    await flush();
    expect(statusText()).toBe("Ready to play — downloaded 1.5 KB");
    expect(main().textContent).toBe("Play");
  });

  it("ends a subscription that completes after the bar went away, and reads nothing", async () => {
    const listening = deferred<number>();
    const shell = fakeShell({ "plugin:event|listen": () => listening.promise, get_install_state: () => state({}) });
    const view = render(<InstallBar />);
    view.unmount();
    listening.resolve(7);
    await flush();
    expect(shell.cmds()).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
    expect(shell.callsOf("plugin:event|unlisten")[0].args).toEqual({ event: "sync-progress", eventId: 7 });
  });

  it("shows a failed subscription as the error", async () => {
    fakeShell({ "plugin:event|listen": () => Promise.reject("Command plugin:event|listen not allowed by ACL") });
    render(<InstallBar />);
    await flush();
    expect(statusText()).toBe("Command plugin:event|listen not allowed by ACL");
    expect(main().textContent).toBe("Retry");
  });

  it("shows an unreachable release list as an error with Retry", async () => {
    fakeShell({ get_install_state: () => state({ latest: null }) });
    render(<InstallBar />);
    await flush();
    expect(statusText()).toBe("Latest release unavailable. Check your connection and retry.");
    expect(main().textContent).toBe("Retry");
    const versions = within(screen.getByRole("group", { name: "Game versions" })).getAllByRole("definition");
    expect(versions.map((v) => v.textContent)).toEqual(["Not installed", "—"]);
  });
});

describe("InstallBar during a sync", () => {
  const syncing = () => {
    const sync = deferred();
    const shell = fakeShell({
      get_install_state: () => state({ installed_version: "1.0" }),
      start_sync: () => sync.promise,
      cancel_sync: () => null,
    });
    return { shell, sync };
  };

  it("shows each payload, survives faulty ones and ignores late ones", async () => {
    const { shell, sync } = syncing();
    render(<InstallBar />);
    await flush();
    const bar = () => screen.getByRole("progressbar");
    const emit = (p: unknown) => act(() => void shell.emit("sync-progress", p));
    await emit(progress("downloading", 1, 4, 1024, 4096));
    expect(statusText()).toBe("Downloading 1/4 — 1.0 KB / 4.0 KB");
    expect(bar().getAttribute("aria-valuenow")).toBe("25");
    expect(bar().getAttribute("aria-label")).toBe("Downloading");
    expect(bar().getAttribute("aria-valuetext")).toBe("Downloading 1/4 — 1.0 KB / 4.0 KB");
    await emit(progress("downloading", 9, 4, 9000, 4096));
    expect(bar().getAttribute("aria-valuenow")).toBe("100");
    await emit({ phase: "installing", files_done: "x", bytes_total: -5 });
    expect(statusText()).toBe("Installing…");
    expect(bar().hasAttribute("aria-valuenow")).toBe(false);
    await emit(progress("Connection interrupted — retrying 3/20"));
    expect(statusText()).toBe("Connection interrupted — retrying 3/20…");
    sync.resolve({ bytes_downloaded: 4096 });
    await flush();
    await emit(progress("finalizing"));
    expect(statusText()).toBe("Update available");
    expect(bar().getAttribute("aria-label")).toBe("Game sync progress");
  });

  it("returns to the derived state after a cancel, without an error", async () => {
    const sync = deferred();
    let reads = 0;
    const shell = fakeShell({
      get_install_state: () => state({ installed_version: "1.0", pending_version: ++reads > 1 ? "1.1" : null }),
      start_sync: () => sync.promise,
      cancel_sync: () => {
        sync.reject("sync cancelled");
        return null;
      },
    });
    render(<InstallBar />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await flush();
    expect(shell.callsOf("cancel_sync")).toHaveLength(1);
    expect(statusText()).toBe("Resume update to 1.1");
    expect(main().textContent).toBe("Resume");
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
  });

  it("a Cancel pressed while a resumed update's state is read stops the chained update", async () => {
    const read = deferred();
    let reads = 0;
    const shell = fakeShell({
      get_install_state: () =>
        ++reads === 1 ? state({ installed_version: "1.0", pending_version: "1.1", latest: "1.2" }) : read.promise,
      start_sync: () => ({ bytes_downloaded: 10 }),
      cancel_sync: () => Promise.reject("no sync is running"),
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<InstallBar />);
    await flush();
    expect(shell.callsOf("start_sync")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    read.resolve(state({ installed_version: "1.1", latest: "1.2" }));
    await flush();
    expect(shell.callsOf("start_sync")).toHaveLength(1);
    expect(statusText()).toBe("Update available");
    // The next run is a new one: Update starts it.
    fireEvent.click(main());
    await flush();
    expect(shell.callsOf("start_sync").map((c) => c.args.version)).toEqual(["1.1", "1.2"]);
  });

  it("logs a failed cancel and keeps syncing", async () => {
    const { shell } = syncing();
    shell.handlers.cancel_sync = () => Promise.reject("no sync");
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<InstallBar />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await flush();
    expect(log).toHaveBeenCalledWith("cancel failed", "no sync");
    expect(main().textContent).toBe("Syncing");
  });

  it("shows a failure unchanged; Retry reads again and restarts the due update", async () => {
    const gate = deferred();
    let syncs = 0;
    let reads = 0;
    fakeShell({
      get_install_state: () => (++reads === 2 ? gate.promise : state({ installed_version: "1.0" })),
      start_sync: () => (++syncs === 1 ? Promise.reject("io: No space left on device (os error 28)") : new Promise(() => {})),
    });
    render(<InstallBar />);
    await flush();
    expect(statusText()).toBe("io: No space left on device (os error 28)");
    fireEvent.click(main());
    await flush();
    expect(statusText()).toBe("Unknown error");
    gate.resolve(state({ installed_version: "1.0" }));
    await flush();
    expect(syncs).toBe(2);
    expect(main().textContent).toBe("Syncing");
    expect((main() as HTMLButtonElement).disabled).toBe(true);
  });
  it("guards Retry while its read runs: one refresh, one sync, nothing else to press", async () => {
    const read = deferred();
    let reads = 0;
    const shell = fakeShell({
      get_install_state: () => (++reads === 2 ? read.promise : state({ installed_version: "1.0" })),
      start_sync: () =>
        shell.callsOf("start_sync").length === 1 ? Promise.reject("io: connection reset") : new Promise(() => {}),
      get_graphics_profile: () => null,
    });
    render(<InstallBar />);
    await flush();
    expect(main().textContent).toBe("Retry");
    fireEvent.click(main());
    fireEvent.click(main());
    await flush();
    const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
    for (const name of ["Retry", "Change game folder", "Graphics"]) expect(button(name).disabled, name).toBe(true);
    fireEvent.click(button("Graphics"));
    fireEvent.click(button("Change game folder"));
    fireEvent.click(main());
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    read.resolve(state({ installed_version: "1.0" }));
    await flush();
    expect(shell.callsOf("get_install_state")).toHaveLength(2);
    expect(shell.callsOf("start_sync")).toHaveLength(2);
    expect(statusText()).toBe("Preparing sync...");
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
  });

  it("frees the buttons when Retry finds nothing to do", async () => {
    let reads = 0;
    fakeShell({
      get_install_state: () => (++reads === 1 ? Promise.reject("state unreadable") : state({ installed_version: "1.1" })),
    });
    render(<InstallBar />);
    await flush();
    fireEvent.click(main());
    await flush();
    expect(main().textContent).toBe("Play");
    for (const name of ["Play", "Change game folder", "Graphics"])
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled, name).toBe(false);
  });
});

describe("InstallBar buttons", () => {
  it("verifies the installed version and shows 0 B when nothing needed repair", async () => {
    const shell = fakeShell({
      get_install_state: () => state({ installed_version: "1.1" }),
      start_sync: () => ({ bytes_downloaded: 0 }),
    });
    render(<InstallBar />);
    await flush();
    const verify = screen.getByRole("button", { name: "Verify/Repair" });
    expect(verify.getAttribute("title")).toBe("Read and verify all installed game files, repairing any damage");
    fireEvent.click(verify);
    await flush();
    expect(shell.callsOf("start_sync")[0].args).toEqual({ version: "1.1", forceVerify: true });
    expect(statusText()).toBe("Ready to play — downloaded 0 B");
  });

  it("stays at Starting game after a launch, and shows a refused launch", async () => {
    const shell = fakeShell({
      get_install_state: () => state({ installed_version: "1.1" }),
      launch_game: () => new Promise(() => {}),
    });
    render(<InstallBar />);
    await flush();
    fireEvent.click(main());
    await flush();
    expect(statusText()).toBe("Starting game...");
    expect(main().textContent).toBe("Launching");
    expect(screen.getByRole("progressbar").hasAttribute("aria-valuenow")).toBe(false);
    cleanup();
    shell.handlers.launch_game = () => Promise.reject("Resume the pending update before playing");
    render(<InstallBar />);
    await flush();
    fireEvent.click(main());
    await flush();
    expect(statusText()).toBe("Resume the pending update before playing");
  });

  it("asks for a folder before a first install, stores it and installs the latest", async () => {
    let chosen = false;
    const shell = fakeShell({
      get_install_state: () => state({ install_dir: "C:\\TirnelV2", install_dir_chosen: chosen }),
      set_install_dir: () => {
        chosen = true;
        return null;
      },
      start_sync: () => new Promise(() => {}),
    });
    render(<InstallBar />);
    await flush();
    const folder = screen.getByRole("button", { name: "Change game folder" });
    expect(folder.getAttribute("title")).toBe("Change game folder: C:\\TirnelV2");
    fireEvent.click(main());
    const dialog = screen.getByRole("dialog", { name: "Choose install location" });
    const field = within(dialog).getByRole("textbox", { name: "Game folder" }) as HTMLInputElement;
    expect(field.value).toBe("C:\\TirnelV2");
    fireEvent.change(field, { target: { value: "  E:\\Tirnel  " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Install here" }));
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(shell.callsOf("set_install_dir")[0].args).toEqual({ path: "E:\\Tirnel" });
    expect(shell.callsOf("start_sync")[0].args).toEqual({ version: "1.1", forceVerify: false });
  });

  it("re-syncs a changed folder that is already up to date, and shows a refused folder", async () => {
    const shell = fakeShell({
      get_install_state: () => state({ installed_version: "1.1" }),
      set_install_dir: ({ path }) =>
        path === "Games" ? Promise.reject("Choose a full game folder path, such as D:\\TirnelV2") : null,
      start_sync: () => ({ bytes_downloaded: 0 }),
    });
    render(<InstallBar />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Change game folder" }));
    const dialog = screen.getByRole("dialog", { name: "Change game folder" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Use this folder" }));
    await flush();
    expect(shell.callsOf("start_sync")[0].args).toEqual({ version: "1.1", forceVerify: false });
    fireEvent.click(screen.getByRole("button", { name: "Change game folder" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Game folder" }), { target: { value: "Games" } });
    fireEvent.click(screen.getByRole("button", { name: "Use this folder" }));
    await flush();
    expect(statusText()).toBe("Choose a full game folder path, such as D:\\TirnelV2");
    expect(shell.callsOf("start_sync")).toHaveLength(1);
  });
});

describe("InstallBar dialogs and focus", () => {
  const setup = () => {
    const sync = deferred();
    const shell = fakeShell({
      get_install_state: () => state({ installed_version: "1.1" }),
      get_graphics_profile: () => null,
      set_install_dir: () => null,
      start_sync: () => sync.promise,
    });
    const view = render(<InstallBar />);
    return { shell, sync, view };
  };
  const press = async (element: HTMLElement) => {
    element.focus();
    fireEvent.click(element);
    await flush();
  };
  const button = (name: string) => screen.getByRole("button", { name, hidden: true });

  it("gives focus back to the Graphics button after Close and after Escape", async () => {
    setup();
    await flush();
    const graphics = button("Graphics");
    await press(graphics);
    expect((graphics as HTMLButtonElement).disabled).toBe(true);
    await press(button("Close"));
    expect(document.activeElement).toBe(graphics);
    await press(graphics);
    screen.getByRole("combobox", { name: "Graphics profile", hidden: true }).focus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await flush();
    expect(document.activeElement).toBe(graphics);
  });

  it("makes the page behind the location dialog inert and gives focus back to its opener", async () => {
    const { sync, view } = setup();
    await flush();
    const folder = button("Change game folder");
    await press(folder);
    const dialog = screen.getByRole("dialog", { name: "Change game folder" });
    expect(view.container.hasAttribute("inert")).toBe(true);
    expect(dialog.closest("[inert]")).toBeNull();
    await press(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(view.container.hasAttribute("inert")).toBe(false);
    expect(document.activeElement).toBe(folder);
    // After a confirm the opener is disabled while the sync runs; focus
    // comes back when it can take it.
    await press(folder);
    await press(within(screen.getByRole("dialog")).getByRole("button", { name: "Use this folder" }));
    expect((folder as HTMLButtonElement).disabled).toBe(true);
    expect(document.activeElement).toBe(document.body);
    sync.resolve({ bytes_downloaded: 0 });
    await flush();
    expect(document.activeElement).toBe(folder);
  });
});

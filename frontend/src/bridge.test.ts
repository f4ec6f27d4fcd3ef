import { errorText, invoke, listen, openChannel } from "./bridge";

const answer = (body: unknown, status = 200) =>
  vi.stubGlobal("fetch", async (_url: string, init: { headers: Record<string, string> }) => ({
    ok: status === 200,
    status,
    json: async () => (typeof body === "function" ? body(JSON.parse(init.headers["Tirnel-Call"])) : body),
  }));

describe("bridge calls", () => {
  it("posts {id, cmd, args} in the call header, in ASCII and with no body, to /ipc or to the injected address", async () => {
    const seen: { url: string; body: { id: number; cmd: string; args: unknown } }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: { body?: unknown; headers: Record<string, string> }) => {
      // The shell reads no body; a header value is bytes, not text.
      const call = init.headers["Tirnel-Call"];
      expect(init.body).toBeUndefined();
      expect(call).toMatch(/^[\x20-\x7e]+$/);
      seen.push({ url, body: JSON.parse(call) });
      return { ok: true, status: 200, json: async () => ({ id: 1, ok: true, value: { bytes_downloaded: 3 } }) };
    });
    await expect(invoke("set_install_dir", { path: "/home/zoë/Spiele \u{1f3ae}" })).resolves.toEqual({ bytes_downloaded: 3 });
    expect(seen[0].body).toMatchObject({ cmd: "set_install_dir", args: { path: "/home/zoë/Spiele \u{1f3ae}" } });
    seen.length = 0;
    await expect(invoke("start_sync", { version: "1.1", forceVerify: true })).resolves.toEqual({ bytes_downloaded: 3 });
    window.__TIRNEL_IPC_URL__ = "http://127.0.0.1:9/ipc";
    try {
      await invoke("cancel_sync");
    } finally {
      delete window.__TIRNEL_IPC_URL__;
    }
    expect(seen.map((s) => s.url)).toEqual(["/ipc", "http://127.0.0.1:9/ipc"]);
    expect(seen[0].body).toMatchObject({ cmd: "start_sync", args: { version: "1.1", forceVerify: true } });
    expect(seen[1].body).toMatchObject({ cmd: "cancel_sync", args: {} });
    expect(seen[1].body.id).not.toBe(seen[0].body.id);
  });

  it.each<[string, () => void, string]>([
    ["a failure text, unchanged", () => answer({ id: 1, ok: false, value: "io: Access is denied. (os error 5)" }), "io: Access is denied. (os error 5)"],
    ["a failure that is not text", () => answer({ id: 1, ok: false, value: { code: 3 } }), '{"code":3}'],
    ["a refused request", () => answer(null, 403), "launch_game: HTTP 403"],
    ["a body that is no answer", () => answer("garbage"), "launch_game: malformed answer"],
    [
      "a broken connection",
      () => vi.stubGlobal("fetch", () => Promise.reject(new TypeError("Failed to fetch"))),
      "Failed to fetch",
    ],
  ])("turns %s into text", async (_name, setup, text) => {
    setup();
    await expect(invoke("launch_game")).rejects.toBe(text);
  });

  it("writes any failure value as text", () => {
    expect(errorText("sync cancelled")).toBe("sync cancelled");
    expect(errorText(new Error("boom"))).toBe("boom");
    expect(errorText(undefined)).toBe("undefined");
    expect(errorText(null)).toBe("null");
  });
});

describe("bridge messages", () => {
  it("hands a message to its channel only while the channel is open", () => {
    const got: unknown[] = [];
    const channel = openChannel((m) => got.push(m));
    expect(window.__TIRNEL__!.deliver({ channel: channel.id, message: 1 })).toBe(true);
    expect(window.__TIRNEL__!.deliver({ channel: channel.id + 1000, message: 2 })).toBe(false);
    channel.close();
    expect(window.__TIRNEL__!.deliver({ channel: channel.id, message: 3 })).toBe(false);
    expect(got).toEqual([1]);
  });

  it("keeps delivering after a handler throws", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    let calls = 0;
    const channel = openChannel(() => {
      calls++;
      throw new Error("bad payload");
    });
    expect(window.__TIRNEL__!.deliver({ channel: channel.id, message: {} })).toBe(true);
    expect(window.__TIRNEL__!.deliver({ channel: channel.id, message: {} })).toBe(true);
    expect(calls).toBe(2);
    expect(log).toHaveBeenCalled();
  });

  it("subscribes with a channel and ends with unlisten; a refused subscription leaves no channel", async () => {
    const calls: { cmd: string; args: Record<string, unknown> }[] = [];
    answer(({ id, cmd, args }: { id: number; cmd: string; args: Record<string, unknown> }) => {
      calls.push({ cmd, args });
      return { id, ok: true, value: cmd === "plugin:event|listen" ? 12 : null };
    });
    const payloads: unknown[] = [];
    const end = await listen("sync-progress", (p) => payloads.push(p));
    const channel = calls[0].args.handler as number;
    window.__TIRNEL__!.deliver({ channel, message: { event: "sync-progress", id: 12, payload: { phase: "downloading" } } });
    await end();
    expect(payloads).toEqual([{ phase: "downloading" }]);
    expect(calls[1]).toEqual({ cmd: "plugin:event|unlisten", args: { event: "sync-progress", eventId: 12 } });
    expect(window.__TIRNEL__!.deliver({ channel, message: {} })).toBe(false);

    let refused = 0;
    answer(({ id, args }: { id: number; args: { handler: number } }) => {
      refused = args.handler;
      return { id, ok: false, value: "Command plugin:event|listen not allowed by ACL" };
    });
    await expect(listen("sync-progress", () => {})).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    expect(refused).toBeGreaterThan(0);
    expect(window.__TIRNEL__!.deliver({ channel: refused, message: {} })).toBe(false);
  });
});

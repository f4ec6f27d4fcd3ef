// A stand-in for the launcher's shell at the channel's edge: the page's real
// bridge posts calls to it and receives messages from it.
import { vi } from "vitest";

type Handler = (args: Record<string, unknown>) => unknown;
export type Call = { cmd: string; args: Record<string, unknown> };

export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function fakeShell(handlers: Record<string, Handler> = {}) {
  const calls: Call[] = [];
  const listeners = new Map<string, number>();
  const reply = (id: number, ok: boolean, value: unknown) => ({
    ok: true,
    status: 200,
    json: async () => ({ id, ok, value: value === undefined ? null : value }),
  });
  vi.stubGlobal("fetch", async (_url: string, init: { headers: Record<string, string> }) => {
    const { id, cmd, args } = JSON.parse(init.headers["Tirnel-Call"]);
    calls.push({ cmd, args });
    if (cmd === "plugin:event|listen" && !handlers[cmd]) {
      listeners.set(args.event, args.handler);
      return reply(id, true, listeners.size);
    }
    if (cmd === "plugin:event|unlisten") {
      listeners.delete(args.event);
      return reply(id, true, null);
    }
    const handler = handlers[cmd];
    if (!handler) return reply(id, false, `command ${cmd} not found`);
    try {
      return reply(id, true, await handler(args));
    } catch (e) {
      return reply(id, false, e);
    }
  });
  return {
    calls,
    handlers,
    cmds: () => calls.map((c) => c.cmd),
    callsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    listening: (event: string) => listeners.has(event),
    emit(event: string, payload: unknown) {
      const channel = listeners.get(event);
      return channel !== undefined && window.__TIRNEL__!.deliver({ channel, message: { event, id: 1, payload } });
    },
    send(channel: number, message: unknown) {
      return window.__TIRNEL__!.deliver({ channel, message });
    },
  };
}

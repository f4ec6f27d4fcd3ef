// The page's one door to the launcher's shell. Nothing else in the page knows
// how calls travel or how messages come back, so tests replace this module.

export type Payload = unknown;
type Deliverable = { channel: number; message: unknown };

declare global {
  interface Window {
    __TIRNEL__?: { deliver: (msg: Deliverable) => boolean };
    __TIRNEL_IPC_URL__?: string;
    __TIRNEL_SITE_HUNG__?: boolean;
  }
}

const channels = new Map<number, (message: unknown) => void>();
let nextId = 1;

// The shell runs this for every message; it says whether a channel took it.
function deliver(msg: Deliverable): boolean {
  const handler = msg && channels.get(msg.channel);
  if (!handler) return false;
  try {
    handler(msg.message);
  } catch (e) {
    console.error("message handler failed", e);
  }
  return true;
}
window.__TIRNEL__ = { deliver };

/**
 * False once the shell has ended a web process that stopped answering: the
 * framed site shares that process and may have hung it, so for the rest of
 * the launcher's run the page does not frame the site again.
 */
export function siteMayBeFramed(): boolean {
  return window.__TIRNEL_SITE_HUNG__ !== true;
}

/** Any failure value as the text the page shows: texts stay unchanged. */
export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  try {
    const s = JSON.stringify(failure);
    if (s !== undefined) return s;
  } catch {
    // fall through to the plain form
  }
  return String(failure);
}

/** The call as JSON in ASCII: each other character as its \u escape. */
function callHeader(call: { id: number; cmd: string; args: Record<string, unknown> }): string {
  return JSON.stringify(call).replace(/[\u007f-\uffff]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}

/** Calls a launcher command or a shell plugin; fails with text only. */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const id = nextId++;
  let answer: { id?: number; ok?: boolean; value?: unknown };
  try {
    // The call travels in the shell's own header, and the request has no
    // body: the shell never reads one (the web engine cannot hand it a Blob
    // body safely). A header value is bytes, so all but ASCII is escaped.
    const response = await fetch(window.__TIRNEL_IPC_URL__ || "/ipc", {
      method: "POST",
      headers: { "Tirnel-Call": callHeader({ id, cmd, args }) },
    });
    if (!response.ok) throw `${cmd}: HTTP ${response.status}`;
    answer = await response.json();
  } catch (e) {
    throw errorText(e);
  }
  if (!answer || typeof answer !== "object") throw `${cmd}: malformed answer`;
  if (answer.ok !== true) throw errorText(answer.value);
  return answer.value as T;
}

/** A channel for messages from the shell; close it when done. */
export function openChannel(onMessage: (message: unknown) => void): { id: number; close: () => void } {
  const id = nextId++;
  channels.set(id, onMessage);
  return { id, close: () => channels.delete(id) };
}

/** Subscribes to an application event; resolves to the operation that ends it. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => Promise<void>> {
  const channel = openChannel((m) => handler((m as { payload: T }).payload));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, handler: channel.id });
  } catch (e) {
    channel.close();
    throw e;
  }
  return async () => {
    channel.close();
    try {
      await invoke("plugin:event|unlisten", { event, eventId });
    } catch (e) {
      console.error("unlisten failed", e);
    }
  };
}

// A reply that never comes must not hold the page for ever: the shell gets
// the time-out itself, and the page gives it a little longer before it stops
// waiting on its own.
const GRACE_MS = 5000;
function withinTime<T>(what: string, ms: number, call: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(`${what} did not answer within ${ms} ms`), ms + GRACE_MS);
  });
  return Promise.race([call, late]).finally(() => clearTimeout(timer));
}

export type UpdateDescriptor = { rid: number; version: string };
export type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/**
 * The shell's check, with timeoutMs for each request it makes; the page waits
 * up to shellMs (the shell's whole check) and a little more. An update that
 * arrives after the page stopped waiting is closed.
 */
export async function checkLauncherUpdate(timeoutMs: number, shellMs: number): Promise<UpdateDescriptor | null> {
  const call = invoke<UpdateDescriptor | null>("plugin:updater|check", { timeout: timeoutMs });
  let reply: UpdateDescriptor | null;
  try {
    reply = await withinTime("launcher update check", shellMs, call);
  } catch (e) {
    call.then((late) => late && closeResource(late.rid)).catch(() => {});
    throw e;
  }
  return reply ? { rid: reply.rid, version: reply.version } : null;
}

export async function downloadAndInstall(
  rid: number,
  timeoutMs: number,
  onEvent: (e: DownloadEvent) => void,
): Promise<void> {
  const channel = openChannel((m) => onEvent(m as DownloadEvent));
  try {
    await withinTime(
      "launcher update download",
      timeoutMs,
      invoke("plugin:updater|download_and_install", { rid, timeout: timeoutMs, onEvent: channel.id }),
    );
  } finally {
    channel.close();
  }
}

export const closeResource = (rid: number) => invoke<void>("plugin:resources|close", { rid });
export const restartLauncher = () => invoke<void>("plugin:process|restart", {});
export const openUrl = (url: string) => invoke<void>("plugin:opener|open_url", { url });
export const pickFolder = (defaultPath: string, title: string) =>
  invoke<string | null>("plugin:dialog|open", {
    options: { directory: true, multiple: false, defaultPath, title },
  });

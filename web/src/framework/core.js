// The page side of the command bridge. Every framework module goes through `invoke`;
// native code answers through the WebKit message handler "tellowisp" and delivers events
// and channel messages by calling `window.__TELLOWISP_IPC__.runCallback(id, payload)`.
// Page tests install `window.__TELLOWISP_BRIDGE__` (an object with `invoke(cmd, args)`)
// before the page loads, and the page then talks to it instead.

const ipc = (window.__TELLOWISP_IPC__ ||= {});
const callbacks = (ipc.callbacks ||= new Map());
let nextCallbackId = 1;

ipc.runCallback = (id, payload) => {
  const cb = callbacks.get(id);
  if (cb) cb(payload);
};

/** Registers `cb` and returns the id native code uses to reach it. */
export function transformCallback(cb, once = false) {
  const id = nextCallbackId++;
  callbacks.set(id, (payload) => {
    if (once) callbacks.delete(id);
    cb(payload);
  });
  return id;
}

export function removeCallback(id) {
  callbacks.delete(id);
}

/**
 * Calls a native command. Resolves with its value; rejects with the failure text
 * (a string), as the native side sends it.
 */
export async function invoke(cmd, args = {}) {
  const standIn = window.__TELLOWISP_BRIDGE__;
  if (standIn) return standIn.invoke(cmd, args);
  const handler = window.webkit?.messageHandlers?.tellowisp;
  if (!handler) throw 'native bridge unavailable';
  const reply = JSON.parse(await handler.postMessage(JSON.stringify({ cmd, args })));
  if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
  return reply.ok ?? null;
}

/** A channel whose messages native code sends with runCallback; serialised as its id. */
export class Channel {
  constructor(onmessage = () => {}) {
    this.onmessage = onmessage;
    this.id = transformCallback((message) => this.onmessage(message));
  }
  toJSON() {
    return `__CHANNEL__:${this.id}`;
  }
}

/** The label of the window this page runs in ("overlay" or "settings"). */
export function currentLabel() {
  return ipc.label ?? new URLSearchParams(window.location.search).get('window') ?? 'settings';
}

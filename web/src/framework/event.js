import { invoke, transformCallback, removeCallback, currentLabel } from './core.js';

/**
 * Listens for an event from any sender, addressed to any target. The handler receives
 * `{ event, id, payload }`. Resolves with a function that removes the listener.
 */
export async function listen(event, handler) {
  const handlerId = transformCallback(handler);
  const eventId = await invoke('plugin:event|listen', {
    event,
    target: { kind: 'Any' },
    handler: handlerId,
  });
  return async () => {
    removeCallback(handlerId);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

/** Sends an event to every window and every native listener. */
export async function emit(event, payload) {
  await invoke('plugin:event|emit', { event, payload });
}

/** Sends an event to the window with the given label only. */
export async function emitTo(label, event, payload) {
  await invoke('plugin:event|emit_to', { target: { kind: 'WebviewWindow', label }, event, payload });
}

export { currentLabel };

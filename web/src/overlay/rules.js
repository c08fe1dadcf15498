// The overlay's arithmetic: timer text and the too-short rules of a finished recording.

export const MIN_BYTES = 4000;
export const MIN_DURATION_MS = 600;
export const TIMER_TICK_MS = 250;
export const ERROR_CANCEL_MS = 2500;
export const TOO_SHORT_CANCEL_MS = 1800;

/** "m:ss" of an elapsed time in milliseconds: 0:00, 0:59, 1:00, 60:00. */
export function formatElapsed(ms) {
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** Bytes a base64 text stands for, padding counted as if it were data. */
export function byteEstimate(base64) {
  return Math.floor((base64.length * 3) / 4);
}

export function isTooShort(bytes, durationMs) {
  return bytes < MIN_BYTES || durationMs < MIN_DURATION_MS;
}

/** The web view's text form of a thrown value ("NotFoundError: …" for an error object). */
export function errorText(e) {
  try {
    return String(e);
  } catch {
    return Object.prototype.toString.call(e);
  }
}

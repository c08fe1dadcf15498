// French texts of the home tab's figures: usage panel, history times, key caps.

const NUMBER = new Intl.NumberFormat('fr-FR');
const MONTH_LONG = new Intl.DateTimeFormat('fr-FR', { month: 'long' });
const DAY_MONTH = new Intl.DateTimeFormat('fr-FR', { day: 'numeric', month: 'short' });
const HOUR_MINUTE = new Intl.DateTimeFormat('fr-FR', { hour: '2-digit', minute: '2-digit', hour12: false });

/** Shown for a history time that no date can hold. */
export const UNKNOWN_DATE = 'Date inconnue';

/** The date, or null when it is invalid: formatting an invalid date throws. */
const valid = (date) => (Number.isNaN(date.getTime()) ? null : date);

/** A history time (Unix seconds) is any signed 64-bit number; a date holds only ±8.64e15 ms. */
const dateOf = (at) => valid(new Date(at * 1000));

/** fr-FR number: decimal comma, narrow no-break space between thousands. */
export function frNumber(n, decimals) {
  if (decimals === undefined) return NUMBER.format(n);
  return new Intl.NumberFormat('fr-FR', { minimumFractionDigits: decimals, maximumFractionDigits: decimals }).format(n);
}

/** "En mars" for "2025-03": the month of the local calendar, lower case. */
export function monthHeading(month) {
  const [y, m] = String(month).split('-').map(Number);
  const first = valid(new Date(y, m - 1, 1));
  // A key no date can hold is shown as the native side gave it.
  return `En ${first ? MONTH_LONG.format(first) : month}`;
}

/** The bold part of the speaking time: "moins d'une minute", "59 min", "1 h 05". */
export function speakingTime(spokenMs) {
  const m = Math.floor(spokenMs / 60000);
  if (m < 1) return "moins d'une minute";
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, '0')}`;
}

export function dictationsWord(n) {
  return n > 1 ? 'dictées' : 'dictée';
}

/** The bold part of the cost: three decimals for a cost under a cent, else two. */
export function costText(costUsd) {
  const decimals = costUsd > 0 && costUsd < 0.01 ? 3 : 2;
  return `≈ ${frNumber(costUsd, decimals)} $`;
}

/** Age of a history entry, from the clock (ms) and its time (Unix seconds). */
export function relativeTime(nowMs, at) {
  const when = dateOf(at);
  if (!when) return UNKNOWN_DATE;
  const d = Math.max(0, Math.round(nowMs / 1000 - at));
  if (d < 60) return "À l'instant";
  if (d < 3600) return `Il y a ${Math.floor(d / 60)} min`;
  if (d < 86400) return `Il y a ${Math.floor(d / 3600)} h`;
  return DAY_MONTH.format(when);
}

/** Time of an older history entry: hour and minute on the clock's day, else day and month. */
export function listTime(nowMs, at) {
  const when = dateOf(at);
  if (!when) return UNKNOWN_DATE;
  const now = new Date(nowMs);
  const sameDay =
    when.getFullYear() === now.getFullYear() && when.getMonth() === now.getMonth() && when.getDate() === now.getDate();
  return sameDay ? HOUR_MINUTE.format(when) : DAY_MONTH.format(when);
}

export function wordCount(text) {
  return String(text).split(/\s+/).filter((w) => w !== '').length;
}

/** "3,3 s" for 3,250 ms. */
export function durationText(ms) {
  return `${(ms / 1000).toFixed(1).replace('.', ',')} s`;
}

/** The meta line of the newest entry: age · words · duration. */
export function metaLine(nowMs, entry) {
  const items = [relativeTime(nowMs, entry.at), `${wordCount(entry.text)} mots`];
  if (entry.duration_ms !== null && entry.duration_ms !== undefined) items.push(durationText(entry.duration_ms));
  return items.join(' · ');
}

const CAP_NAMES = { Space: 'Espace', Shift: 'Maj', Enter: 'Entrée', Super: 'Super', CommandOrControl: 'Ctrl' };

/** The hero's key caps of an accelerator text. */
export function shortcutCaps(shortcut) {
  return String(shortcut)
    .split('+')
    .filter((p) => p !== '')
    .map((p) => {
      const text = CAP_NAMES[p] ?? p;
      return { text, large: text.length > 4 };
    });
}

import { describe, it, expect } from 'vitest';
import {
  frNumber,
  monthHeading,
  speakingTime,
  dictationsWord,
  costText,
  relativeTime,
  listTime,
  wordCount,
  durationText,
  metaLine,
  shortcutCaps,
  UNKNOWN_DATE,
} from '../../../web/src/settings/format.js';

const NNBSP = '\u202f';

describe('usage panel figures', () => {
  it.each([
    [0, "moins d'une minute"],
    [59_999, "moins d'une minute"],
    [60_000, '1 min'],
    [3_540_000, '59 min'],
    [3_600_000, '1 h 00'],
    [3_900_000, '1 h 05'],
    [36_000_000 + 59 * 60_000, '10 h 59'],
  ])('speaking time of %i ms reads %s', (ms, text) => {
    expect(speakingTime(ms)).toBe(text);
  });

  it.each([
    [0.004, '≈ 0,004 $'],
    [0.0005, '≈ 0,001 $'],
    [0, '≈ 0,00 $'],
    [0.01, '≈ 0,01 $'],
    [12.5, '≈ 12,50 $'],
    [1234.5, `≈ 1${NNBSP}234,50 $`],
  ])('cost %d reads %s', (cost, text) => {
    expect(costText(cost)).toBe(text);
  });

  it('groups thousands with a narrow no-break space', () => {
    expect(frNumber(1234)).toBe(`1${NNBSP}234`);
    expect(frNumber(1_234_567)).toBe(`1${NNBSP}234${NNBSP}567`);
    expect(frNumber(12)).toBe('12');
  });

  it('says dictée for one and dictées above', () => {
    expect(dictationsWord(0)).toBe('dictée');
    expect(dictationsWord(1)).toBe('dictée');
    expect(dictationsWord(2)).toBe('dictées');
  });

  it('names the month in lower case', () => {
    expect(monthHeading('2025-03')).toBe('En mars');
    expect(monthHeading('2026-12')).toBe('En décembre');
    expect(monthHeading('2026-01')).toBe('En janvier');
  });
});

describe('history times', () => {
  const at = 1_700_000_000;
  it.each([
    [0, "À l'instant"],
    [59, "À l'instant"],
    [59.5, 'Il y a 1 min'],
    [60, 'Il y a 1 min'],
    [3_599, 'Il y a 59 min'],
    [3_600, 'Il y a 1 h'],
    [86_399, 'Il y a 23 h'],
    [-500, "À l'instant"],
  ])('an entry %d s old reads %s', (age, text) => {
    expect(relativeTime((at + age) * 1000, at)).toBe(text);
  });

  it('gives day and short month past a day', () => {
    const t = new Date(2026, 2, 3, 10, 0).getTime() / 1000;
    expect(relativeTime((t + 86_400 * 2) * 1000, t)).toBe('3 mars');
  });

  it('lists today by hour and minute, other days by date', () => {
    const t = new Date(2026, 0, 9, 8, 5).getTime() / 1000;
    expect(listTime(new Date(2026, 0, 9, 23, 0).getTime(), t)).toBe('08:05');
    expect(listTime(new Date(2026, 0, 10, 0, 1).getTime(), t)).toBe('9 janv.');
  });

  // Valid signed 64-bit seconds that no date holds (±8.64e15 ms) have a text of their own.
  it.each([
    [1e13, UNKNOWN_DATE],
    [-1e13, UNKNOWN_DATE],
    [8.64e12 + 1, UNKNOWN_DATE],
    [9223372036854775807, UNKNOWN_DATE],
    [-9223372036854775808, UNKNOWN_DATE],
    [Number.NaN, UNKNOWN_DATE],
  ])('time %d reads %s, in both places', (t, text) => {
    const now = new Date(2026, 2, 10, 15, 0).getTime();
    expect(relativeTime(now, t)).toBe(text);
    expect(listTime(now, t)).toBe(text);
  });

  it('the first date of the range still reads as a date', () => {
    const now = new Date(2026, 2, 10, 15, 0).getTime();
    expect(relativeTime(now, -8.64e12)).toMatch(/^\d+ \S+\.?$/);
  });

  it('a month key no date holds is shown as given', () => {
    expect(monthHeading('275761-01')).toBe('En 275761-01');
  });

  it.each([
    [0, '0,0 s'],
    [3_250, '3,3 s'],
    [12_340, '12,3 s'],
  ])('duration %i ms reads %s', (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });

  it('counts words at runs of white space', () => {
    expect(wordCount('  un   deux\ttrois\n')).toBe(3);
    expect(wordCount('seul')).toBe(1);
    expect(wordCount('   ')).toBe(0);
  });

  it('joins the meta line and leaves out a missing duration', () => {
    const now = (at + 10) * 1000;
    expect(metaLine(now, { text: 'un mot', at, duration_ms: 3_250 })).toBe("À l'instant · 2 mots · 3,3 s");
    expect(metaLine(now, { text: 'seul', at, duration_ms: null })).toBe("À l'instant · 1 mots");
  });
});

describe('key caps', () => {
  it.each([
    ['Ctrl+Alt+Space', [['Ctrl', false], ['Alt', false], ['Espace', true]]],
    ['Super+Enter', [['Super', true], ['Entrée', true]]],
    ['CommandOrControl+Shift+K', [['Ctrl', false], ['Maj', false], ['K', false]]],
    ['Ctrl++F9', [['Ctrl', false], ['F9', false]]],
  ])('%s', (shortcut, caps) => {
    expect(shortcutCaps(shortcut).map((c) => [c.text, c.large])).toEqual(caps);
  });
});

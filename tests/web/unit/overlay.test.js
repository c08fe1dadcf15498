import { test, expect } from 'vitest';
import { formatElapsed, byteEstimate, isTooShort } from '../../../web/src/overlay/rules.js';

test.each([
  [0, '0:00'],
  [999.9, '0:00'],
  [59900, '0:59'],
  [60000, '1:00'],
  [725000, '12:05'],
  [3600000, '60:00'],
])('timer text of %s ms: %s', (ms, text) => {
  expect(formatElapsed(ms)).toBe(text);
});

test.each([
  [5333, 1000, 3999, true],
  [5334, 1000, 4000, false],
  [8000, 599.9, 6000, true],
  [8000, 600, 6000, false],
  [0, 120000, 0, true],
])('%s base64 characters over %s ms: %s bytes, too short %s', (length, ms, bytes, short) => {
  expect(byteEstimate('A'.repeat(length))).toBe(bytes);
  expect(isTooShort(byteEstimate('A'.repeat(length)), ms)).toBe(short);
});

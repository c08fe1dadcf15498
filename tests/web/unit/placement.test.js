import { describe, it, expect } from 'vitest';
import { placeList } from '../../../web/src/components/placement.js';

// A trigger 40 px high, 200 px wide at x = 30, with `above` and `below` px of room around it.
function trigger(above, below) {
  const top = above + 6;
  const bottom = top + 40;
  return { rect: { top, bottom, left: 30, width: 200 }, innerHeight: bottom + 6 + below };
}

describe('select list placement', () => {
  it.each([
    [300, 100, true, 240],
    [90, 100, false, 100],
    [40, 50, false, 80],
    [500, 159, true, 240],
    [500, 160, false, 160],
    [120, 120, false, 120],
    [600, 600, false, 240],
  ])('%i above and %i below: upward %s, %i high', (above, below, upward, maxHeight) => {
    const { rect, innerHeight } = trigger(above, below);
    const p = placeList(rect, innerHeight);
    expect(p.upward).toBe(upward);
    expect(p.maxHeight).toBe(maxHeight);
    expect(p.top).toBe(upward ? rect.top - 6 - maxHeight : rect.bottom + 6);
    expect([p.left, p.width]).toEqual([30, 200]);
  });
});

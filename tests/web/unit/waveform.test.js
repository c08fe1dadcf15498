import { describe, test, expect } from 'vitest';
import {
  SLOTS,
  bufferSize,
  createWaveState,
  stepWave,
  slotX,
  fade,
  traceSmooth,
  drawWave,
  previewLevel,
} from '../../../web/src/overlay/waveform.jsx';

/** A 2D context that records the calls and the state they were made in. */
function recordingContext({ roundRect = true } = {}) {
  const ops = [];
  const ctx = {
    globalAlpha: 1,
    lineWidth: 1,
    lineCap: 'butt',
    lineJoin: 'miter',
    fillStyle: null,
    strokeStyle: null,
    ops,
  };
  for (const name of ['clearRect', 'beginPath', 'moveTo', 'lineTo', 'quadraticCurveTo', 'arc', 'fill', 'stroke', 'closePath', 'fillRect']) {
    ctx[name] = (...args) => ops.push({ op: name, args, alpha: ctx.globalAlpha });
  }
  if (roundRect) ctx.roundRect = (...args) => ops.push({ op: 'roundRect', args });
  return ctx;
}

const of = (ctx, name) => ctx.ops.filter((o) => o.op === name);
const flat = (v) => new Array(SLOTS).fill(v);

describe('history and smoothing', () => {
  test('twelve slots', () => {
    expect(SLOTS).toBe(12);
    expect(createWaveState(0).history).toEqual(flat(0));
  });

  test('a constant level is approached by 0.6, 0.84, 0.936 of it', () => {
    const st = createWaveState(0);
    const seen = [16, 32, 48].map((t) => (stepWave(st, 0.5, t), st.history[0]));
    expect(seen[0]).toBeCloseTo(0.3, 9);
    expect(seen[1]).toBeCloseTo(0.42, 9);
    expect(seen[2]).toBeCloseTo(0.468, 9);
  });

  test('the strip shifts once per 120 ms; a late frame shifts several times with the same value', () => {
    const st = createWaveState(1000);
    expect(stepWave(st, 1, 1119.9)).toBeCloseTo(119.9 / 120, 9);
    expect(st.history).toEqual([0.6, ...flat(0).slice(1)]);
    expect(st.t0).toBe(1000);

    const late = createWaveState(1000);
    expect(stepWave(late, 1, 1360)).toBe(0);
    expect(late.t0).toBe(1360);
    expect(late.history).toEqual([0.6, 0.6, 0.6, ...flat(0).slice(3)]);

    // Hidden for ten seconds: every slot holds the value, the time base keeps its phase.
    const hidden = createWaveState(0);
    const frac = stepWave(hidden, 1, 10000);
    expect(hidden.history).toEqual(flat(0.6));
    expect(hidden.t0).toBe(9960);
    expect(frac).toBeCloseTo(40 / 120, 9);
  });
});

test('slot positions slide 5 px per step; fade runs from the outer to the inner edge', () => {
  expect(slotX(1, 0)).toBe(48.5);
  expect(slotX(1, 0.5)).toBe(46);
  expect(slotX(0, 0)).toBe(53.5);
  expect(slotX(11, 1)).toBe(-6.5);
  expect([fade(-3), fade(0), fade(25), fade(50), fade(53.5)]).toEqual([0, 0, 0.5, 1, 1]);
});

test.each([
  [1, 50, 30],
  [1.25, 62, 37],
  [2, 100, 60],
])('drawing buffer at a pixel ratio of %s: %s × %s', (dpr, width, height) => {
  expect(bufferSize(dpr)).toEqual({ width, height });
});

describe('traceSmooth', () => {
  const pts = [
    { x: 0, y: 0 },
    { x: 10, y: 10 },
    { x: 20, y: 0 },
    { x: 30, y: 10 },
  ];
  test.each([
    [true, 'moveTo'],
    [false, 'lineTo'],
  ])('begins with a move (%s) or a line, curves through midpoints, ends with a line', (move, first) => {
    const ctx = recordingContext();
    traceSmooth(ctx, pts, move);
    expect(ctx.ops.map((o) => [o.op, ...o.args])).toEqual([
      [first, 0, 0],
      ['quadraticCurveTo', 10, 10, 15, 5],
      ['quadraticCurveTo', 20, 0, 25, 5],
      ['lineTo', 30, 10],
    ]);
  });
});

describe('drawWave', () => {
  const gradient = { gradient: true };
  const xs = Array.from({ length: 12 }, (_, i) => slotX(i, 0.25));

  test.each(['bars', 'zigzag', undefined])('level 0 as %s: twelve 3 px bars, not faded', (style) => {
    const ctx = recordingContext();
    drawWave(ctx, gradient, style, flat(0), 0.25);
    expect(ctx.ops[0]).toMatchObject({ op: 'clearRect', args: [0, 0, 50, 30] });
    expect(ctx.fillStyle).toBe(gradient);
    const bars = of(ctx, 'roundRect');
    expect(bars.map((b) => b.args)).toEqual(xs.map((x) => [x - 1.5, 13.5, 3, 3, 1.5]));
    expect(of(ctx, 'fill')).toHaveLength(12);
  });

  test('bars follow the level, full height at 1; square corners without rounded rectangles', () => {
    const ctx = recordingContext({ roundRect: false });
    drawWave(ctx, gradient, 'bars', [1, 0.5, ...flat(0.05).slice(2)], 0);
    const rects = of(ctx, 'fillRect').map((o) => o.args);
    expect(rects[0]).toEqual([52, 0, 3, 30]);
    expect(rects[1]).toEqual([47, 7.5, 3, 15]);
    expect(rects[2]).toEqual([42, 13.5, 3, 3]);
  });

  test('dots: radius faded toward the outer end, opacity from 0.35', () => {
    const ctx = recordingContext();
    const history = [0, 1, ...flat(0).slice(2)];
    drawWave(ctx, gradient, 'dots', history, 0.25);
    const arcs = of(ctx, 'arc');
    expect(arcs).toHaveLength(12);
    arcs.forEach((a, i) => {
      expect(a.args[0]).toBe(xs[i]);
      expect(a.args[1]).toBe(15);
      expect(a.args[2]).toBeCloseTo((1 + 1.5 * history[i]) * fade(xs[i]), 9);
      expect(a.alpha).toBeCloseTo(0.35 + 0.65 * history[i], 9);
    });
    expect(ctx.globalAlpha).toBe(1);
  });

  test('curve: flat at level 0, alternating up and down otherwise, 2 px round strokes', () => {
    const flatCtx = recordingContext();
    drawWave(flatCtx, gradient, 'curve', flat(0), 0.25);
    const ys = flatCtx.ops.filter((o) => ['moveTo', 'lineTo', 'quadraticCurveTo'].includes(o.op)).flatMap((o) => o.args.filter((_, k) => k % 2 === 1));
    expect(ys.every((y) => y === 15)).toBe(true);
    expect([flatCtx.lineWidth, flatCtx.lineCap, flatCtx.lineJoin]).toEqual([2, 'round', 'round']);
    expect(of(flatCtx, 'stroke')).toHaveLength(1);

    const ctx = recordingContext();
    drawWave(ctx, gradient, 'curve', flat(1), 0);
    const [move] = of(ctx, 'moveTo');
    const [firstCurve] = of(ctx, 'quadraticCurveTo');
    expect(move.args).toEqual([53.5, 15 - 15 * 0.85]); // slot 0, even: up, fade 1
    expect(firstCurve.args[0]).toBe(48.5);
    expect(firstCurve.args[1]).toBeCloseTo(15 + 0.97 * 15 * 0.85, 9); // slot 1, odd: down
  });

  test('filled: at level 0 a band 1.5 × fade px thick, closed and filled', () => {
    const ctx = recordingContext();
    drawWave(ctx, gradient, 'filled', flat(0), 0.25);
    const path = ctx.ops.filter((o) => ['moveTo', 'lineTo', 'quadraticCurveTo'].includes(o.op));
    // Top edge: slot 0 to 11, bottom edge back from 11 to 0.
    expect(path[0].op).toBe('moveTo');
    expect(path[0].args).toEqual([xs[0], 15 - 0.75 * fade(xs[0])]);
    expect(path.map((o) => o.op)).toEqual([
      'moveTo', ...new Array(10).fill('quadraticCurveTo'), 'lineTo',
      'lineTo', // across the outer end
      'lineTo', ...new Array(10).fill('quadraticCurveTo'), 'lineTo',
    ]);
    expect(path.slice(0, 12).every((o) => o.args[o.args.length - 1] <= 15)).toBe(true);
    expect(path[12].args).toEqual([xs[11], 15 + 0.75 * fade(xs[11])]);
    expect(path.at(-1).args).toEqual([xs[0], 15 + 0.75 * fade(xs[0])]);
    expect(path.at(-1).args[1] - path[0].args[1]).toBeCloseTo(1.5, 9);
    expect(ctx.ops.slice(-2).map((o) => o.op)).toEqual(['closePath', 'fill']);
  });
});

describe('previewLevel', () => {
  test('values between 0 and 1, quiet for a stretch of each slow period', () => {
    expect(previewLevel(0)).toBeCloseTo((0.55 / 1.55) * 0.55, 9);
    // sin(1.1 T) = −1 at T = 3π / 2.2 s.
    expect(previewLevel(((3 * Math.PI) / 2.2) * 1000)).toBe(0);
    let quiet = 0;
    let low = Infinity;
    let high = -Infinity;
    for (let t = 0; t < 5712; t += 1) {
      const v = previewLevel(t);
      low = Math.min(low, v);
      high = Math.max(high, v);
      if (v === 0) quiet += 1;
    }
    expect(low).toBe(0);
    expect(high).toBeLessThanOrEqual(1);
    expect(high).toBeGreaterThan(0.5);
    expect(quiet).toBeGreaterThan(1700);
    expect(quiet).toBeLessThan(1900);
  });
});

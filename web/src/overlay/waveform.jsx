// A live level drawn as a strip that moves away from the content between two mirrored canvases.
import { useEffect, useRef } from 'preact/hooks';
import './waveform.css';

export const WAVE_W = 50;
export const WAVE_H = 30;
export const BAR_W = 3;
export const STEP = 5; // bar width + gap
export const SLOTS = Math.ceil(WAVE_W / STEP) + 2;
export const HISTORY_STEP_MS = 120;
export const MID = WAVE_H / 2;
const GRADIENT_STOPS = [
  [0, '#ff006e'],
  [0.5, '#a640fe'],
  [1, '#0dccec'],
];

/** Drawing-buffer size of one canvas at a device-pixel ratio. */
export function bufferSize(dpr) {
  return { width: Math.floor(WAVE_W * dpr), height: Math.floor(WAVE_H * dpr) };
}

/** Working state of one Waveform: slot 0 is the newest value, slot 11 the oldest. */
export function createWaveState(now) {
  return { history: new Array(SLOTS).fill(0), s: 0, t0: now };
}

/** One animation frame at time `t`: smooth the level, shift the history, and return frac. */
export function stepWave(state, level, t) {
  state.s = 0.6 * level + 0.4 * state.s;
  const h = state.history;
  let shifts = Math.floor((t - state.t0) / HISTORY_STEP_MS);
  if (shifts > 0) {
    state.t0 += shifts * HISTORY_STEP_MS;
    // A long gap (hidden page) would shift many times with the same value: all slots get it.
    shifts = Math.min(shifts, SLOTS);
    for (let k = 0; k < shifts; k++) {
      h.pop();
      h.unshift(state.s);
    }
  }
  h[0] = state.s;
  return (t - state.t0) / HISTORY_STEP_MS;
}

export function slotX(i, frac) {
  return WAVE_W - 1.5 - (i - 1 + frac) * STEP;
}

export function fade(x) {
  return Math.min(1, Math.max(0, x / WAVE_W));
}

/** Quadratic curves through the points' midpoints; begins with a move, or with a line. */
export function traceSmooth(ctx, points, move = true) {
  if (points.length === 0) return;
  const [first] = points;
  if (move) ctx.moveTo(first.x, first.y);
  else ctx.lineTo(first.x, first.y);
  for (let k = 1; k < points.length - 1; k++) {
    const p = points[k];
    const q = points[k + 1];
    ctx.quadraticCurveTo(p.x, p.y, (p.x + q.x) / 2, (p.y + q.y) / 2);
  }
  const last = points[points.length - 1];
  ctx.lineTo(last.x, last.y);
}

/** Draws one canvas (in CSS pixels) from the history and the fraction of the current step. */
export function drawWave(ctx, gradient, style, history, frac) {
  ctx.clearRect(0, 0, WAVE_W, WAVE_H);
  ctx.fillStyle = gradient;
  ctx.strokeStyle = gradient;
  ctx.globalAlpha = 1;
  const xs = history.map((_, i) => slotX(i, frac));
  if (style === 'dots') {
    history.forEach((v, i) => {
      ctx.globalAlpha = 0.35 + 0.65 * v;
      ctx.beginPath();
      ctx.arc(xs[i], MID, (1 + 1.5 * v) * fade(xs[i]), 0, Math.PI * 2);
      ctx.fill();
    });
    ctx.globalAlpha = 1;
  } else if (style === 'curve') {
    const points = history.map((v, i) => {
      const dy = v * fade(xs[i]) * MID * 0.85;
      return { x: xs[i], y: i % 2 === 0 ? MID - dy : MID + dy };
    });
    ctx.lineWidth = 2;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.beginPath();
    traceSmooth(ctx, points, true);
    ctx.stroke();
  } else if (style === 'filled') {
    const hs = history.map((v, i) => Math.max(0.75, v * MID) * fade(xs[i]));
    const last = history.length - 1;
    ctx.beginPath();
    traceSmooth(ctx, hs.map((h, i) => ({ x: xs[i], y: MID - h })), true);
    ctx.lineTo(xs[last], MID + hs[last]);
    const lower = hs.map((h, i) => ({ x: xs[i], y: MID + h })).reverse();
    traceSmooth(ctx, lower, false);
    ctx.closePath();
    ctx.fill();
  } else {
    history.forEach((v, i) => {
      const b = Math.max(3, v * WAVE_H);
      const x = xs[i] - BAR_W / 2;
      const y = (WAVE_H - b) / 2;
      if (typeof ctx.roundRect === 'function') {
        ctx.beginPath();
        ctx.roundRect(x, y, BAR_W, b, 1.5);
        ctx.fill();
      } else {
        ctx.fillRect(x, y, BAR_W, b);
      }
    });
  }
}

/** The appearance tab's animated level at frame time `t` (ms). */
export function previewLevel(t) {
  const T = t / 1000;
  const a = Math.max(0, Math.sin(1.1 * T) + 0.55) / 1.55;
  const b = 0.55 + 0.45 * Math.sin(7.3 * T) * Math.sin(3.1 * T);
  return Math.min(1, a * b);
}

/**
 * Writes previewLevel into `level.current` at every animation frame until the returned
 * function is called.
 */
export function startPreviewLevel(level) {
  let raf = 0;
  const tick = (t) => {
    level.current = previewLevel(t);
    raf = requestAnimationFrame(tick);
  };
  raf = requestAnimationFrame(tick);
  return () => cancelAnimationFrame(raf);
}

/** A shared level fed by previewLevel for as long as the calling component is shown. */
export function usePreviewLevel() {
  const level = useRef(0);
  useEffect(() => startPreviewLevel(level), []);
  return level;
}

function readLevel(level) {
  const v = level?.current;
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

/**
 * `level` is a shared mutable holder ({ current: 0..1 }) read at every frame, so a new value
 * redraws only the canvases; `style` is a wave-style name; `children` sit between the canvases.
 */
export function Waveform({ level, style = 'bars', children }) {
  const left = useRef(null);
  const right = useRef(null);

  useEffect(() => {
    const dpr = window.devicePixelRatio || 1;
    const { width, height } = bufferSize(dpr);
    const canvases = [];
    for (const canvas of [left.current, right.current]) {
      const ctx = canvas?.getContext('2d');
      if (!ctx) continue;
      canvas.width = width;
      canvas.height = height;
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      const gradient = ctx.createLinearGradient(0, 0, WAVE_W, 0);
      for (const [at, colour] of GRADIENT_STOPS) gradient.addColorStop(at, colour);
      canvases.push({ ctx, gradient });
    }
    if (canvases.length === 0) return undefined;
    const state = createWaveState(performance.now());
    let raf = 0;
    const frame = (t) => {
      const frac = stepWave(state, readLevel(level), t);
      for (const { ctx, gradient } of canvases) drawWave(ctx, gradient, style, state.history, frac);
      raf = requestAnimationFrame(frame);
    };
    raf = requestAnimationFrame(frame);
    return () => cancelAnimationFrame(raf);
  }, [style, level]);

  return (
    <>
      <canvas class="overlay__wave overlay__wave--left" ref={left} />
      {children}
      <canvas class="overlay__wave overlay__wave--right" ref={right} />
    </>
  );
}

export default Waveform;

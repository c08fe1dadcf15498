// The page side of a stop on the PCM path, for a 10 s recording captured at 48 kHz, in Node: the
// work done block by block while recording (downsampling, then the WAV samples and their base64),
// the work left at the stop (the header, and the text handed to submit_audio), and for comparison
// the whole WAV and base64 made at the stop.
// Run with `node bench/dictation/page.mjs [ROUNDS]`; prints figures. The real program's figures
// (WebKitGTK under Xvfb) come from bench/road.
import {
  BlockDownsampler,
  bytesToBase64,
  encodeWav,
  PCM_BUFFER_FRAMES,
  WAV_MAX_RATE,
  WavBase64,
} from '../../web/src/overlay/recorder.js';

const rounds = Math.max(1, Number(process.argv[2]) || 20);
const rate = 48_000;
const blocks = [];
for (let at = 0; at < 10 * rate; at += PCM_BUFFER_FRAMES) {
  const b = new Float32Array(Math.min(PCM_BUFFER_FRAMES, 10 * rate - at));
  for (let i = 0; i < b.length; i++) b[i] = 0.3 * Math.sin((2 * Math.PI * 220 * (at + i)) / rate);
  blocks.push(b);
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const t = { block: [], stop: [], wav: [], base64: [] };
let size = 0;
for (let round = 0; round <= rounds; round++) {
  const down = new BlockDownsampler(rate, WAV_MAX_RATE);
  const kept = [];
  const piecewise = new WavBase64();
  let busy = 0;
  for (const b of blocks) {
    const t0 = performance.now();
    const samples = down.push(b);
    piecewise.push(samples);
    busy = Math.max(busy, performance.now() - t0);
    kept.push(samples);
  }
  const s0 = performance.now();
  const handed = piecewise.text(WAV_MAX_RATE);
  const s1 = performance.now();
  const t1 = performance.now();
  const wav = encodeWav(kept, WAV_MAX_RATE);
  const t2 = performance.now();
  const text = bytesToBase64(wav);
  const t3 = performance.now();
  size = text.length;
  if (handed !== text) throw new Error('the piecewise text differs from the whole one');
  if (round === 0) continue; // warm-up
  t.block.push(busy);
  t.stop.push(s1 - s0);
  t.wav.push(t2 - t1);
  t.base64.push(t3 - t2);
}
console.log(`page side of the stop, 10 s at ${rate} Hz -> ${WAV_MAX_RATE} Hz WAV (${size} base64 characters), ${rounds} rounds, medians:`);
console.log(`  while recording: one ${PCM_BUFFER_FRAMES}-frame block (downsampling, WAV samples, base64), longest   ${median(t.block).toFixed(2)} ms`);
console.log(`  at the stop: header and text, as the page does it   ${median(t.stop).toFixed(2)} ms`);
console.log(`  for comparison, all at the stop: encode WAV ${median(t.wav).toFixed(2)} ms, base64 ${median(t.base64).toFixed(2)} ms,`);
console.log(`    total ${(median(t.wav) + median(t.base64)).toFixed(2)} ms`);

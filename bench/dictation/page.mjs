// The page side of a stop on the PCM path, for a 10 s recording captured at 48 kHz: joining the
// captured blocks, downsampling to 16 kHz, the WAV encoding and the base64 text handed to
// submit_audio. Run with `node bench/dictation/page.mjs [ROUNDS]`; prints figures.
// Node has no FileReader: base64 is done by Buffer here, so that step is only an estimate of the
// web view's readAsDataURL.
import { concatBlocks, downsample, encodeWav, PCM_BUFFER_FRAMES, WAV_MAX_RATE } from '../../web/src/overlay/recorder.js';

const rounds = Math.max(1, Number(process.argv[2]) || 20);
const rate = 48_000;
const blocks = [];
for (let at = 0; at < 10 * rate; at += PCM_BUFFER_FRAMES) {
  const b = new Float32Array(Math.min(PCM_BUFFER_FRAMES, 10 * rate - at));
  for (let i = 0; i < b.length; i++) b[i] = 0.3 * Math.sin((2 * Math.PI * 220 * (at + i)) / rate);
  blocks.push(b);
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const t = { join: [], downsample: [], wav: [], base64: [] };
let size = 0;
for (let round = 0; round <= rounds; round++) {
  const t0 = performance.now();
  const joined = concatBlocks(blocks);
  const t1 = performance.now();
  const samples = downsample(joined, rate, WAV_MAX_RATE);
  const t2 = performance.now();
  const wav = encodeWav([samples], WAV_MAX_RATE);
  const t3 = performance.now();
  const text = Buffer.from(wav).toString('base64');
  const t4 = performance.now();
  size = text.length;
  if (round === 0) continue; // warm-up
  t.join.push(t1 - t0);
  t.downsample.push(t2 - t1);
  t.wav.push(t3 - t2);
  t.base64.push(t4 - t3);
}
const total = median(t.join) + median(t.downsample) + median(t.wav) + median(t.base64);
console.log(`page side of the stop, 10 s at ${rate} Hz -> ${WAV_MAX_RATE} Hz WAV (${size} base64 characters), ${rounds} rounds, medians:`);
console.log(`  join blocks   ${median(t.join).toFixed(2)} ms`);
console.log(`  downsample    ${median(t.downsample).toFixed(2)} ms`);
console.log(`  encode WAV    ${median(t.wav).toFixed(2)} ms`);
console.log(`  base64        ${median(t.base64).toFixed(2)} ms (Buffer, in place of FileReader)`);
console.log(`  total         ${total.toFixed(2)} ms`);

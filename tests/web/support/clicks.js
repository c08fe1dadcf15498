// A click train for the microphone, and the clicks found again in a recording: a recording that
// lost samples has a gap in the train, whatever the machine's speed.
import { execFileSync } from 'node:child_process';
import path from 'node:path';

export const CLICK_EVERY_MS = 100;

/** Writes `seconds` of clicks (4 ms of 2 kHz, one every 100 ms) as a 48 kHz WAV in `dir`. */
export function clickTrain(dir, seconds = 10) {
  const one = path.join(dir, 'click.wav');
  const train = path.join(dir, 'clicks.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', one, 'synth', '0.004', 'sine', '2000', 'vol', '0.8',
    'pad', '0', String(CLICK_EVERY_MS / 1000 - 0.004)]);
  execFileSync('sox', [one, train, 'repeat', String(Math.round((seconds * 1000) / CLICK_EVERY_MS) - 1)]);
  return train;
}

/** The 16-bit samples of a WAV file's bytes (its 44-byte header skipped) and its rate. */
export function wavSamples(bytes) {
  const rate = bytes.readUInt32LE(24);
  const n = Math.floor((bytes.length - 44) / 2);
  const samples = new Int16Array(n);
  for (let i = 0; i < n; i++) samples[i] = bytes.readInt16LE(44 + 2 * i);
  return { samples, rate };
}

/** When each click begins, in ms from the recording's start: a rise above a third of the peak
 *  after at least 40 ms below it. */
export function clickOnsets({ samples, rate }) {
  let peak = 0;
  for (const s of samples) peak = Math.max(peak, Math.abs(s));
  const threshold = peak / 3;
  const quiet = Math.round((rate * 40) / 1000);
  const onsets = [];
  let below = quiet;
  for (let i = 0; i < samples.length; i++) {
    if (Math.abs(samples[i]) > threshold) {
      if (below >= quiet) onsets.push((i * 1000) / rate);
      below = 0;
    } else {
      below++;
    }
  }
  return { onsets, peak };
}

/** The spacings between clicks that are not the train's 100 ms (within 15 ms): where samples
 *  were lost, or added. */
export function brokenSpacings(onsets) {
  const out = [];
  for (let i = 1; i < onsets.length; i++) {
    const gap = onsets[i] - onsets[i - 1];
    if (Math.abs(gap - CLICK_EVERY_MS) > 15) out.push({ at: Math.round(onsets[i - 1]), gap: Math.round(gap) });
  }
  return out;
}

// Captures one recording from a microphone. WebM/Opus through the media recorder where the
// web view can encode WebM; otherwise raw samples encoded here as 16-bit mono WAV.

import { byteEstimate } from './rules.js';
// Served from the program's own assets, as every script is (a blob: or data: module would need
// a wider content-security policy).
import captureWorkletUrl from './captureWorklet.js?url';

export const AUTO_STOP_MS = 120_000;
export const SLICE_MS = 250;
export const MIME_TYPES = ['audio/webm;codecs=opus', 'audio/webm'];
export const PCM_BUFFER_FRAMES = 4096;
export const ANALYSER_FFT_SIZE = 1024;
export const WAV_MAX_RATE = 16_000;
export const RATE_WITHOUT_CONTEXT = 48_000;
export const STOP_WAIT_MS = 1000;
// The PCM path hands its samples to the native side as it records, a block at a time.
export const STREAM_BLOCK_MS = 250;
// The context's zeros before the microphone delivers last well under this; a muted microphone
// gives zeros for ever, and its recording is kept from here on rather than lost as too short.
export const LEAD_SILENCE_LIMIT_MS = 500;
// Frames of each block the capture worklet hands over (about 85 ms at 48 kHz: each message
// costs the web process memory until it is collected), but for the first, which the start
// waits for (about 5 ms).
export const CAPTURE_BLOCK_FRAMES = 4096;
export const CAPTURE_FIRST_FRAMES = 256;
// From the start to the first captured sample: a start that has captured nothing by then
// fails, rather than show a recording that holds nothing (a first opening of the microphone on
// a busy machine takes seconds).
export const START_LIMIT_MS = 10_000;
const LEVEL_FLOOR_DB = -50;
const LITTLE_ENDIAN = new Uint8Array(Uint16Array.of(1).buffer)[0] === 1;

/** Level from 0 to 1 of a block of samples: linear in dB between −50 dB and 0 dB. */
export function rmsLevel(samples) {
  const n = samples?.length ?? 0;
  if (n === 0) return 0;
  let sum = 0;
  for (let i = 0; i < n; i++) sum += samples[i] * samples[i];
  // Never zero, so that silence gives a finite logarithm.
  const rms = Math.max(Math.sqrt(sum / n), Number.MIN_VALUE);
  const db = 20 * Math.log10(rms);
  return Math.min(1, Math.max(0, (db - LEVEL_FLOOR_DB) / -LEVEL_FLOOR_DB));
}

/** Joins sample blocks, in order, into one Float32Array. */
export function concatBlocks(blocks) {
  let n = 0;
  for (const b of blocks) n += b.length;
  const out = new Float32Array(n);
  let at = 0;
  for (const b of blocks) {
    out.set(b, at);
    at += b.length;
  }
  return out;
}

/**
 * Resamples to a lower rate: each output sample is the mean of the input samples under its
 * interval, edge samples weighted by how much of them it covers.
 */
export function downsample(samples, fromRate, toRate) {
  if (toRate >= fromRate || samples.length === 0) return samples;
  return new BlockDownsampler(fromRate, toRate).push(samples);
}

/**
 * downsample() done block by block while the recording runs: the blocks it gives, joined, are
 * downsample() of all the input blocks joined, so that the stop has nothing of it left to do.
 */
export class BlockDownsampler {
  constructor(fromRate, toRate) {
    this.ratio = toRate < fromRate ? fromRate / toRate : 1;
    this.pending = new Float32Array(0); // the inputs from index `base` on, not used up yet
    this.base = 0;
    this.next = 0; // the index of the next output sample
  }

  /** The output samples that the inputs so far complete (a new array; the block is not kept). */
  push(block) {
    if (this.ratio === 1) return Float32Array.from(block);
    const { ratio } = this;
    const input = this.pending.length > 0 ? concatBlocks([this.pending, block]) : block;
    const n = this.base + input.length;
    const out = new Float32Array(Math.max(0, Math.floor(n / ratio) - this.next));
    for (let k = 0; k < out.length; k++) {
      const j = this.next + k;
      const start = j * ratio;
      const end = (j + 1) * ratio;
      let sum = 0;
      let weights = 0;
      for (let w = Math.floor(start); w < Math.ceil(end) && w < n; w++) {
        const weight = Math.min(w + 1, end) - Math.max(w, start);
        sum += input[w - this.base] * weight;
        weights += weight;
      }
      out[k] = weights > 0 ? sum / weights : 0;
    }
    this.next += out.length;
    const keep = Math.floor(this.next * ratio);
    this.pending = input.slice(keep - this.base);
    this.base = keep;
    return out;
  }
}

function writeAscii(view, at, text) {
  for (let i = 0; i < text.length; i++) view.setUint8(at + i, text.charCodeAt(i));
}

const WAV_HEADER_BYTES = 44;

/** The header of a 16-bit mono PCM WAV file of `n` samples, at the view's start. */
function writeWavHeader(view, n, rate) {
  writeAscii(view, 0, 'RIFF');
  view.setUint32(4, 36 + 2 * n, true);
  writeAscii(view, 8, 'WAVE');
  writeAscii(view, 12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeAscii(view, 36, 'data');
  view.setUint32(40, 2 * n, true);
}

const toInt16 = (x) => {
  const s = Math.min(1, Math.max(-1, x));
  return Math.trunc(s < 0 ? s * 32768 : s * 32767);
};

/** The samples as 16-bit little-endian integers into the buffer from byte `at` (even). */
function putSamples(buffer, at, samples) {
  // A typed array writes in the machine's order, several times faster than the data view.
  if (LITTLE_ENDIAN) {
    const out = new Int16Array(buffer, at, samples.length);
    for (let i = 0; i < samples.length; i++) out[i] = toInt16(samples[i]);
    return;
  }
  const view = new DataView(buffer);
  for (let i = 0; i < samples.length; i++) view.setInt16(at + 2 * i, toInt16(samples[i]), true);
}

/** A 16-bit mono PCM WAV file (ArrayBuffer) holding the blocks' samples in order. */
export function encodeWav(blocks, rate) {
  let n = 0;
  for (const b of blocks) n += b.length;
  const buffer = new ArrayBuffer(WAV_HEADER_BYTES + 2 * n);
  writeWavHeader(new DataView(buffer), n, rate);
  let at = WAV_HEADER_BYTES;
  for (const b of blocks) {
    putSamples(buffer, at, b);
    at += 2 * b.length;
  }
  return buffer;
}

const BASE64_CODES = Uint8Array.from(
  'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/',
  (c) => c.charCodeAt(0),
);
const PAD = 61; // "="

function base64Of(bytes) {
  const n = bytes.length;
  const out = new Uint8Array(Math.ceil(n / 3) * 4);
  let o = 0;
  let i = 0;
  for (; i + 2 < n; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = BASE64_CODES[v >> 18];
    out[o++] = BASE64_CODES[(v >> 12) & 63];
    out[o++] = BASE64_CODES[(v >> 6) & 63];
    out[o++] = BASE64_CODES[v & 63];
  }
  if (i < n) {
    const two = i + 1 < n;
    const v = (bytes[i] << 16) | (two ? bytes[i + 1] << 8 : 0);
    out[o++] = BASE64_CODES[v >> 18];
    out[o++] = BASE64_CODES[(v >> 12) & 63];
    out[o++] = two ? BASE64_CODES[(v >> 6) & 63] : PAD;
    out[o++] = PAD;
  }
  return new TextDecoder().decode(out);
}

/** The bytes as standard padded base64, at once (no reader task to wait for). */
export function bytesToBase64(buffer) {
  return base64Of(new Uint8Array(buffer));
}

/** Standard padded base64 of bytes given piece by piece: each piece's whole groups of three at once. */
export class Base64Stream {
  constructor() {
    this.parts = [];
    this.rest = new Uint8Array(0); // the last 0 to 2 bytes, not a whole group yet
  }

  push(bytes) {
    let input = bytes;
    if (this.rest.length > 0) {
      input = new Uint8Array(this.rest.length + bytes.length);
      input.set(this.rest);
      input.set(bytes, this.rest.length);
    }
    const whole = input.length - (input.length % 3);
    if (whole > 0) this.parts.push(base64Of(input.subarray(0, whole)));
    this.rest = input.slice(whole);
  }

  /** The text of all the bytes pushed. */
  end() {
    return this.parts.join('') + base64Of(this.rest);
  }
}

/**
 * encodeWav() then bytesToBase64(), done block by block while the recording runs, so that the
 * stop has only the header left to write.
 */
export class WavBase64 {
  constructor() {
    this.n = 0;
    this.firstByte = null;
    this.body = new Base64Stream();
  }

  push(samples) {
    if (samples.length === 0) return;
    const bytes = new Uint8Array(2 * samples.length);
    putSamples(bytes.buffer, 0, samples);
    this.n += samples.length;
    if (this.firstByte !== null) {
      this.body.push(bytes);
      return;
    }
    // The header and the first data byte make whole groups of three (45 bytes): the body's
    // groups then line up with the file's.
    this.firstByte = bytes[0];
    this.body.push(bytes.subarray(1));
  }

  /** The whole file's text. */
  text(rate) {
    const head = new Uint8Array(WAV_HEADER_BYTES + (this.firstByte === null ? 0 : 1));
    writeWavHeader(new DataView(head.buffer), this.n, rate);
    if (this.firstByte !== null) head[WAV_HEADER_BYTES] = this.firstByte;
    return base64Of(head) + this.body.end();
  }
}

const WAV_HEADER_LENGTH = WAV_HEADER_BYTES;

/** A WAV file's bytes: the header for `n` samples, then the byte blocks in order. */
function wavOf(blocks, n, rate) {
  const out = new Uint8Array(WAV_HEADER_LENGTH + 2 * n);
  writeWavHeader(new DataView(out.buffer), n, rate);
  let at = WAV_HEADER_LENGTH;
  for (const b of blocks) {
    out.set(b, at);
    at += b.length;
  }
  return out;
}

let recordings = 0;

/**
 * The PCM path's samples, as 16-bit little-endian bytes, handed over to `send` in blocks of
 * STREAM_BLOCK_MS as they come, so that the stop has only the last block left to give. Every
 * sample is also kept, once, as bytes (the blocks sent are views of them, not copies): when a
 * block is refused, or the native side did not get the stream whole, the whole WAV goes as a
 * recording that was not streamed.
 */
export class PcmStream {
  /** `send(args)` hands a block over and settles when the native side has it; null: nothing streamed. */
  constructor(send, rate, onBroken = null) {
    this.send = send;
    this.rate = rate;
    this.onBroken = onBroken;
    this.recording = `${performance.timeOrigin}:${++recordings}`;
    this.kept = [];
    this.n = 0;
    this.unsent = [];
    this.unsentN = 0;
    this.seq = 0;
    this.inFlight = [];
    this.broken = false;
    this.holding = false;
  }

  /**
   * The stop has begun: samples from here on go with the end's own call, not as blocks whose
   * answers the end would wait for.
   */
  hold() {
    this.holding = true;
  }

  /** Samples (floats from −1 to 1) at the stream's rate. */
  push(samples) {
    if (samples.length === 0) return;
    const bytes = new Uint8Array(2 * samples.length);
    putSamples(bytes.buffer, 0, samples);
    this.kept.push(bytes);
    this.n += samples.length;
    if (!this.send || this.broken) return;
    this.unsent.push(bytes);
    this.unsentN += samples.length;
    if (!this.holding && this.unsentN >= (this.rate * STREAM_BLOCK_MS) / 1000) this.sendBlock();
  }

  sendBlock() {
    const bytes = wavOf(this.unsent, this.unsentN, this.rate).subarray(WAV_HEADER_LENGTH);
    this.unsent = [];
    this.unsentN = 0;
    const args = { recording: this.recording, seq: this.seq++, rate: this.rate, samples: bytesToBase64(bytes) };
    const sent = Promise.resolve()
      .then(() => this.send(args))
      .catch((e) => {
        if (!this.broken) this.onBroken?.(e);
        this.broken = true;
      });
    this.inFlight.push(sent);
  }

  /** Bytes the whole recording's WAV base64 text stands for (the too-short rule's estimate). */
  byteEstimate() {
    return 3 * Math.ceil((WAV_HEADER_LENGTH + 2 * this.n) / 3);
  }

  /**
   * The recording's end, once the blocks in flight are answered: the WAV of the samples not
   * streamed with the stream's identity, or the whole WAV when nothing was streamed or a block
   * was refused.
   */
  async end() {
    await Promise.all(this.inFlight);
    roadMark('stop: blocks answered');
    const streamed = this.send && !this.broken && this.seq > 0;
    const { kept, n, rate } = this;
    const whole = () => bytesToBase64(wavOf(kept, n, rate).buffer);
    const audioBase64 = streamed ? bytesToBase64(wavOf(this.unsent, this.unsentN, rate).buffer) : whole();
    this.kept = [];
    this.unsent = [];
    roadMark('stop: tail');
    const out = { audioBase64, bytes: this.byteEstimate() };
    if (streamed) {
      out.stream = { recording: this.recording, blocks: this.seq };
      // The samples stay here once only, for as long as the caller keeps this.
      out.whole = whole;
    }
    return out;
  }
}

/**
 * Asks for the list of devices once, without opening any: the web view then sets up its capture
 * machinery, which otherwise costs the first recording of the run about half a second.
 */
export function warmUpMicrophone() {
  try {
    navigator.mediaDevices?.enumerateDevices?.().catch(() => {});
  } catch {
    // No capture at all: the first recording reports it.
  }
}

// The next recording's audio context, made ahead with its capture module loading: making one
// costs the recording that waits for it, the web process's first one most of 0.1 s. Each
// recording closes its own, which releases its whole audio graph in the web process.
let spare = null;

/** Whether `ctx` can capture through the worklet: its module loaded, or false where it cannot be. */
function loadCapture(ctx) {
  if (typeof AudioWorkletNode === 'undefined' || !ctx.audioWorklet) return Promise.resolve(false);
  try {
    return ctx.audioWorklet.addModule(captureWorkletUrl).then(
      () => true,
      () => false,
    );
  } catch {
    return Promise.resolve(false);
  }
}

function newAudio() {
  const ctx = new AudioContext();
  return { ctx, capture: loadCapture(ctx) };
}

function takeAudio() {
  const audio = spare ?? newAudio();
  spare = null;
  return audio;
}

function giveBackAudioContext(ctx) {
  ctx.close().catch(() => {});
  warmUpAudio();
}

/** Makes the next recording's audio context ahead of it. */
export function warmUpAudio() {
  try {
    if (spare) return;
    spare = newAudio();
    // Waiting, it plays nothing, whatever the web view's policy for sound without a gesture.
    spare.ctx.suspend().catch(() => {});
  } catch {
    // No audio context: the recording makes do without (or reports why).
  }
}

/**
 * A step of the start or the stop, for the road's trace: a testing page sets
 * `__TELLOWISP_ROAD__` and hears each step with its time (milliseconds since 1970); the
 * program's own page sets nothing.
 */
export function roadMark(step) {
  try {
    window.__TELLOWISP_ROAD__?.(step, performance.timeOrigin + performance.now());
  } catch {
    // A trace never stops a recording.
  }
}

/** The index of the first sample that is not exactly zero, or the length when all are. */
export function firstSound(samples) {
  let i = 0;
  while (i < samples.length && samples[i] === 0) i++;
  return i;
}

/** The blob's bytes as standard padded base64, without the data-URL prefix. */
export function blobToBase64(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

/**
 * A started media recorder on the stream with the list its slices go to, or null when the web
 * view cannot record WebM. A recorder of any other type is not used: WebKitGTK's default-type
 * recorder delivers no data, so the recording would be lost.
 */
export function createMediaRecorder(stream) {
  if (typeof MediaRecorder === 'undefined') return null;
  let type;
  try {
    type = MIME_TYPES.find((t) => MediaRecorder.isTypeSupported(t));
  } catch {
    return null;
  }
  if (!type) return null;
  let mr;
  try {
    mr = new MediaRecorder(stream, { mimeType: type });
  } catch {
    return null;
  }
  const chunks = [];
  mr.ondataavailable = (e) => {
    if (e.data && e.data.size > 0) chunks.push(e.data);
  };
  mr.start(SLICE_MS);
  return { mr, chunks };
}

function stopTracks(stream) {
  for (const track of stream.getTracks()) track.stop();
}

function disconnect(node) {
  try {
    node.disconnect();
  } catch {
    // Already disconnected.
  }
}

export class AudioRecorder {
  constructor() {
    this.mr = null;
    this.stream = null;
    this.chunks = [];
    this.levelCb = null;
    this.lostCb = null;
    this.raf = 0;
    this.audioCtx = null;
    this.captureModule = null; // settles with whether the context's capture worklet is loaded
    this.autoStopTimer = 0;
    this.backend = 'mediarecorder';
    // How the PCM path takes its samples: "worklet", or "script-processor" where no worklet
    // can be made.
    this.capture = null;
    this.pcm = null;
    this.streamCb = null;
    this.streamBrokenCb = null;
    this.limitCb = null;
    this.proc = null;
    this.pcmDest = null;
    this.worklet = null;
    this.captureEnded = null;
    this.stopAt = null; // context time from which samples are not the recording's
    this.nodes = [];
    this.closed = false;
    this.stage = 'microphone';
    this.unused = new Set(); // microphones opened and not recording (yet)
  }

  onLevel(cb) {
    this.levelCb = cb;
  }

  onLost(cb) {
    this.lostCb = cb;
  }

  /** Where the PCM path hands its blocks (`cb(args)` settles once they are taken), and who hears of a refusal. */
  streamTo(cb, onBroken) {
    this.streamCb = cb;
    this.streamBrokenCb = onBroken;
  }

  /** Called when the capture reaches its limit: the capture has ended, the recording waits for its stop. */
  onLimit(cb) {
    this.limitCb = cb;
  }

  /**
   * Opens the microphone and completes once the capture runs: on the PCM path, once its first
   * sample is in. Fails with the web view's error, or when nothing is captured within
   * START_LIMIT_MS (a microphone or an audio graph that never delivers). `configured` (a
   * promise of a device id, or none) names the device that records when it differs from
   * `deviceId`, which is opened meanwhile.
   */
  async start(deviceId, configured = deviceId) {
    let timer = 0;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(
        () => reject(new Error(`nothing captured within ${START_LIMIT_MS} ms (at the ${this.stage})`)),
        START_LIMIT_MS,
      );
    });
    try {
      await Promise.race([this.open(deviceId, configured), limit]);
    } finally {
      clearTimeout(timer);
    }
  }

  /** Opens the microphone `deviceId` (none: the system default); its stream, until taken, is unused. */
  openMicrophone(deviceId) {
    const audio = { echoCancellation: true, noiseSuppression: true };
    if (deviceId) audio.deviceId = { exact: deviceId };
    const opening = navigator.mediaDevices.getUserMedia({ audio });
    opening.then(
      (stream) => {
        roadMark('microphone');
        this.unused.add(stream);
        // Cancelled, or given up on, while it opened: let it go at once.
        if (this.closed) this.releaseUnused();
      },
      () => {},
    );
    return opening;
  }

  /** Lets go the microphones opened that record nothing. */
  releaseUnused() {
    for (const stream of this.unused) stopTracks(stream);
    this.unused.clear();
  }

  async open(deviceId, configured) {
    // The audio context wakes while the microphone opens (its failure is the PCM path's to tell).
    this.runningContext().catch(() => {});
    // Its wake holds the page's thread while the sound output starts: the trace shows how long.
    roadMark('audio context asked');
    const guess = deviceId || null;
    const early = this.openMicrophone(guess);
    this.stage = 'settings';
    const want = (await configured) || null;
    this.stage = 'microphone';
    let stream;
    if (want === guess) {
      stream = await early;
    } else {
      // The settings name another microphone: the one opened meanwhile records nothing.
      early.then(
        (unused) => {
          this.unused.delete(unused);
          stopTracks(unused);
        },
        () => {},
      );
      stream = await this.openMicrophone(want);
    }
    if (this.closed) return;
    this.unused.delete(stream);
    this.stream = stream;
    for (const track of stream.getAudioTracks()) {
      track.addEventListener('ended', () => this.lostCb?.(), { once: true });
    }
    this.chunks = [];
    this.pcm = null;
    const made = createMediaRecorder(stream);
    if (made) {
      this.backend = 'mediarecorder';
      this.mr = made.mr;
      this.chunks = made.chunks;
    } else {
      this.backend = 'pcm';
      await this.startPcm();
    }
    if (this.closed) return;
    try {
      await this.startMeter();
    } catch {
      // The recording goes on without a level.
    }
    // The capture is limited: there it ends, and the page stops the recording as the user would.
    this.autoStopTimer = setTimeout(() => this.reachLimit(), AUTO_STOP_MS);
  }

  reachLimit() {
    this.autoStopTimer = 0;
    this.stopTaking();
    try {
      if (this.mr?.state === 'recording') this.mr.pause();
    } catch {
      // The stop takes what was delivered.
    }
    this.limitCb?.();
  }

  /** The recording's audio context, running (it is made suspended). */
  async runningContext() {
    if (!this.audioCtx) {
      const audio = takeAudio();
      this.audioCtx = audio.ctx;
      this.captureModule = audio.capture;
    }
    if (this.audioCtx.state !== 'running') await this.audioCtx.resume();
    return this.audioCtx;
  }

  async startPcm() {
    this.stage = 'audio context';
    const ctx = await this.runningContext();
    roadMark('audio context');
    const source = ctx.createMediaStreamSource(this.stream);
    this.nodes.push(source);
    // The context runs before the microphone delivers, and feeds exact zeros until it does:
    // those are not captured sound, so the recording starts at the microphone's first sample.
    // The blocks are kept at the WAV's rate, downsampled as they come.
    const rate = Math.min(ctx.sampleRate, WAV_MAX_RATE);
    const down = new BlockDownsampler(ctx.sampleRate, rate);
    this.pcm = new PcmStream(this.streamCb, rate, this.streamBrokenCb);
    const pcm = this.pcm;
    let lead = Math.round((ctx.sampleRate * LEAD_SILENCE_LIMIT_MS) / 1000);
    let captured;
    const first = new Promise((resolve) => {
      captured = resolve;
    });
    // `time`: the context time of the block's first sample, where the capture gives it.
    const take = (block, time) => {
      let samples = block;
      if (this.stopAt !== null && time !== undefined) {
        samples = block.subarray(0, Math.max(0, Math.min(block.length, Math.round((this.stopAt - time) * ctx.sampleRate))));
      }
      const from = lead > 0 ? Math.min(firstSound(samples), lead) : 0;
      if (from === samples.length) {
        lead -= from;
        return;
      }
      lead = 0;
      pcm.push(down.push(samples.subarray(from)));
      if (captured) {
        captured();
        captured = null;
      }
    };
    this.stage = 'capture module';
    if (await this.captureModule) {
      this.startWorklet(ctx, source, take);
    } else {
      this.startScriptProcessor(ctx, source, take);
    }
    roadMark(`capture: ${this.capture}`);
    this.stage = 'first samples';
    await first;
    roadMark('first samples');
  }

  startWorklet(ctx, source, take) {
    const node = new AudioWorkletNode(ctx, 'tellowisp-capture', {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [1],
      channelCount: 1,
      channelCountMode: 'explicit',
      processorOptions: { blockFrames: CAPTURE_BLOCK_FRAMES, firstFrames: CAPTURE_FIRST_FRAMES },
    });
    node.port.onmessage = (e) => {
      const { samples } = e.data ?? {};
      if (samples) {
        take(samples, e.data.time);
        // Read: the worklet fills it again.
        node.port.postMessage({ back: samples }, [samples.buffer]);
      } else if (e.data?.ended) {
        this.captureEnded?.();
      }
    };
    source.connect(node);
    // Pulled by the context as long as it leads somewhere; it writes nothing, so the
    // speakers get silence.
    node.connect(ctx.destination);
    this.worklet = node;
    this.capture = 'worklet';
  }

  startScriptProcessor(ctx, source, take) {
    const proc = ctx.createScriptProcessor(PCM_BUFFER_FRAMES, 1, 1);
    // The processor only runs while connected; a stream destination keeps it off the speakers.
    const dest = ctx.createMediaStreamDestination();
    source.connect(proc);
    proc.connect(dest);
    proc.onaudioprocess = (e) => take(e.inputBuffer.getChannelData(0));
    this.proc = proc;
    this.pcmDest = dest;
    this.capture = 'script-processor';
  }

  /** No sample joins the recording any more (those the worklet holds still come in). */
  stopTaking() {
    if (this.proc) this.proc.onaudioprocess = null;
    if (this.audioCtx && this.stopAt === null) this.stopAt = this.audioCtx.currentTime;
  }

  /** Every sample captured before now is in: the worklet's last blocks, queued on its port. */
  async endCapture() {
    this.stopTaking();
    const node = this.worklet;
    if (!node) return;
    const ended = new Promise((resolve) => {
      this.captureEnded = resolve;
      setTimeout(resolve, STOP_WAIT_MS);
    });
    node.port.postMessage({ end: true });
    await ended;
    node.port.onmessage = null;
  }

  async startMeter() {
    const ctx = await this.runningContext();
    // One source node per recording: the PCM path's, when there is one, feeds the meter too.
    const source = this.nodes[0] ?? ctx.createMediaStreamSource(this.stream);
    const analyser = ctx.createAnalyser();
    analyser.fftSize = ANALYSER_FFT_SIZE;
    source.connect(analyser);
    if (this.nodes[0] !== source) this.nodes.push(source);
    this.nodes.push(analyser);
    const samples = new Float32Array(ANALYSER_FFT_SIZE);
    const tick = () => {
      analyser.getFloatTimeDomainData(samples);
      this.levelCb?.(rmsLevel(samples));
      this.raf = requestAnimationFrame(tick);
    };
    tick();
  }

  async stopAndGetBase64() {
    return (await this.flush()).audioBase64;
  }

  /**
   * The recording for submit_audio: `audioBase64`, `bytes` (what the whole recording's base64
   * text stands for) and, when the PCM path streamed it, `stream` (its identity and block count:
   * `audioBase64` then holds only the samples after the blocks) with `whole()`, the whole WAV's
   * text for when the native side did not get the stream whole.
   */
  stopAndGetAudio() {
    return this.flush();
  }

  async flush() {
    if (this.backend === 'pcm') {
      // The samples are downsampled and handed over already, as they came (startPcm).
      const rate = Math.min(this.audioCtx ? this.audioCtx.sampleRate : RATE_WITHOUT_CONTEXT, WAV_MAX_RATE);
      const pcm = this.pcm ?? new PcmStream(null, rate);
      pcm.hold();
      // No block may come in after this: the recording ends here.
      await this.endCapture();
      roadMark('stop: capture ended');
      this.pcm = null;
      return this.handOver(() => pcm.end());
    }
    const mr = this.mr;
    if (!mr) return { audioBase64: '', bytes: 0 };
    let blob;
    if (mr.state === 'inactive') {
      blob = new Blob(this.chunks, { type: 'audio/webm' });
    } else {
      const stopped = new Promise((resolve) => {
        mr.addEventListener('stop', resolve, { once: true });
        setTimeout(resolve, STOP_WAIT_MS);
      });
      try {
        mr.requestData();
      } catch {
        // The slices delivered so far still make a recording.
      }
      try {
        mr.stop();
      } catch {
        // Same.
      }
      await stopped;
      blob = new Blob(this.chunks, { type: 'audio/webm' });
    }
    this.mr = null;
    this.chunks = [];
    return this.handOver(async () => {
      const audioBase64 = await blobToBase64(blob);
      return { audioBase64, bytes: byteEstimate(audioBase64) };
    });
  }

  /**
   * The recording's text, with the teardown put off to the next task: stopping the tracks blocks
   * the page for about 0.1 s, and the caller hands the text over before that.
   */
  async handOver(read) {
    try {
      return await read();
    } finally {
      setTimeout(() => this.teardown(), 0);
    }
  }

  cancel() {
    this.teardown();
    if (this.mr && this.mr.state !== 'inactive') {
      try {
        this.mr.stop();
      } catch {
        // The audio is dropped anyway.
      }
    }
    this.mr = null;
    this.pcm = null;
  }

  teardown() {
    this.closed = true;
    this.releaseUnused();
    this.lostCb = null;
    clearTimeout(this.autoStopTimer);
    this.autoStopTimer = 0;
    cancelAnimationFrame(this.raf);
    this.raf = 0;
    if (this.proc) {
      disconnect(this.proc);
      this.proc.onaudioprocess = null;
      this.proc = null;
    }
    if (this.worklet) {
      this.worklet.port.onmessage = null;
      this.worklet.port.postMessage({ end: true });
      disconnect(this.worklet);
      this.worklet = null;
    }
    if (this.pcmDest) {
      disconnect(this.pcmDest);
      // A live destination stream keeps its graph alive in the web process after the context
      // closes; so do connected nodes: every recording would add one.
      stopTracks(this.pcmDest.stream);
      this.pcmDest = null;
    }
    for (const node of this.nodes) disconnect(node);
    this.nodes = [];
    if (this.stream) stopTracks(this.stream);
    if (this.audioCtx) giveBackAudioContext(this.audioCtx);
    this.audioCtx = null;
    this.stream = null;
  }
}

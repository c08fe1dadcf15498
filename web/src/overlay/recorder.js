// Captures one recording from a microphone. WebM/Opus through the media recorder where the
// web view can encode WebM; otherwise raw samples encoded here as 16-bit mono WAV.

export const AUTO_STOP_MS = 120_000;
export const SLICE_MS = 250;
export const MIME_TYPES = ['audio/webm;codecs=opus', 'audio/webm'];
export const PCM_BUFFER_FRAMES = 4096;
export const ANALYSER_FFT_SIZE = 1024;
export const WAV_MAX_RATE = 16_000;
export const RATE_WITHOUT_CONTEXT = 48_000;
export const STOP_WAIT_MS = 1000;
const LEVEL_FLOOR_DB = -50;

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
  const n = samples.length;
  if (toRate >= fromRate || n === 0) return samples;
  const ratio = fromRate / toRate;
  const out = new Float32Array(Math.floor(n / ratio));
  for (let j = 0; j < out.length; j++) {
    const start = j * ratio;
    const end = (j + 1) * ratio;
    let sum = 0;
    let weights = 0;
    for (let w = Math.floor(start); w < Math.ceil(end) && w < n; w++) {
      const weight = Math.min(w + 1, end) - Math.max(w, start);
      sum += samples[w] * weight;
      weights += weight;
    }
    out[j] = weights > 0 ? sum / weights : 0;
  }
  return out;
}

function writeAscii(view, at, text) {
  for (let i = 0; i < text.length; i++) view.setUint8(at + i, text.charCodeAt(i));
}

/** A 16-bit mono PCM WAV file (ArrayBuffer) holding the blocks' samples in order. */
export function encodeWav(blocks, rate) {
  let n = 0;
  for (const b of blocks) n += b.length;
  const buffer = new ArrayBuffer(44 + 2 * n);
  const view = new DataView(buffer);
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
  let at = 44;
  for (const b of blocks) {
    for (let i = 0; i < b.length; i++) {
      const s = Math.min(1, Math.max(-1, b[i]));
      view.setInt16(at, Math.trunc(s < 0 ? s * 32768 : s * 32767), true);
      at += 2;
    }
  }
  return buffer;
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
    this.autoStopTimer = 0;
    this.backend = 'mediarecorder';
    this.pcmChunks = [];
    this.proc = null;
    this.pcmDest = null;
    this.nodes = [];
  }

  onLevel(cb) {
    this.levelCb = cb;
  }

  onLost(cb) {
    this.lostCb = cb;
  }

  async start(deviceId) {
    const audio = { echoCancellation: true, noiseSuppression: true };
    if (deviceId) audio.deviceId = { exact: deviceId };
    this.stream = await navigator.mediaDevices.getUserMedia({ audio });
    for (const track of this.stream.getAudioTracks()) {
      track.addEventListener('ended', () => this.lostCb?.(), { once: true });
    }
    this.chunks = [];
    this.pcmChunks = [];
    const made = createMediaRecorder(this.stream);
    if (made) {
      this.backend = 'mediarecorder';
      this.mr = made.mr;
      this.chunks = made.chunks;
    } else {
      this.backend = 'pcm';
      await this.startPcm();
    }
    try {
      this.startMeter();
    } catch {
      // The recording goes on without a level.
    }
    // The capture is limited: past it the audio is dropped and the microphone released.
    this.autoStopTimer = setTimeout(() => {
      this.flush().catch(() => {});
    }, AUTO_STOP_MS);
  }

  async startPcm() {
    const ctx = new AudioContext();
    this.audioCtx = ctx;
    if (ctx.state === 'suspended') await ctx.resume();
    const source = ctx.createMediaStreamSource(this.stream);
    const proc = ctx.createScriptProcessor(PCM_BUFFER_FRAMES, 1, 1);
    // The processor only runs while connected; a stream destination keeps it off the speakers.
    const dest = ctx.createMediaStreamDestination();
    source.connect(proc);
    proc.connect(dest);
    // The context runs before the microphone delivers, and feeds exact zeros until it does:
    // those are not captured sound, so the recording starts at the microphone's first sample.
    let heard = false;
    proc.onaudioprocess = (e) => {
      const block = e.inputBuffer.getChannelData(0);
      const from = heard ? 0 : firstSound(block);
      if (from === block.length) return;
      heard = true;
      this.pcmChunks.push(block.slice(from));
    };
    this.proc = proc;
    this.pcmDest = dest;
    this.nodes.push(source);
  }

  startMeter() {
    if (!this.audioCtx) this.audioCtx = new AudioContext();
    const ctx = this.audioCtx;
    const source = ctx.createMediaStreamSource(this.stream);
    const analyser = ctx.createAnalyser();
    analyser.fftSize = ANALYSER_FFT_SIZE;
    source.connect(analyser);
    this.nodes.push(source, analyser);
    const samples = new Float32Array(ANALYSER_FFT_SIZE);
    const tick = () => {
      analyser.getFloatTimeDomainData(samples);
      this.levelCb?.(rmsLevel(samples));
      this.raf = requestAnimationFrame(tick);
    };
    tick();
  }

  stopAndGetBase64() {
    return this.flush();
  }

  async flush() {
    if (this.backend === 'pcm') {
      const rate = this.audioCtx ? this.audioCtx.sampleRate : RATE_WITHOUT_CONTEXT;
      const target = Math.min(rate, WAV_MAX_RATE);
      const samples = downsample(concatBlocks(this.pcmChunks), rate, target);
      const wav = new Blob([encodeWav([samples], target)], { type: 'audio/wav' });
      this.pcmChunks = [];
      return this.handOver(wav);
    }
    const mr = this.mr;
    if (!mr) return '';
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
    return this.handOver(blob);
  }

  /**
   * The recording's text, with the teardown put off to the next task: stopping the tracks blocks
   * the page for about 0.1 s, and the caller hands the text over before that.
   */
  async handOver(blob) {
    try {
      return await blobToBase64(blob);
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
    this.pcmChunks = [];
  }

  teardown() {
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
    if (this.pcmDest) {
      disconnect(this.pcmDest);
      // A live destination stream keeps its graph alive in the web process after the context
      // closes; so do connected nodes: every recording would add one.
      for (const track of this.pcmDest.stream.getTracks()) track.stop();
      this.pcmDest = null;
    }
    for (const node of this.nodes) disconnect(node);
    this.nodes = [];
    if (this.stream) {
      for (const track of this.stream.getTracks()) track.stop();
    }
    if (this.audioCtx) this.audioCtx.close().catch(() => {});
    this.audioCtx = null;
    this.stream = null;
  }
}

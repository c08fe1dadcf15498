import { describe, test, expect, afterEach } from 'vitest';
import {
  rmsLevel,
  concatBlocks,
  downsample,
  BlockDownsampler,
  bytesToBase64,
  encodeWav,
  Base64Stream,
  WavBase64,
  PcmStream,
  createMediaRecorder,
  AudioRecorder,
} from '../../../web/src/overlay/recorder.js';

describe('rmsLevel', () => {
  const square = (amplitude, n = 1024) => Float32Array.from({ length: n }, (_, i) => (i % 2 ? amplitude : -amplitude));
  test.each([
    ['no samples', new Float32Array(0), 0],
    ['silence', new Float32Array(1024), 0],
    ['full-scale square', square(1), 1],
    ['square at −25 dB', square(10 ** (-25 / 20)), 0.5],
    ['square at −50 dB', square(10 ** (-50 / 20)), 0],
    ['square at −60 dB', square(10 ** (-60 / 20)), 0],
    ['square above full scale', square(4), 1],
    ['full-scale sine (−3.01 dB)', Float32Array.from({ length: 1024 }, (_, i) => Math.sin((2 * Math.PI * i) / 64)), 1 - 3.0103 / 50],
  ])('%s', (_, samples, level) => {
    expect(rmsLevel(samples)).toBeCloseTo(level, 4);
  });
});

describe('downsample', () => {
  test('48 kHz to 16 kHz: each output is the mean of three inputs', () => {
    const input = Float32Array.from({ length: 1000 }, (_, i) => (i % 3) - 1 + i / 1000);
    const out = downsample(input, 48000, 16000);
    expect(out.length).toBe(333);
    for (const j of [0, 1, 100, 332]) {
      expect(out[j]).toBeCloseTo((input[3 * j] + input[3 * j + 1] + input[3 * j + 2]) / 3, 6);
    }
  });

  test('44.1 kHz to 16 kHz: the edge inputs count by their overlap', () => {
    const ramp = Float32Array.from({ length: 441 }, (_, i) => i);
    const out = downsample(ramp, 44100, 16000);
    expect(out.length).toBe(160);
    // Output 0 covers [0, 2.75625): inputs 0 and 1 whole, input 2 for 0.75625.
    expect(out[0]).toBeCloseTo((0 + 1 + 2 * 0.75625) / 2.75625, 5);
    // Output 1 covers [2.75625, 5.5125).
    expect(out[1]).toBeCloseTo((2 * 0.24375 + 3 + 4 + 5 * 0.5125) / 2.75625, 5);
    // A constant stays constant whatever the weights.
    expect([...downsample(new Float32Array(441).fill(0.25), 44100, 16000)].every((v) => Math.abs(v - 0.25) < 1e-6)).toBe(true);
  });

  test.each([
    ['same rate', 16000, 16000, 10],
    ['lower source rate', 8000, 16000, 10],
    ['no samples', 48000, 16000, 0],
  ])('%s: samples unchanged', (_, from, to, n) => {
    const input = Float32Array.from({ length: n }, (_, i) => i / 10);
    expect(downsample(input, from, to)).toBe(input);
  });
});

describe('BlockDownsampler', () => {
  const input = Float32Array.from({ length: 10007 }, (_, i) => Math.sin(i / 7) * 0.8 + ((i * 37) % 11) / 50);
  test.each([
    [48000, 16000, [4096]],
    [44100, 16000, [4096]],
    [44100, 16000, [1, 2, 3, 5, 4096]],
    [22050, 16000, [999]],
    [16000, 16000, [4096]],
  ])('%i Hz -> %i Hz in blocks of %j: the blocks joined are downsample() of the whole', (from, to, sizes) => {
    const down = new BlockDownsampler(from, to);
    const out = [];
    for (let at = 0, k = 0; at < input.length; k++) {
      const size = sizes[k % sizes.length];
      out.push(down.push(input.subarray(at, at + size)));
      at += size;
    }
    expect([...concatBlocks(out)]).toEqual([...downsample(input, from, to)]);
  });
});

test('bytesToBase64 gives the standard padded text of any length', () => {
  for (const n of [0, 1, 2, 3, 0x8000 + 1, 100000]) {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 131) % 256);
    expect(bytesToBase64(bytes.buffer)).toBe(Buffer.from(bytes).toString('base64'));
  }
});

describe('encoding as the blocks come', () => {
  const bytes = Uint8Array.from({ length: 1000 }, (_, i) => (i * 131) % 256);
  test.each([[[0]], [[1, 0, 2, 3]], [[1, 1, 1, 1, 996]], [[2, 5, 7, 986]], [[1000]]])(
    'Base64Stream over pieces of %j bytes gives the text of the whole',
    (sizes) => {
      const stream = new Base64Stream();
      let at = 0;
      for (const size of sizes) {
        stream.push(bytes.subarray(at, at + size));
        at += size;
      }
      expect(stream.end()).toBe(Buffer.from(bytes.subarray(0, at)).toString('base64'));
    },
  );

  const samples = Float32Array.from({ length: 997 }, (_, i) => Math.sin(i / 5) * 1.2);
  test.each([[[]], [[1]], [[0, 1, 2]], [[1, 0, 3, 4, 989]], [[2, 2, 993]], [[997]]])(
    'WavBase64 over blocks of %j samples gives the text of encodeWav()',
    (sizes) => {
      const wav = new WavBase64();
      const blocks = [];
      let at = 0;
      for (const size of sizes) {
        blocks.push(samples.subarray(at, at + size));
        wav.push(blocks.at(-1));
        at += size;
      }
      expect(wav.text(16000)).toBe(bytesToBase64(encodeWav(blocks, 16000)));
    },
  );
});

describe('PcmStream', () => {
  // Samples of a ramp, as floats, in pieces of the given sizes.
  const pieces = (sizes) => {
    let k = 0;
    return sizes.map((n) => Float32Array.from({ length: n }, () => ((k++ % 200) - 100) / 128));
  };
  const wholeWav = (blocks) => Buffer.from(encodeWav(blocks, 16000));
  const fromBase64 = (t) => Buffer.from(t, 'base64');

  // `held`: the pieces from this one on come after the stop began (the capture's last ones).
  test.each([
    ['blocks as the processor gives them', [1365, 1366, 1365, 1365, 1366, 1365, 700], null, 2],
    ['one long block', [9000], null, 1],
    ['a tail of nothing', [4000, 4000], null, 2],
    ["the capture's last blocks, after the stop began", [4000, 4000, 4000, 1365], 2, 2],
  ])('%s: the blocks sent and the tail make the whole WAV', async (_, sizes, held, count) => {
    const sent = [];
    const s = new PcmStream(async (args) => sent.push(args), 16000);
    const blocks = pieces(sizes);
    blocks.forEach((b, i) => {
      if (i === held) s.hold();
      s.push(b);
    });
    const end = await s.end();
    expect(sent.length).toBe(count);
    expect(sent.map((a) => a.seq)).toEqual([...sent.keys()]);
    expect(sent.every((a) => a.rate === 16000 && a.recording === s.recording)).toBe(true);
    expect(end.stream).toEqual({ recording: s.recording, blocks: sent.length });
    const tail = fromBase64(end.audioBase64);
    const samples = Buffer.concat([...sent.map((a) => fromBase64(a.samples)), tail.subarray(44)]);
    const whole = wholeWav(blocks);
    expect(samples.equals(whole.subarray(44))).toBe(true);
    expect(tail.subarray(0, 4).toString()).toBe('RIFF');
    // The too-short rule's figure is that of the whole recording's text.
    expect(end.bytes).toBe(Math.floor((bytesToBase64(whole).length * 3) / 4));
  });

  test.each([
    ['a refused block', async () => {
      throw 'stream_audio: block 1 refused: it came twice';
    }],
    ['no one to stream to', null],
  ])('after %s the end gives the whole WAV and no stream', async (_, refuse) => {
    const broken = [];
    let calls = 0;
    const send = refuse && (async (args) => {
      calls++;
      if (args.seq >= 1) return refuse();
      return null;
    });
    const s = new PcmStream(send, 16000, (e) => broken.push(e));
    const blocks = pieces([4000, 4000, 4000, 4000, 123]);
    for (const b of blocks) {
      s.push(b);
      await new Promise((r) => setTimeout(r, 0)); // the blocks' answers come between them
    }
    const end = await s.end();
    expect(end.stream).toBeUndefined();
    expect(fromBase64(end.audioBase64).equals(wholeWav(blocks))).toBe(true);
    expect(broken).toEqual(refuse ? ['stream_audio: block 1 refused: it came twice'] : []);
    // Nothing more is sent once a block was refused.
    expect(calls).toBe(refuse ? 2 : 0);
  });
});

describe('encodeWav', () => {
  const read = (buffer) => {
    const v = new DataView(buffer);
    const ascii = (at) => String.fromCharCode(...new Uint8Array(buffer, at, 4));
    return {
      riff: ascii(0),
      riffSize: v.getUint32(4, true),
      wave: ascii(8),
      fmt: ascii(12),
      fmtSize: v.getUint32(16, true),
      format: v.getUint16(20, true),
      channels: v.getUint16(22, true),
      rate: v.getUint32(24, true),
      byteRate: v.getUint32(28, true),
      blockAlign: v.getUint16(32, true),
      bits: v.getUint16(34, true),
      data: ascii(36),
      dataSize: v.getUint32(40, true),
      samples: Array.from({ length: (buffer.byteLength - 44) / 2 }, (_, i) => v.getInt16(44 + 2 * i, true)),
    };
  };

  test('header of a 16-bit mono file, samples of every block in order', () => {
    const wav = encodeWav([Float32Array.of(-1, 1, 0.5), Float32Array.of(-0.5, 0, 2, -3, 0.99999, -0.00001)], 16000);
    expect(wav.byteLength).toBe(44 + 2 * 9);
    expect(read(wav)).toEqual({
      riff: 'RIFF',
      riffSize: 36 + 18,
      wave: 'WAVE',
      fmt: 'fmt ',
      fmtSize: 16,
      format: 1,
      channels: 1,
      rate: 16000,
      byteRate: 32000,
      blockAlign: 2,
      bits: 16,
      data: 'data',
      dataSize: 18,
      // −1 → −32768, 1 → 32767, 0.5 → 16383 (toward zero), out-of-range samples clamped.
      samples: [-32768, 32767, 16383, -16384, 0, 32767, -32768, 32766, 0],
    });
  });

  test('no samples: a 44-byte file declaring its rate', () => {
    const wav = encodeWav([new Float32Array(0)], 11025);
    expect(wav.byteLength).toBe(44);
    const h = read(wav);
    expect([h.riffSize, h.dataSize, h.rate, h.byteRate]).toEqual([36, 0, 11025, 22050]);
  });
});

test('concatBlocks joins blocks in order', () => {
  expect([...concatBlocks([Float32Array.of(1, 2), new Float32Array(0), Float32Array.of(3)])]).toEqual([1, 2, 3]);
});

describe('createMediaRecorder', () => {
  const original = globalThis.MediaRecorder;
  afterEach(() => {
    globalThis.MediaRecorder = original;
  });

  function fakeRecorder({ supported = [], supportThrows = false, constructorThrows = false } = {}) {
    const made = [];
    class FakeRecorder {
      static isTypeSupported(type) {
        if (supportThrows) throw new Error('no');
        return supported.includes(type);
      }
      constructor(stream, options) {
        if (constructorThrows) throw new Error('no');
        this.stream = stream;
        this.options = options;
        this.state = 'inactive';
        made.push(this);
      }
      start(slice) {
        this.slice = slice;
        this.state = 'recording';
      }
    }
    globalThis.MediaRecorder = FakeRecorder;
    return made;
  }

  test.each([
    ['both WebM types', ['audio/webm;codecs=opus', 'audio/webm'], 'audio/webm;codecs=opus'],
    ['plain WebM only', ['audio/webm'], 'audio/webm'],
  ])('%s: recorder of the first supported type, started in 250 ms slices', (_, supported, type) => {
    const made = fakeRecorder({ supported });
    const stream = {};
    const got = createMediaRecorder(stream);
    expect(made).toHaveLength(1);
    expect(got.mr).toBe(made[0]);
    expect(got.mr.stream).toBe(stream);
    expect(got.mr.options).toEqual({ mimeType: type });
    expect(got.mr.slice).toBe(250);
    // Empty slices are not kept.
    got.mr.ondataavailable({ data: { size: 0 } });
    got.mr.ondataavailable({ data: { size: 12 } });
    expect(got.chunks).toEqual([{ size: 12 }]);
  });

  test.each([
    ['no media recorder at all', null],
    // A recorder of the web view's default type may deliver nothing: the PCM path is taken.
    ['neither WebM type supported', { supported: ['audio/mp4'] }],
    ['asking for the type throws', { supportThrows: true, supported: ['audio/webm'] }],
    ['creating the recorder throws', { constructorThrows: true, supported: ['audio/webm'] }],
  ])('%s: no recorder', (_, options) => {
    if (options) fakeRecorder(options);
    else delete globalThis.MediaRecorder;
    expect(createMediaRecorder({})).toBeNull();
  });
});

test('a recorder that never started flushes to nothing, and cancels twice without harm', async () => {
  const r = new AudioRecorder();
  expect(r.backend).toBe('mediarecorder');
  globalThis.cancelAnimationFrame ??= () => {};
  r.cancel();
  r.cancel();
  expect(await r.stopAndGetBase64()).toBe('');
});

// The context the page makes ahead for the next recording outlives a case: one class serves all.
const fakeNode = () => ({ connect() {}, disconnect() {} });
let proc;
class FakeContext {
  sampleRate = 16000;
  state = 'running';
  createMediaStreamSource = fakeNode;
  createScriptProcessor() {
    proc = fakeNode();
    return proc;
  }
  createMediaStreamDestination = () => ({ ...fakeNode(), stream: { getTracks: () => [] } });
  createAnalyser = () => ({ ...fakeNode(), getFloatTimeDomainData() {} });
  suspend = () => Promise.resolve();
  close = () => Promise.resolve();
}

// The PCM path's samples after delivering `blocks` (arrays of samples) to its processor.
async function pcmSamplesAfter(blocks) {
  const saved = { MediaRecorder: globalThis.MediaRecorder, AudioContext: globalThis.AudioContext };
  const savedNavigator = Object.getOwnPropertyDescriptor(globalThis, 'navigator');
  delete globalThis.MediaRecorder;
  globalThis.AudioContext = FakeContext;
  const stream = { getAudioTracks: () => [], getTracks: () => [] };
  Object.defineProperty(globalThis, 'navigator', {
    value: { mediaDevices: { getUserMedia: async () => stream } },
    configurable: true,
  });
  globalThis.requestAnimationFrame ??= () => 1;
  globalThis.cancelAnimationFrame ??= () => {};
  const r = new AudioRecorder();
  try {
    // The start completes at the first sample kept: the blocks come while it waits.
    proc = null;
    const started = r.start();
    while (!proc?.onaudioprocess) await new Promise((resolve) => setTimeout(resolve, 0));
    for (const samples of blocks) proc.onaudioprocess({ inputBuffer: { getChannelData: () => Float32Array.from(samples) } });
    await started;
    expect(r.backend).toBe('pcm');
    const wav = Buffer.from(await r.stopAndGetBase64(), 'base64');
    return Array.from({ length: (wav.length - 44) / 2 }, (_, i) => wav.readInt16LE(44 + 2 * i));
  } finally {
    r.cancel();
    Object.assign(globalThis, saved);
    if (savedNavigator) Object.defineProperty(globalThis, 'navigator', savedNavigator);
    else delete globalThis.navigator;
  }
}

const zeros = (n) => new Array(n).fill(0);
test.each([
  // Zeros within the recording are sound like any other.
  ['the zeros the context feeds before the microphone are left out', [[0, 0, 0, 0], [0, 0, 0.5, -0.25], [0, 0.125, 0, 0]], [16383, -8192, 0, 4095, 0, 0]],
  // 500 ms at 16 kHz: a muted microphone's recording is kept from there on.
  ['a muted microphone is kept after the lead-in limit', [zeros(3000), zeros(3000), zeros(3000), [0.5]], [...zeros(1000), 16383]],
  ['no more than the limit is left out', [zeros(7999), [0, 0, 0.25]], [0, 8191]],
])('the PCM path starts at the microphone’s first sound: %s', async (_, blocks, expected) => {
  expect(await pcmSamplesAfter(blocks)).toEqual(expected);
});

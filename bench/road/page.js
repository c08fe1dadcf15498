// Put into the overlay page (after the e2e prelude): notes when "start-recording" and
// "stop-recording" reach the page and when the page invokes submit_audio, and reports, for each
// submit_audio, one line {kind: "submit", startToSubmit, stopToSubmit, startEpoch, durationMs, length,
// head, invokeEpoch, stopEpoch, stopMarks}: startEpoch and stopEpoch are when "start-recording" and
// "stop-recording" arrived and invokeEpoch when the page invoked submit_audio (milliseconds since
// 1970), stopMarks the page's own marks of its stop (step -> the same clock), head the first
// seconds of the recording (base64 of a WAV, or of whatever the page sends; put together from
// the first blocks when the page streamed them).
(() => {
  const HEAD_CHARS = 4 * 30000; // 90,000 bytes: the WAV header and about 2.8 s at 16 kHz
  const ipc = (window.__TELLOWISP_IPC__ ||= {});
  const seen = { start: null, stop: null };
  // The page's own marks of the stop (recorder.js roadMark), kept here and reported with the
  // submission, so that no report crosses during the road they time.
  let stopMarks = {};
  window.__TELLOWISP_ROAD__ = (step, at) => {
    if (step === 'stop: event') stopMarks = {};
    if (step.startsWith('stop: ')) stopMarks[step] = at;
  };
  const note = (inner) => (id, payload) => {
    if (payload?.event === 'start-recording') seen.start = performance.now();
    if (payload?.event === 'stop-recording') seen.stop = performance.now();
    return inner(id, payload);
  };
  // The page's bridge module may not have set its callback runner yet: catch it when it does.
  if (ipc.runCallback) {
    ipc.runCallback = note(ipc.runCallback);
  } else {
    let wrapped = null;
    Object.defineProperty(ipc, 'runCallback', {
      configurable: true,
      get: () => wrapped,
      set: (f) => {
        wrapped = note(f);
      },
    });
  }

  const native = async (cmd, args) => {
    const reply = JSON.parse(await window.webkit.messageHandlers.tellowisp.postMessage(JSON.stringify({ cmd, args })));
    if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
    return reply.ok ?? null;
  };
  // The first blocks the page streams of its recording, as bytes, and their rate.
  let streamed = { bytes: [], length: 0, rate: 0 };
  const noteBlock = (args) => {
    if (args?.seq === 0) streamed = { bytes: [], length: 0, rate: args.rate };
    if (streamed.length >= (HEAD_CHARS / 4) * 3) return;
    const b = atob(String(args?.samples ?? ''));
    streamed.bytes.push(b);
    streamed.length += b.length;
  };
  const streamedHead = () => {
    const n = streamed.length;
    const h = new DataView(new ArrayBuffer(44));
    const ascii = (at, t) => [...t].forEach((c, i) => h.setUint8(at + i, c.charCodeAt(0)));
    ascii(0, 'RIFF');
    h.setUint32(4, 36 + n, true);
    ascii(8, 'WAVEfmt ');
    h.setUint32(16, 16, true);
    h.setUint16(20, 1, true);
    h.setUint16(22, 1, true);
    h.setUint32(24, streamed.rate, true);
    h.setUint32(28, streamed.rate * 2, true);
    h.setUint16(32, 2, true);
    h.setUint16(34, 16, true);
    ascii(36, 'data');
    h.setUint32(40, n, true);
    const head = String.fromCharCode(...new Uint8Array(h.buffer));
    return btoa(head + streamed.bytes.join('')).slice(0, HEAD_CHARS);
  };
  // The page's own stand-in seam: every invoke comes here first, and goes on to the native side.
  window.__TELLOWISP_BRIDGE__ = {
    invoke(cmd, args) {
      if (cmd === 'stream_audio') noteBlock(args);
      if (cmd !== 'submit_audio') return native(cmd, args);
      const at = performance.now();
      const { start, stop } = seen;
      const marks = stopMarks;
      const answer = native(cmd, args);
      // Reported once the dictation has answered: the report's own crossing (a 120 KB text) is
      // kept off the road it measures.
      const report = () => {
        const audio = String(args?.audioBase64 ?? '');
        window.__e2e.report({
          kind: 'submit',
          startToSubmit: at - start,
          stopToSubmit: at - stop,
          startEpoch: performance.timeOrigin + start,
          invokeEpoch: performance.timeOrigin + at,
          stopEpoch: performance.timeOrigin + stop,
          stopMarks: marks,
          streamed: args?.stream != null,
          durationMs: args?.durationMs,
          length: audio.length,
          head: args?.stream != null ? streamedHead() : audio.slice(0, HEAD_CHARS),
        });
      };
      answer.then(report, report);
      return answer;
    },
  };
})();

// Put into the overlay page (after the e2e prelude): notes when "start-recording" and
// "stop-recording" reach the page and when the page invokes submit_audio, and reports, for each
// submit_audio, one line {kind: "submit", startToSubmit, stopToSubmit, startEpoch, durationMs, length,
// head}: startEpoch is when "start-recording" arrived (milliseconds since 1970), head the first
// seconds of the recording (base64 of a WAV, or of whatever the page sends).
(() => {
  const HEAD_CHARS = 4 * 30000; // 90,000 bytes: the WAV header and about 2.8 s at 16 kHz
  const ipc = (window.__TELLOWISP_IPC__ ||= {});
  const seen = { start: null, stop: null };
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
  // The page's own stand-in seam: every invoke comes here first, and goes on to the native side.
  window.__TELLOWISP_BRIDGE__ = {
    invoke(cmd, args) {
      if (cmd !== 'submit_audio') return native(cmd, args);
      const at = performance.now();
      const { start, stop } = seen;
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
          durationMs: args?.durationMs,
          length: audio.length,
          head: audio.slice(0, HEAD_CHARS),
        });
      };
      answer.then(report, report);
      return answer;
    },
  };
})();

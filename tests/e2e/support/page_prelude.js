// Put before a test's page script (TELLOWISP_E2E_SCRIPT). The page's own bridge is used as
// the page-side framework uses it; `report` writes one line "message <label> <text>" to the
// report file of the test session.
window.__e2e = {
  report(value) {
    window.webkit.messageHandlers.tellowispE2e.postMessage(typeof value === 'string' ? value : JSON.stringify(value));
  },
  // Resolves with {ok: value} or {err: text}, exactly as the bridge answers.
  async call(cmd, args = {}) {
    return JSON.parse(await window.webkit.messageHandlers.tellowisp.postMessage(JSON.stringify({ cmd, args })));
  },
  sleep(ms) {
    return new Promise((r) => setTimeout(r, ms));
  },
  // Runs `body` and reports "done" or "failed: <error>" at its end.
  run(body) {
    Promise.resolve()
      .then(body)
      .then(() => this.report('done'), (e) => this.report('failed: ' + e));
  },
};

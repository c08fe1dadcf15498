// Installed into the page before it loads (Playwright addInitScript). Replaces the native
// bridge with a recorder: every call is kept in `__standin.calls`, replies come from
// `__standin.replies` (a value, or a function of the args; a thrown value or a rejected
// promise fails the call), and `__standin.fire(event, payload)` delivers an event to
// the page's listeners as native code would.
(() => {
  const s = {
    calls: [],
    replies: Object.create(null),
    listeners: [],
    nextEventId: 1,
    emitted: [],
  };
  const deliver = (event, payload) => {
    for (const l of s.listeners.slice()) {
      if (l.event === event) window.__TELLOWISP_IPC__.runCallback(l.handler, { event, id: l.id, payload });
    }
  };
  s.fire = deliver;
  s.reply = (cmd, value) => {
    s.replies[cmd] = value;
  };
  s.callsOf = (cmd) => s.calls.filter((c) => c.cmd === cmd);
  s.invoke = async (cmd, args) => {
    s.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), t: performance.now() });
    if (cmd === 'plugin:event|listen') {
      const id = s.nextEventId++;
      s.listeners.push({ event: args.event, handler: args.handler, id });
      return id;
    }
    if (cmd === 'plugin:event|unlisten') {
      s.listeners = s.listeners.filter((l) => l.id !== args.eventId);
      return null;
    }
    if (cmd === 'plugin:event|emit' || cmd === 'plugin:event|emit_to') {
      s.emitted.push({ cmd, ...args });
      if (cmd === 'plugin:event|emit') setTimeout(() => deliver(args.event, args.payload), 0);
      return null;
    }
    if (cmd in s.replies) {
      const r = s.replies[cmd];
      return typeof r === 'function' ? r(args) : r;
    }
    return null;
  };
  window.__standin = s;
  window.__TELLOWISP_BRIDGE__ = { invoke: (cmd, args) => s.invoke(cmd, args) };
})();

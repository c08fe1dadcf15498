import { describe, it, expect, beforeAll, beforeEach, afterEach, vi } from 'vitest';

// The update flows talk to the bridge only; a recording stand-in answers for the program.
let calls = [];
let replies = {};
globalThis.window = {
  __TELLOWISP_BRIDGE__: {
    invoke: async (cmd, args) => {
      calls.push(cmd);
      const r = replies[cmd];
      if (r instanceof Error) throw r.message;
      return typeof r === 'function' ? r(args) : (r ?? null);
    },
  },
  location: { search: '' },
};

let update;
beforeAll(async () => {
  update = await import('../../../web/src/update/update.js');
});
beforeEach(() => {
  calls = [];
  replies = {};
});
afterEach(() => {
  vi.useRealTimers();
});

const HANDLE = { rid: 3, version: '0.3.0' };
const CHECK = 'plugin:updater|check';
const INSTALL = 'plugin:updater|download_and_install';
const RESTART = 'plugin:process|restart';

describe('silent update', () => {
  it.each([
    ['nothing newer', {}, [CHECK]],
    ['no network', { [CHECK]: new Error('error sending request') }, [CHECK]],
    ['not allowed to replace itself', { [CHECK]: HANDLE, self_update_allowed: false }, [CHECK, 'self_update_allowed']],
    ['self_update_allowed failing counts as no', { [CHECK]: HANDLE, self_update_allowed: new Error('x') }, [CHECK, 'self_update_allowed']],
    ['a bad signature', { [CHECK]: HANDLE, self_update_allowed: true, [INSTALL]: new Error('signature') }, [CHECK, 'self_update_allowed', INSTALL]],
    ['installed, then restarted', { [CHECK]: HANDLE, self_update_allowed: true }, [CHECK, 'self_update_allowed', INSTALL, RESTART]],
    ['a failed restart is quiet', { [CHECK]: HANDLE, self_update_allowed: true, [RESTART]: new Error('x') }, [CHECK, 'self_update_allowed', INSTALL, RESTART]],
  ])('%s', async (_, r, expected) => {
    replies = r;
    await expect(update.silentUpdate()).resolves.toBeUndefined();
    expect(calls).toEqual(expected);
  });

  it('installs the handle it was given', async () => {
    let args;
    replies = { [CHECK]: HANDLE, self_update_allowed: true, [INSTALL]: (a) => ((args = a), null) };
    await update.silentUpdate();
    expect(args.rid).toBe(3);
    expect(JSON.parse(JSON.stringify(args)).onEvent).toMatch(/^__CHANNEL__:\d+$/);
  });
});

describe('manual check', () => {
  it.each([
    ['nothing newer', {}, 'a-jour'],
    ['no network', { [CHECK]: new Error('offline') }, 'erreur'],
    ['not allowed', { [CHECK]: HANDLE, self_update_allowed: false }, 'a-installer'],
    ['self_update_allowed failing', { [CHECK]: HANDLE, self_update_allowed: new Error('x') }, 'erreur'],
    ['install failing', { [CHECK]: HANDLE, self_update_allowed: true, [INSTALL]: new Error('signature') }, 'erreur'],
  ])('%s ends in %s, through recherche', async (_, r, final) => {
    replies = r;
    const states = [];
    await expect(update.manualUpdateCheck((s) => states.push(s))).resolves.toBe(final);
    expect(states).toEqual(['recherche', final]);
    expect(calls).not.toContain(RESTART);
  });

  it('restarts 1,200 ms after a finished install', async () => {
    vi.useFakeTimers();
    replies = { [CHECK]: HANDLE, self_update_allowed: true };
    expect(await update.manualUpdateCheck()).toBe('installee');
    await vi.advanceTimersByTimeAsync(1199);
    expect(calls).not.toContain(RESTART);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.at(-1)).toBe(RESTART);
  });

  it('names each state on the card', () => {
    expect(update.updateStateText(null)).toBe('Tu peux aussi chercher maintenant.');
    expect(update.updateStateText('recherche')).toBe('Recherche en cours…');
    expect(update.updateStateText('a-installer')).toBe(`Une nouvelle version existe : installe-la depuis ${update.MAKER_SITE}.`);
    expect(update.updateStateText('erreur')).toBe("Recherche impossible pour l'instant (connexion ?).");
  });
});

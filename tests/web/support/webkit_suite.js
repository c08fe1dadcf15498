// The overlay page in WebKitGTK, the engine the program's windows use, recording from a private
// PulseAudio server whose default microphone carries, in a loop, the WAV file that `sound(dir)`
// writes into dir.
import { before, after } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const DRIVER = path.resolve(here, 'webkit_page.py');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Sets the server up for the tests of one file; gives `inWebKit`. */
export function webkitSuite(sound) {
  let tmp, env, pulse, player;

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'overlay-webkit-'));
    for (const d of ['run', 'home']) fs.mkdirSync(path.join(tmp, d), { mode: 0o700 });
    env = {
      ...process.env,
      XDG_RUNTIME_DIR: path.join(tmp, 'run'),
      HOME: path.join(tmp, 'home'),
      PULSE_SERVER: `unix:${path.join(tmp, 'run', 'native')}`,
    };
    pulse = spawn(
      'pulseaudio',
      [
        '-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no',
        '-L', `module-native-protocol-unix auth-anonymous=1 socket=${path.join(tmp, 'run', 'native')}`,
        '-L', 'module-null-sink sink_name=room',
        // The web view ignores monitor sources: the microphone is a plain source over the sink.
        '-L', 'module-remap-source master=room.monitor source_name=mic',
      ],
      { env, stdio: 'ignore' },
    );
    for (let i = 0; ; i++) {
      try {
        execFileSync('pactl', ['info'], { env, stdio: 'ignore' });
        break;
      } catch {
        if (i > 100) throw new Error('no PulseAudio server');
        await sleep(100);
      }
    }
    execFileSync('pactl', ['set-default-source', 'mic'], { env });
    execFileSync('pactl', ['set-default-sink', 'room'], { env });
    const wav = sound(tmp);
    // The sound into the room for as long as the tests run; at a real-time priority where that
    // is allowed, so that a busy machine does not starve the player into silence.
    const play = `paplay -d room '${wav}'`;
    player = spawn('sh', ['-c', `while :; do chrt -f 10 ${play} 2>/dev/null || ${play} || exit; done`], { env, stdio: 'ignore' });
  });

  after(() => {
    player?.kill();
    pulse?.kill();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  return {
    /**
     * Runs `scenario` (a function, or its text, whose promise gives a JSON-able value) in the
     * overlay page; `init` (text) runs before the page's own script.
     */
    inWebKit(scenario, { timeoutS = 90, init = '' } = {}) {
      const file = path.join(tmp, 'scenario.js');
      fs.writeFileSync(
        file,
        `(${scenario})().then((r) => { window.__result = JSON.stringify(r); },
           (e) => { window.__result = JSON.stringify({ error: String(e) }); });`,
      );
      const args = ['-a', '/usr/bin/python3', DRIVER, '?window=overlay', file, String(timeoutS)];
      if (init) {
        const initFile = path.join(tmp, 'init.js');
        fs.writeFileSync(initFile, init);
        args.push(initFile);
      }
      return new Promise((resolve, reject) => {
        const child = spawn('xvfb-run', args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
        let out = '';
        let err = '';
        child.stdout.on('data', (d) => (out += d));
        child.stderr.on('data', (d) => (err += d));
        child.on('close', (code) => {
          const last = out.trim().split('\n').at(-1);
          if (code !== 0) reject(new Error(`driver exited ${code}: ${last}\n${err.slice(-2000)}`));
          else resolve(JSON.parse(last));
        });
      });
    },
  };
}

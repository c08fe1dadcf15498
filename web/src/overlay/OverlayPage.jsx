// The overlay pill: records between "start-recording" and "stop-recording", hands the audio to
// the native side and shows the transcription state and errors. The page stays loaded while its
// window is hidden, so its state carries over from one dictation to the next.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../framework/core.js';
import { listen } from '../framework/event.js';
import { silentUpdate } from '../update/update.js';
import { AudioRecorder, roadMark, warmUpAudio, warmUpMicrophone } from './recorder.js';
import { Waveform } from './waveform.jsx';
import { MIC_PATH, MIC_VIEW_BOX } from './micGlyph.js';
import {
  ERROR_CANCEL_MS,
  TIMER_TICK_MS,
  TOO_SHORT_CANCEL_MS,
  errorText,
  formatElapsed,
  isTooShort,
} from './rules.js';
import './overlay.css';

const TEXT_MIC_UNAVAILABLE = 'Micro inaccessible.';
const TEXT_TOO_SHORT = 'Trop court — maintiens le raccourci plus longtemps.';
const TEXT_MIC_UNPLUGGED = 'Micro débranché.';
const TEXT_TRANSCRIPTION_ERROR = 'Erreur de transcription.';
// The native side's answer to a streamed recording that it does not hold whole.
const TEXT_STREAM_NOT_WHOLE = "L'enregistrement n'est pas arrivé en entier.";

function log(msg) {
  invoke('overlay_log', { msg }).catch(() => {});
}

function cancelDictation() {
  invoke('cancel_dictation').catch(() => {});
}

function applyLayout(layout) {
  if (layout == null) return;
  for (const el of [document.documentElement, document.body]) {
    el.classList.toggle('overlay-linux', layout === 'hud');
    el.classList.toggle('overlay-fit-window', layout === 'fit');
  }
}

export default function OverlayPage() {
  const [look, setLook] = useState('recording');
  const [message, setMessage] = useState('');
  const [elapsed, setElapsed] = useState(0);
  const [waveStyle, setWaveStyle] = useState('bars');
  const [micLost, setMicLostState] = useState(false);
  // The recorder is starting: nothing captured yet, so the pill does not look as if it recorded.
  const [waiting, setWaiting] = useState(false);
  // A recording is under way: the timer runs only then, not on the resting pill of a hidden
  // window, where each tick would redraw the page for nothing.
  const [timing, setTiming] = useState(false);
  // Working values: read by the event handlers, never rendered.
  const work = useRef(null);
  if (!work.current) {
    work.current = {
      recorder: null,
      startTime: null,
      starting: false,
      stopPending: false,
      micLost: false,
      heardStart: false, // a "start-recording" reached this page
      dropAgainStop: false,
      layout: null,
      device: null, // the microphone of the last settings answer
      cancelTimers: new Set(),
    };
  }
  // Written by the meter and read by the Waveform at every frame, without redrawing the page.
  const level = useRef(0);
  const repaintCanvas = useRef(null);

  useEffect(() => {
    const w = work.current;
    let disposed = false;

    const setMicLost = (on) => {
      w.micLost = on;
      setMicLostState(on);
    };

    const cancelLater = (ms) => {
      const id = setTimeout(() => {
        w.cancelTimers.delete(id);
        cancelDictation();
      }, ms);
      w.cancelTimers.add(id);
    };

    // A cancel still pending from an earlier dictation would otherwise end the new recording.
    const withdrawCancels = () => {
      for (const id of w.cancelTimers) clearTimeout(id);
      w.cancelTimers.clear();
    };

    const stop = async () => {
      roadMark('stop: event');
      const rec = w.recorder;
      if (!rec || w.starting) {
        w.stopPending = true;
        return;
      }
      setTiming(false);
      setLook('transcribing');
      let audio;
      try {
        audio = await rec.stopAndGetAudio();
      } catch (e) {
        log(`stopAndGetBase64 threw: ${errorText(e)}`);
        cancelDictation();
        return;
      }
      // Cancelled (or replaced) while the audio was being put together: the user dropped it.
      if (w.recorder !== rec) return;
      w.recorder = null;
      // The whole recording's estimate, also when most of it was streamed already.
      const { bytes } = audio;
      const duration = performance.now() - w.startTime;
      if (isTooShort(bytes, duration)) {
        log(`recording too short (${Math.round(duration)}ms, ${bytes}B), ignoring`);
        setLook('error');
        setMessage(w.micLost ? TEXT_MIC_UNPLUGGED : TEXT_TOO_SHORT);
        cancelLater(TOO_SHORT_CANCEL_MS);
        return;
      }
      const args = { audioBase64: audio.audioBase64, durationMs: Math.round(duration) };
      if (audio.stream) args.stream = audio.stream;
      try {
        await invoke('submit_audio', args);
      } catch (e) {
        if (!audio.stream || e !== TEXT_STREAM_NOT_WHOLE) {
          log(`submit_audio threw: ${errorText(e)}`);
          return;
        }
        // The native side dropped the stream: the recording goes whole, as after a refused block.
        log(`audio stream refused: ${e}`);
        try {
          await invoke('submit_audio', { audioBase64: audio.whole(), durationMs: args.durationMs });
        } catch (e2) {
          log(`submit_audio threw: ${errorText(e2)}`);
        }
      }
    };

    const start = async () => {
      roadMark('start event');
      withdrawCancels();
      setWaiting(true);
      setTiming(false);
      setMessage('');
      setElapsed(0);
      setLook('recording');
      setMicLost(false);
      w.startTime = null;
      w.starting = true;
      // A stop that came with no recorder belonged to no recording of this page: the native side
      // sends a stop that it took before the start right after that start.
      w.stopPending = false;
      // A recorder still left from an earlier recording lets its microphone go.
      w.recorder?.cancel();
      const rec = new AudioRecorder();
      w.recorder = rec;
      level.current = 0;
      rec.onLevel((v) => {
        level.current = v;
      });
      rec.onLost(() => {
        if (w.recorder !== rec) return;
        log('microphone lost mid-recording');
        setMicLost(true);
        invoke('toggle_dictation').catch(() => {});
      });
      // At the capture limit the recording ends as if the user had pressed stop, and is sent.
      rec.onLimit(() => {
        if (w.recorder === rec) invoke('toggle_dictation').catch(() => {});
      });
      // On the PCM path the samples cross while the user speaks; a refused block makes the stop
      // send the whole recording instead.
      rec.streamTo(
        (args) => invoke('stream_audio', args),
        (e) => log(`audio stream refused: ${errorText(e)}`),
      );

      // The microphone opens at once, on the device of the last settings answer (the system
      // default before any), while the settings are read: waiting for them first cost every
      // start a round trip, tens of ms on a busy machine. The answer still decides: when it
      // names another device, the recorder opens that one before it keeps any sample.
      const guess = w.device;
      const configured = invoke('get_settings').then(
        (settings) => {
          if (settings && typeof settings.wave_style === 'string') setWaveStyle(settings.wave_style);
          w.device = settings?.mic_device_id || null;
          roadMark('settings');
          return w.device;
        },
        () => {
          // Default microphone, wave style unchanged.
          roadMark('settings');
          return null;
        },
      );

      try {
        await rec.start(guess, configured);
      } catch (e) {
        if (w.recorder !== rec) {
          rec.cancel();
          return;
        }
        w.starting = false;
        w.stopPending = false;
        setWaiting(false);
        log(`recorder failed: ${errorText(e)}`);
        setLook('error');
        setMessage(TEXT_MIC_UNAVAILABLE);
        cancelLater(ERROR_CANCEL_MS);
        return;
      }
      // A cancel that came while the microphone was opening must not leave it recording.
      if (w.recorder !== rec) {
        rec.cancel();
        return;
      }
      // The timer and the recording look begin with the first captured sample.
      w.startTime = performance.now();
      setWaiting(false);
      setTiming(true);
      log('recorder started');
      w.starting = false;
      if (w.stopPending) {
        w.stopPending = false;
        stop();
      }
    };

    // Repaint loop: the canvas changes at every frame, so the transparent window is redrawn
    // at every display refresh while the page stays loaded.
    let flag = false;
    let repaintFrame = 0;
    const repaintCtx = repaintCanvas.current?.getContext('2d');
    const repaint = () => {
      flag = !flag;
      if (repaintCtx) {
        repaintCtx.clearRect(0, 0, 8, 8);
        repaintCtx.fillStyle = flag ? 'rgba(0,0,0,0.004)' : 'rgba(0,0,0,0.008)';
        repaintCtx.fillRect(0, 0, 8, 8);
      }
      repaintFrame = requestAnimationFrame(repaint);
    };
    repaintFrame = requestAnimationFrame(repaint);

    // Once per run, since the page stays loaded; a newer version installs and ends the program.
    silentUpdate();
    warmUpMicrophone();
    warmUpAudio();

    invoke('overlay_scale', { dpr: window.devicePixelRatio || 1 }).catch(() => {});
    invoke('overlay_layout')
      .then((reply) => {
        w.layout = reply;
        applyLayout(w.layout);
      })
      .catch(() => {});
    const onResize = () => applyLayout(w.layout);
    window.addEventListener('resize', onResize);

    const registrations = [
      // A start sent before this page said it was ready comes once more after; a page that
      // heard the first keeps its recorder and drops the second, and the stop that comes with it.
      listen('start-recording', (e) => {
        const again = e?.payload?.again === true;
        if (again && w.heardStart) {
          w.dropAgainStop = true;
          return;
        }
        w.heardStart = true;
        w.dropAgainStop = false;
        start();
      }),
      listen('stop-recording', (e) => {
        if (e?.payload?.again === true && w.dropAgainStop) {
          w.dropAgainStop = false;
          return;
        }
        stop();
      }),
      listen('mic-lost', () => setMicLost(true)),
      listen('cancel-recording', () => {
        setWaiting(false);
        setTiming(false);
        const rec = w.recorder;
        w.recorder = null;
        w.stopPending = false;
        rec?.cancel();
      }),
      listen('transcription-done', () => setLook('recording')),
      listen('transcription-error', (e) => {
        const payload = e?.payload;
        setLook('error');
        setMessage(payload == null || payload === '' ? TEXT_TRANSCRIPTION_ERROR : String(payload));
        cancelLater(ERROR_CANCEL_MS);
      }),
    ];
    for (const r of registrations) r.catch(() => {});

    const onKey = (e) => {
      if (e.key === 'Escape') cancelDictation();
    };
    window.addEventListener('keydown', onKey);

    // Only once, and only after the listeners: the native side waits for it before it sends
    // "start-recording".
    registrations[5]
      .then(() => {
        if (!disposed) return invoke('overlay_ready');
        return undefined;
      })
      .catch(() => {});

    return () => {
      disposed = true;
      cancelAnimationFrame(repaintFrame);
      window.removeEventListener('resize', onResize);
      window.removeEventListener('keydown', onKey);
      withdrawCancels();
      for (const r of registrations) r.then((unlisten) => unlisten()).catch(() => {});
      w.recorder?.cancel();
      w.recorder = null;
    };
  }, []);

  // The timer runs while the look is "recording" and a recording is under way.
  useEffect(() => {
    if (look !== 'recording' || !timing) return undefined;
    const id = setInterval(() => {
      const t = work.current.startTime;
      if (t !== null) setElapsed(performance.now() - t);
    }, TIMER_TICK_MS);
    return () => clearInterval(id);
  }, [look, timing]);

  let label;
  if (look === 'recording') label = formatElapsed(elapsed);
  else if (look === 'transcribing') label = micLost ? 'Micro débranché' : 'Transcription…';
  else label = 'Oups';

  return (
    <div
      class={`overlay overlay--${look}${micLost ? ' overlay--micro-perdu' : ''}${
        waiting && look === 'recording' ? ' overlay--attente' : ''
      }`}
    >
      <canvas class="overlay__repeint" width="8" height="8" aria-hidden="true" ref={repaintCanvas} />
      <span class="overlay__point" aria-hidden="true" />
      <div class="overlay__centre">
        {look === 'recording' && (
          <Waveform level={level} style={waveStyle}>
            <span class="overlay__mic-wrap">
              <svg class="overlay__mic" viewBox={MIC_VIEW_BOX} xmlns="http://www.w3.org/2000/svg">
                <path d={MIC_PATH} />
              </svg>
            </span>
          </Waveform>
        )}
        {look === 'transcribing' && <span class="overlay__filet" />}
        {look === 'error' && <span class="overlay__erreur">{message}</span>}
      </div>
      <span class="overlay__etiquette">{label}</span>
    </div>
  );
}

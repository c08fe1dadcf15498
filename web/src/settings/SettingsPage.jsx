import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../framework/core.js';
import { listen, emit } from '../framework/event.js';
import { getVersion } from '../framework/app.js';
import * as autostart from '../framework/autostart.js';
import { getCurrentWindow, DRAG_REGION_ATTR } from '../framework/window.js';
import { isLinux } from './platform.js';
import { PageContext } from './page.js';
import Guard from './Guard.jsx';
import HomeTab from './HomeTab.jsx';
import DictionaryTab from './DictionaryTab.jsx';
import AppearanceTab from './AppearanceTab.jsx';
import AdvancedTab from './AdvancedTab.jsx';

/** The record the controls show until get_settings answers; the question stays hidden meanwhile. */
export const INITIAL_SETTINGS = Object.freeze({
  shortcut: 'Ctrl+Alt+Space',
  mode: 'transcribe',
  language: 'fr',
  mic_device_id: null,
  autostart: true,
  wave_style: 'bars',
  shortcut_mode: 'toggle',
  share_usage: false,
  usage_prompted: true,
});

const SAVED_MS = 1200;

/** Whether an event's payload can stand for the settings record. */
function isSettingsRecord(payload) {
  return typeof payload === 'object' && payload !== null && !Array.isArray(payload);
}

const TABS = [
  { id: 'accueil', label: 'Accueil', Body: HomeTab },
  { id: 'dictionnaire', label: 'Dictionnaire', Body: DictionaryTab },
  { id: 'apparence', label: 'Apparence', Body: AppearanceTab },
  { id: 'avance', label: 'Avancé', Body: AdvancedTab },
];

const drag = { [DRAG_REGION_ATTR]: '' };
// The framework's drag handling looks up through the ancestors; these keep their own clicks.
const noDrag = { [DRAG_REGION_ATTR]: 'false' };

function MinimiseGlyph() {
  return (
    <svg viewBox="0 0 10 10" aria-hidden="true">
      <path d="M1 5H9" fill="none" stroke="currentColor" stroke-width="1.2" stroke-linecap="round" />
    </svg>
  );
}

function CloseGlyph() {
  return (
    <svg viewBox="0 0 10 10" aria-hidden="true">
      <path d="M1.5 1.5L8.5 8.5M8.5 1.5L1.5 8.5" fill="none" stroke="currentColor" stroke-width="1.2" stroke-linecap="round" />
    </svg>
  );
}

function TitleBar({ hasKey }) {
  const [version, setVersion] = useState('');
  useEffect(() => {
    getVersion()
      .then((v) => setVersion(v ?? ''))
      .catch(() => {});
  }, []);
  const win = getCurrentWindow();
  return (
    <header class="titlebar" {...drag}>
      <div class="titlebar__marque" {...drag}>
        <span class="titlebar__logo" {...drag}>
          tell<span {...noDrag}>owisp</span>
        </span>
        {version !== '' && (
          <span class="titlebar__version" {...drag}>
            {version}
          </span>
        )}
      </div>
      <div class="titlebar__controls" {...noDrag}>
        {hasKey ? (
          <span class="etat" title="Prêt à dicter">
            Prêt
          </span>
        ) : (
          <span class="etat is-off" title="Clé Groq absente">
            Clé absente
          </span>
        )}
        <button type="button" class="titlebar__btn" aria-label="Réduire" onClick={() => win.minimize().catch(() => {})}>
          <MinimiseGlyph />
        </button>
        <button
          type="button"
          class="titlebar__btn titlebar__btn--close"
          aria-label="Fermer"
          onClick={() => win.close().catch(() => {})}
        >
          <CloseGlyph />
        </button>
      </div>
    </header>
  );
}

async function listMicrophones() {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    return devices.filter((d) => d.kind === 'audioinput').map((d) => ({ deviceId: d.deviceId, label: d.label }));
  } finally {
    for (const track of stream.getTracks()) track.stop();
  }
}

export default function SettingsPage() {
  const [settings, setSettings] = useState(INITIAL_SETTINGS);
  const [keyInput, setKeyInput] = useState('');
  const [hasKey, setHasKey] = useState(false);
  const [keyMessage, setKeyMessage] = useState('');
  const [microphones, setMicrophones] = useState([]);
  const [saved, setSaved] = useState(false);
  const [systemShortcut, setSystemShortcut] = useState(null);
  const [systemShortcutMessage, setSystemShortcutMessage] = useState('');
  const [activeTab, setActiveTab] = useState('accueil');
  const [capturing, setCapturing] = useState(false);
  const [version, setVersion] = useState('');
  const [updateState, setUpdateState] = useState(null);

  // Until get_settings has answered, the shown record is the defaults: a save then would
  // overwrite the stored settings with them. The changes made meanwhile are kept instead and
  // stored on top of the record once it is read ({changes} while loading, null after).
  const loading = useRef({ changes: {} });
  const shown = useRef(settings);
  shown.current = settings;

  useEffect(() => {
    getVersion()
      .then((v) => setVersion(v ?? ''))
      .catch(() => {});

    let gone = false;
    let unlisten = null;
    // Only a whole record replaces the shown one; anything else would leave the page without one.
    listen('settings-changed', (e) => {
      if (isSettingsRecord(e?.payload)) setSettings(e.payload);
    })
      .then((off) => {
        if (gone) off().catch(() => {});
        else unlisten = off;
      })
      .catch(() => {});

    (async () => {
      let stored;
      try {
        stored = await invoke('get_settings');
      } catch {
        // The shown record stays; from now on every change is saved at once, the changes made
        // while loading first.
        const early = loading.current.changes;
        loading.current = null;
        if (Object.keys(early).length > 0) store(shown.current);
        return;
      }
      try {
        const early = loading.current.changes;
        loading.current = null;
        if (Object.keys(early).length > 0) store({ ...stored, ...early });
        else setSettings(stored);
        setHasKey((await invoke('has_groq_key')) === true);
      } catch {
        return;
      }
      if (isLinux()) {
        try {
          setSystemShortcut((await invoke('gnome_shortcut_status')) ?? null);
        } catch {
          // The card then reads as inactive.
        }
      }
      try {
        const mics = await listMicrophones();
        if (!gone) setMicrophones(mics);
      } catch {
        // No permission or no device: the selector offers the system default only.
      }
    })();

    return () => {
      gone = true;
      unlisten?.().catch(() => {});
    };
  }, []);

  // Every preference control stores the whole record through here.
  const save = (next) => {
    if (loading.current) {
      const { changes } = loading.current;
      for (const [k, v] of Object.entries(next)) if (v !== shown.current[k]) changes[k] = v;
      // Both controls of the sharing choice answer the question as well.
      if ('share_usage' in changes) changes.usage_prompted = true;
      shown.current = next;
      setSettings(next);
      return Promise.resolve();
    }
    return store(next);
  };

  const store = async (next) => {
    shown.current = next;
    setSettings(next);
    try {
      await invoke('set_settings', { settings: next });
      await emit('settings-changed', next);
      const registered = await autostart.isEnabled();
      if (next.autostart && !registered) await autostart.enable();
      else if (!next.autostart && registered) await autostart.disable();
    } catch {
      return;
    }
    setSaved(true);
    setTimeout(() => setSaved(false), SAVED_MS);
  };

  const page = {
    settings,
    save,
    hasKey,
    setHasKey,
    keyInput,
    setKeyInput,
    keyMessage,
    setKeyMessage,
    microphones,
    systemShortcut,
    setSystemShortcut,
    systemShortcutMessage,
    setSystemShortcutMessage,
    setActiveTab,
    capturing,
    setCapturing,
    version,
    updateState,
    setUpdateState,
  };

  const Body = TABS.find((t) => t.id === activeTab).Body;

  return (
    <PageContext.Provider value={page}>
      <div class="settings">
        <TitleBar hasKey={hasKey} />
        <nav class="onglets" role="tablist">
          {TABS.map((t) => (
            <button
              type="button"
              key={t.id}
              role="tab"
              aria-selected={t.id === activeTab ? 'true' : 'false'}
              class={`puce${t.id === activeTab ? ' is-active' : ''}`}
              onClick={() => setActiveTab(t.id)}
            >
              {t.label}
            </button>
          ))}
        </nav>
        <main class="settings__body">
          <Guard key={activeTab}>
            <Body />
          </Guard>
          <p class="settings__saved">{saved ? 'Enregistré.' : ''}</p>
        </main>
      </div>
    </PageContext.Provider>
  );
}

import { Fragment } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../framework/core.js';
import { usePage } from './page.js';
import { useEvent } from './useEvent.js';
import { isLinux } from './platform.js';
import Card from './Card.jsx';
import Guard from './Guard.jsx';
import SharingBlock from './SharingBlock.jsx';
import BrimSelect from '../components/BrimSelect.jsx';
import ShortcutCapture from '../components/ShortcutCapture.jsx';
import { ButtonIcon } from '../components/Icon.jsx';
import {
  frNumber,
  monthHeading,
  speakingTime,
  dictationsWord,
  costText,
  metaLine,
  listTime,
  shortcutCaps,
} from './format.js';

export const LANGUAGES = [
  { value: 'fr', label: 'Français' },
  { value: 'en', label: 'English' },
  { value: 'es', label: 'Español' },
  { value: 'de', label: 'Deutsch' },
  { value: 'it', label: 'Italiano' },
];

const COPIED_MS = 1500;
const CLOCK_MS = 30000;

function UsagePanel() {
  const [summary, setSummary] = useState(null);
  const refresh = () =>
    invoke('get_usage')
      .then((s) => setSummary(s))
      .catch(() => {});
  useEffect(() => {
    refresh();
  }, []);
  useEvent('usage-changed', refresh);

  if (!summary) return null;
  return (
    <div class="conso" aria-live="polite">
      <span class="conso__titre">{monthHeading(summary.month)}</span>
      {summary.dictations === 0 ? (
        <span class="conso__vide">Aucune dictée pour l'instant.</span>
      ) : (
        <>
          <span class="conso__val">
            <strong>{speakingTime(summary.spoken_ms)}</strong> de parole
          </span>
          <span class="conso__val">
            <strong>{frNumber(summary.dictations)}</strong> {dictationsWord(summary.dictations)}
          </span>
          <span class="conso__val">
            <strong>{frNumber(summary.words)}</strong> mots
          </span>
          <span class="conso__val" title="Estimation du coût Groq : 10 s minimum par dictée">
            <strong>{costText(summary.cost_usd)}</strong> Groq
          </span>
        </>
      )}
    </div>
  );
}

function Hero() {
  const { settings, save, capturing, setCapturing } = usePage();
  const hold = settings.shortcut_mode === 'hold';
  const caps = shortcutCaps(settings.shortcut);
  return (
    <section class="heros">
      <h1 class="heros__titre">
        Parlez. <em>C'est déjà écrit.</em>
      </h1>
      <p class="heros__phrase">
        {hold
          ? 'Maintiens le raccourci pour parler, relâche-le pour coller le texte là où est ton curseur.'
          : 'Un appui pour parler, un second pour coller le texte là où est ton curseur.'}
      </p>
      {capturing ? (
        <div class="heros__capture">
          <ShortcutCapture
            shortcut={settings.shortcut}
            onAccelerator={(text) => {
              save({ ...settings, shortcut: text });
              setCapturing(false);
            }}
          />
          <button type="button" class="btn-verre" onClick={() => setCapturing(false)}>
            Annuler
          </button>
        </div>
      ) : (
        <div class="heros__touches">
          {caps.map((cap, i) => (
            <Fragment key={i}>
              {i > 0 && (
                <span class="heros__plus" aria-hidden="true">
                  +
                </span>
              )}
              <kbd class={`touche heros__touche${cap.large ? ' is-large' : ''}`}>{cap.text}</kbd>
            </Fragment>
          ))}
          <button type="button" class="btn-verre heros__changer" onClick={() => setCapturing(true)}>
            <ButtonIcon name="keyboard" />
            Changer
          </button>
        </div>
      )}
      {/* Drawn apart: failing, the panel is absent, as when get_usage fails. */}
      <Guard fallback={null}>
        <UsagePanel />
      </Guard>
    </section>
  );
}

function SharingQuestion() {
  const { settings, save } = usePage();
  const answer = (share) => save({ ...settings, share_usage: share, usage_prompted: true });
  return (
    <Card
      icon="chart-simple"
      sharing
      title="Nous aider à fixer un prix juste ?"
      subtitle="Tellowisp peut envoyer des statistiques anonymes sur ton usage du mois."
    >
      <SharingBlock />
      <div class="settings__row">
        <button type="button" class="btn-cerise" onClick={() => answer(true)}>
          Oui, j'accepte
        </button>
        <button type="button" class="btn-verre" onClick={() => answer(false)}>
          Non merci
        </button>
      </div>
      <p class="partage__jamais">Tu pourras changer d'avis dans l'onglet Avancé.</p>
    </Card>
  );
}

function HistoryCard() {
  const { settings } = usePage();
  const [entries, setEntries] = useState([]);
  const [copied, setCopied] = useState(null);
  const [clock, setClock] = useState(() => Date.now());

  const refresh = () =>
    invoke('get_history')
      .then((list) => setEntries(Array.isArray(list) ? list : []))
      .catch(() => {});

  useEffect(() => {
    refresh();
    const tick = setInterval(() => setClock(Date.now()), CLOCK_MS);
    return () => clearInterval(tick);
  }, []);
  useEvent('history-changed', () => {
    setClock(Date.now());
    refresh();
  });

  const copy = async (index) => {
    try {
      await invoke('copy_history_entry', { index });
    } catch {
      return;
    }
    setCopied(index);
    setTimeout(() => setCopied((c) => (c === index ? null : c)), COPIED_MS);
  };

  const [newest, ...older] = entries;
  return (
    <Card icon="wand-magic-sparkles" title="Dernière dictée" subtitle="Toujours récupérable, même si le collage a raté.">
      {!newest ? (
        <p class="historique__vide">
          Aucune dictée pour l'instant. Appuie sur <strong>{settings.shortcut}</strong>, parle, puis appuie à nouveau.
        </p>
      ) : (
        <>
          <div class="historique__texte">{newest.text}</div>
          <div class="historique__meta">
            <span>{metaLine(clock, newest)}</span>
            <button type="button" class="btn-cerise" onClick={() => copy(0)}>
              {copied === 0 ? 'Copié' : 'Copier'}
            </button>
          </div>
          {older.length > 0 && (
            <ul class="historique__liste">
              {older.map((e, i) => (
                <li key={`${i + 1}-${e.at}`}>
                  <button type="button" title="Copier cette dictée" onClick={() => copy(i + 1)}>
                    <span class="historique__extrait">{e.text}</span>
                    <span class="historique__heure">{copied === i + 1 ? 'Copié' : listTime(clock, e.at)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </Card>
  );
}

function Choice({ options, isOn, onPick }) {
  return (
    <div class="choix">
      {options.map((o) => (
        <button
          type="button"
          key={o.value}
          class={isOn(o.value) ? 'is-on' : ''}
          aria-pressed={isOn(o.value) ? 'true' : 'false'}
          onClick={() => onPick(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

function Row({ title, small, children }) {
  return (
    <div class="ligne">
      <div class="ligne-lib">
        <span class="ligne-lib__titre">{title}</span>
        {small}
      </div>
      <div class="ligne-valeur">{children}</div>
    </div>
  );
}

function DictationCard() {
  const { settings, save, microphones, hasKey, setActiveTab } = usePage();
  const hold = settings.shortcut_mode === 'hold';
  const translate = settings.mode === 'translate';
  const mics = [
    { value: '', label: 'Défaut système' },
    ...microphones.map((m) => ({ value: m.deviceId, label: m.label || m.deviceId })),
  ];
  return (
    <Card icon="language" title="Dictée">
      <Row title="Sortie" small={<span class="ligne-lib__petit">Garder ta langue, ou traduire en anglais.</span>}>
        <Choice
          options={[
            { value: 'transcribe', label: 'Transcrire' },
            { value: 'translate', label: 'Traduire' },
          ]}
          isOn={(v) => settings.mode === v}
          onPick={(v) => save({ ...settings, mode: v })}
        />
      </Row>
      <Row
        title="Raccourci"
        small={
          <>
            <span class="ligne-lib__petit">
              {hold
                ? 'Tu parles tant que tu maintiens le raccourci. Le texte se colle quand tu le relâches.'
                : 'Un appui lance la dictée, un second appui colle le texte.'}
            </span>
            {hold && isLinux() && (
              <span class="ligne-lib__petit">
                Sous Linux, un raccourci système (GNOME) fait toujours deux appuis. Pour maintenir, lie{' '}
                <code class="settings__code">tellowisp --start</code> à l'appui et{' '}
                <code class="settings__code">tellowisp --stop</code> au relâchement.
              </span>
            )}
          </>
        }
      >
        <Choice
          options={[
            { value: 'hold', label: 'Maintenir' },
            { value: 'toggle', label: 'Deux appuis' },
          ]}
          isOn={(v) => (v === 'hold' ? hold : !hold)}
          onPick={(v) => save({ ...settings, shortcut_mode: v })}
        />
      </Row>
      <Row
        title="Langue parlée"
        small={translate && <span class="ligne-lib__petit">La traduction écrit toujours en anglais.</span>}
      >
        <BrimSelect
          options={LANGUAGES}
          value={settings.language}
          disabled={translate}
          onChange={(v) => save({ ...settings, language: v })}
        />
      </Row>
      <Row title="Micro">
        <BrimSelect
          options={mics}
          value={settings.mic_device_id ?? ''}
          onChange={(v) => save({ ...settings, mic_device_id: v === '' ? null : v })}
        />
      </Row>
      <Row
        title="Clé Groq"
        small={
          <span class="ligne-lib__petit">{hasKey ? 'Enregistrée dans le trousseau.' : 'Nécessaire pour dicter.'}</span>
        }
      >
        {hasKey ? (
          <span class="etat">Active</span>
        ) : (
          <button type="button" class="btn-cerise" onClick={() => setActiveTab('avance')}>
            Ajouter une clé
          </button>
        )}
      </Row>
      <label class="ligne">
        <span class="ligne-lib">
          <span class="ligne-lib__titre">Lancer au démarrage</span>
        </span>
        <span class="ligne-valeur">
          <input
            type="checkbox"
            class="interrupteur"
            checked={settings.autostart}
            onChange={(e) => save({ ...settings, autostart: e.currentTarget.checked })}
          />
        </span>
      </label>
    </Card>
  );
}

export default function HomeTab() {
  const { settings } = usePage();
  return (
    <>
      <Guard>
        <Hero />
      </Guard>
      {settings.usage_prompted === false && (
        <Guard>
          <SharingQuestion />
        </Guard>
      )}
      <Guard>
        <HistoryCard />
      </Guard>
      <Guard>
        <DictationCard />
      </Guard>
    </>
  );
}

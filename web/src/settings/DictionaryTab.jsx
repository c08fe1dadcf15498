import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../framework/core.js';
import Card from './Card.jsx';
import Guard from './Guard.jsx';
import { iconUrl } from '../components/Icon.jsx';

/** Trimmed, with each run of white space made one space. */
export const tidy = (text) => text.trim().replace(/\s+/g, ' ');

const EMPTY_VIEW = { words: [], sent_words: 0, corrections: [] };

function RemoveButton({ label, onClick }) {
  return (
    <button type="button" class="settings__chip-remove" aria-label={label} onClick={onClick}>
      <img src={iconUrl('xmark')} alt="" />
    </button>
  );
}

/**
 * The corrections of `latest` without the one shown at position `index` of `shown`: the same
 * position while no write came between, else the same pair wherever it now is.
 */
function withoutCorrection(latest, shown, index) {
  const c = shown.corrections[index];
  const at =
    latest.corrections === shown.corrections
      ? index
      : latest.corrections.findIndex((x) => x.heard === c.heard && x.written === c.written);
  return latest.corrections.filter((_, j) => j !== at);
}

/** A text field of the dictionary; Enter in it does what its card's "Ajouter" does. */
function Field({ placeholder, value, set, onEnter }) {
  return (
    <input
      class="champ"
      type="text"
      placeholder={placeholder}
      value={value}
      onInput={(e) => set(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          onEnter();
        }
      }}
    />
  );
}

/** A chip's text: one line, cut with an ellipsis when long, whole in its tooltip. */
function ChipText({ class: cls = 'settings__chip-text', text }) {
  return (
    <span class={cls} title={text}>
      {text}
    </span>
  );
}

function WordsCard({ view, write }) {
  const [word, setWord] = useState('');
  const candidate = tidy(word);
  const wordDuplicate = candidate !== '' && view.words.some((w) => w.toLowerCase() === candidate.toLowerCase());
  const canAddWord = candidate !== '' && !wordDuplicate;
  const addWord = () => {
    if (!canAddWord) return;
    setWord('');
    write((v) => ({ words: [...v.words, candidate], corrections: v.corrections }));
  };

  return (
    <Card
      icon="book"
      title="Mots à préférer"
      subtitle="Ils aident Tellowisp à bien écrire tes noms propres et tes termes de métier."
    >
      <div class="settings__row settings__row--input">
        <Field placeholder="Stellaris" value={word} set={setWord} onEnter={addWord} />
        <button type="button" class="btn-cerise" disabled={!canAddWord} onClick={addWord}>
          Ajouter
        </button>
      </div>
      {wordDuplicate && <p class="settings__status">Ce mot est déjà dans le dictionnaire.</p>}
      {view.words.length > 0 && (
        <ul class="settings__chips">
          {view.words.map((w, i) => (
            <li key={`${i}-${w}`} class={`settings__chip${i >= view.sent_words ? ' settings__chip--unsent' : ''}`}>
              <ChipText text={w} />
              <RemoveButton
                label={`Supprimer ${w}`}
                onClick={() => write((v) => ({ words: v.words.filter((x) => x !== w), corrections: v.corrections }))}
              />
            </li>
          ))}
        </ul>
      )}
      {view.sent_words < view.words.length && (
        <p class="settings__status">
          Liste trop longue : seuls les {view.sent_words} premiers mots sont transmis. Les mots grisés ne le sont pas.
        </p>
      )}
    </Card>
  );
}

function CorrectionsCard({ view, write, error }) {
  const [heard, setHeard] = useState('');
  const [written, setWritten] = useState('');
  const newHeard = tidy(heard);
  const newWritten = tidy(written);
  const pairDuplicate =
    newHeard !== '' && view.corrections.some((c) => c.heard.toLowerCase() === newHeard.toLowerCase());
  const canAddPair = newHeard !== '' && newWritten !== '' && !pairDuplicate;
  const addPair = () => {
    if (!canAddPair) return;
    setHeard('');
    setWritten('');
    write((v) => ({ words: v.words, corrections: [...v.corrections, { heard: newHeard, written: newWritten }] }));
  };

  return (
    <Card
      icon="wand-magic-sparkles"
      title="Corrections"
      subtitle="Elles remplacent un mot mal entendu par la bonne écriture, après la transcription."
    >
      <div class="settings__row settings__row--input">
        <Field placeholder="Entendu : tello wisp" value={heard} set={setHeard} onEnter={addPair} />
        <Field placeholder="Écrit : Tellowisp" value={written} set={setWritten} onEnter={addPair} />
        <button type="button" class="btn-cerise" disabled={!canAddPair} onClick={addPair}>
          Ajouter
        </button>
      </div>
      {pairDuplicate && <p class="settings__status">Une correction existe déjà pour ce mot.</p>}
      {view.corrections.length > 0 && (
        <ul class="settings__chips">
          {view.corrections.map((c, i) => (
            <li key={`${i}-${c.heard}`} class="settings__chip">
              <ChipText class="settings__chip-text settings__chip-heard" text={c.heard} />
              <span aria-hidden="true">→</span>
              <ChipText text={c.written} />
              <RemoveButton
                label={`Supprimer la correction ${c.heard}`}
                onClick={() => write((v) => ({ words: v.words, corrections: withoutCorrection(v, view, i) }))}
              />
            </li>
          ))}
        </ul>
      )}
      {error !== '' && <p class="settings__status">{error}</p>}
    </Card>
  );
}

export default function DictionaryTab() {
  const [view, setView] = useState(EMPTY_VIEW);
  const [error, setError] = useState('');

  // Writes run one after the other, each from the view the one before left, so that quick edits
  // cannot undo each other while replies are slow. `latest` is that view, ahead of the render.
  const latest = useRef(EMPTY_VIEW);
  const queue = useRef(Promise.resolve());
  const show = (v) => {
    latest.current = v;
    setView(v);
  };

  useEffect(() => {
    queue.current = invoke('get_dictionary')
      .then(show)
      .catch(() => {});
  }, []);

  // The native side normalises what it keeps, so its reply is what the tab shows. `edit` makes
  // the complete new lists from the latest view.
  const write = (edit) => {
    queue.current = queue.current.then(async () => {
      const { words, corrections } = edit(latest.current);
      try {
        show(await invoke('set_dictionary', { dictionary: { words, corrections } }));
        setError('');
      } catch (e) {
        setError(String(e));
      }
    });
  };

  return (
    <>
      <Guard>
        <WordsCard view={view} write={write} />
      </Guard>
      <Guard>
        <CorrectionsCard view={view} write={write} error={error} />
      </Guard>
    </>
  );
}

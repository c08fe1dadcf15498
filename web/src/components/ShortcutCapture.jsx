import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { readKeyPress } from './keycodes.js';

/**
 * Shows the stored shortcut as key marks; once clicked, listens for a combination and hands
 * its accelerator text to `onAccelerator`.
 */
export default function ShortcutCapture({ shortcut, onAccelerator }) {
  const [listening, setListening] = useState(false);
  const [prompt, setPrompt] = useState('');
  const buttonRef = useRef(null);
  const handOver = useRef(onAccelerator);
  handOver.current = onAccelerator;

  // Attached as soon as listening renders, so a press right after the click is not missed.
  useLayoutEffect(() => {
    if (!listening) return undefined;
    // Capture phase on the window: the capture sees every press before the rest of the page.
    const onKey = (e) => {
      e.preventDefault();
      e.stopPropagation();
      const press = readKeyPress(e);
      if (press.kind === 'escape') {
        setListening(false);
        setPrompt('');
      } else if (press.kind === 'modifier') {
        setPrompt('Ajoutez une touche…');
      } else if (press.kind === 'unsupported') {
        setPrompt('Touche non prise en charge.');
      } else {
        setListening(false);
        setPrompt('');
        buttonRef.current?.blur();
        handOver.current(press.text);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [listening]);

  const start = () => {
    setListening(true);
    setPrompt('Appuyez sur la combinaison…');
  };
  const stop = () => {
    setListening(false);
    setPrompt('');
  };

  const pieces = String(shortcut)
    .split('+')
    .filter((p) => p !== '');

  return (
    <button
      type="button"
      ref={buttonRef}
      class={`shortcut-capture${listening ? ' is-capturing' : ''}`}
      onClick={start}
      onBlur={stop}
    >
      {prompt ? (
        <span class="shortcut-capture__prompt">{prompt}</span>
      ) : (
        <span class="shortcut-capture__keys">
          {pieces.map((p, i) => (
            <span class="shortcut-capture__key" key={i}>
              {p}
            </span>
          ))}
        </span>
      )}
    </button>
  );
}

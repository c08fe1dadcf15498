import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../framework/core.js';

const BULLETS = [
  'un identifiant tiré au hasard pour cette installation',
  'les totaux du mois : dictées, mots, temps de parole',
  'la version de Tellowisp et le système (Windows, macOS ou Linux)',
  'la langue et le mode (transcription ou traduction)',
];

/** What the anonymous report holds, with the exact report a click away. */
export default function SharingBlock() {
  const [preview, setPreview] = useState(null);
  useEffect(() => {
    invoke('usage_report_preview')
      .then((r) => setPreview(r))
      .catch(() => {});
  }, []);
  return (
    <>
      <ul class="partage__liste">
        {BULLETS.map((b) => (
          <li key={b}>{b}</li>
        ))}
      </ul>
      <p class="partage__jamais">Jamais le texte dicté, ni ta clé, ni ton nom. Une fois par jour au plus.</p>
      <details class="partage__detail">
        <summary>Voir exactement ce qui part</summary>
        {preview !== null && <pre class="partage__json">{JSON.stringify(preview, null, 2)}</pre>}
      </details>
    </>
  );
}

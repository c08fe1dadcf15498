import { usePage } from './page.js';
import Card from './Card.jsx';
import { Waveform, usePreviewLevel } from '../overlay/waveform.jsx';
import { iconUrl } from '../components/Icon.jsx';

export const WAVE_STYLES = [
  { value: 'bars', label: 'Barres' },
  { value: 'dots', label: 'Points' },
  { value: 'curve', label: 'Courbe' },
  { value: 'filled', label: 'Zone pleine' },
];

export default function AppearanceTab() {
  const { settings, save } = usePage();
  // One generated level drives all four previews while the tab is shown.
  const level = usePreviewLevel();
  return (
    <Card icon="waveform-lines" title="Visualisation" subtitle="Le dessin qui suit ta voix pendant la dictée.">
      <div class="settings__styles" role="radiogroup" aria-label="Style de visualisation">
        {WAVE_STYLES.map((s) => {
          const on = settings.wave_style === s.value;
          return (
            <button
              type="button"
              key={s.value}
              role="radio"
              aria-checked={on ? 'true' : 'false'}
              class={`settings__style${on ? ' settings__style--on' : ''}`}
              onClick={() => save({ ...settings, wave_style: s.value })}
            >
              <span class="settings__style-preview">
                <Waveform level={level} style={s.value}>
                  <img class="settings__style-mic" src={iconUrl('microphone-lines')} alt="" />
                </Waveform>
              </span>
              {s.label}
            </button>
          );
        })}
      </div>
    </Card>
  );
}

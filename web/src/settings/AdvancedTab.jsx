import { invoke } from '../framework/core.js';
import { usePage } from './page.js';
import { isLinux, KEYS_PAGE, KEY_PREFIX } from './platform.js';
import Card from './Card.jsx';
import Guard from './Guard.jsx';
import SharingBlock from './SharingBlock.jsx';
import { manualUpdateCheck, updateStateText } from '../update/update.js';

function KeyCard() {
  const { hasKey, setHasKey, keyInput, setKeyInput, keyMessage, setKeyMessage } = usePage();

  const store = async () => {
    try {
      await invoke('set_groq_key', { key: keyInput });
    } catch (e) {
      setKeyMessage(String(e));
      return;
    }
    setKeyInput('');
    setHasKey(true);
    setKeyMessage('Clé enregistrée.');
  };

  const remove = async () => {
    try {
      await invoke('clear_groq_key');
    } catch (e) {
      setKeyMessage(String(e));
      return;
    }
    setHasKey(false);
    setKeyMessage('Clé supprimée.');
  };

  return (
    <Card
      icon="key"
      title="Clé API Groq"
      subtitle={
        <>
          {hasKey ? 'Une clé est enregistrée dans le trousseau du système.' : 'Aucune clé enregistrée.'}{' '}
          <a href={KEYS_PAGE} target="_blank" rel="noreferrer">
            Obtenir une clé
          </a>
        </>
      }
    >
      <input
        class="champ"
        type="password"
        autocomplete="off"
        placeholder={`${KEY_PREFIX}...`}
        value={keyInput}
        onInput={(e) => setKeyInput(e.currentTarget.value)}
      />
      <div class="settings__row">
        <button type="button" class="btn-cerise" disabled={keyInput.trim() === ''} onClick={store}>
          Enregistrer
        </button>
        <button
          type="button"
          class="btn-verre"
          onClick={() => setKeyMessage(hasKey ? 'Clé présente (test réel à la 1re dictée).' : 'Aucune clé.')}
        >
          Tester
        </button>
        {hasKey && (
          <button type="button" class="btn-verre is-danger" onClick={remove}>
            Supprimer
          </button>
        )}
      </div>
      {keyMessage !== '' && <p class="settings__status">{keyMessage}</p>}
    </Card>
  );
}

function SystemShortcutCard() {
  const { settings, systemShortcut, setSystemShortcut, systemShortcutMessage, setSystemShortcutMessage } = usePage();

  const install = async () => {
    try {
      await invoke('install_gnome_shortcut', { accelerator: settings.shortcut });
      setSystemShortcut((await invoke('gnome_shortcut_status')) ?? null);
    } catch (e) {
      setSystemShortcutMessage(String(e));
      return;
    }
    setSystemShortcutMessage('Raccourci système activé.');
  };

  const remove = async () => {
    try {
      await invoke('remove_gnome_shortcut');
    } catch (e) {
      setSystemShortcutMessage(String(e));
      return;
    }
    setSystemShortcut(null);
    setSystemShortcutMessage('Raccourci système désactivé.');
  };

  const active = typeof systemShortcut === 'string';
  return (
    <Card
      icon="keyboard"
      title="Raccourci système"
      subtitle="Sous Wayland, le raccourci doit être enregistré au niveau du système."
    >
      <p class="settings__status">
        {active ? (
          <>
            Raccourci système actif : <code class="settings__code">{systemShortcut}</code>
          </>
        ) : (
          'Aucun raccourci système actif.'
        )}
      </p>
      <div class="settings__row">
        <button type="button" class="btn-cerise" onClick={install}>
          {active ? 'Mettre à jour' : 'Activer le raccourci système'}
        </button>
        {active && (
          <button type="button" class="btn-verre is-danger" onClick={remove}>
            Désactiver
          </button>
        )}
      </div>
      {systemShortcutMessage !== '' && <p class="settings__status">{systemShortcutMessage}</p>}
      <p class="settings__field-hint">
        En cas d'échec, crée-le à la main :{' '}
        <button type="button" class="settings__linkbtn" onClick={() => invoke('open_keyboard_settings').catch(() => {})}>
          ouvrir les paramètres clavier
        </button>{' '}
        et pointer un raccourci personnalisé vers <code class="settings__code">tellowisp --toggle</code>.
      </p>
    </Card>
  );
}

function SharingCard() {
  const { settings, save } = usePage();
  return (
    <Card icon="chart-simple" sharing title="Statistiques anonymes" subtitle="Elles nous aident à fixer le prix de Tellowisp.">
      <label class="ligne">
        <span class="ligne-lib">
          <span class="ligne-lib__titre">Envoyer les totaux du mois</span>
          <span class="ligne-lib__petit">{settings.share_usage ? 'Activé.' : 'Désactivé : rien ne part.'}</span>
        </span>
        <span class="ligne-valeur">
          <input
            type="checkbox"
            class="interrupteur"
            checked={settings.share_usage}
            onChange={(e) => save({ ...settings, share_usage: e.currentTarget.checked, usage_prompted: true })}
          />
        </span>
      </label>
      <SharingBlock />
    </Card>
  );
}

function UpdatesCard() {
  const { version, updateState, setUpdateState } = usePage();
  const busy = updateState === 'recherche' || updateState === 'installee';
  return (
    <Card icon="power-off" title="Mises à jour" subtitle="Tellowisp cherche une nouvelle version à chaque démarrage.">
      <div class="ligne">
        <div class="ligne-lib">
          <span class="ligne-lib__titre">Version {version}</span>
          <span class="ligne-lib__petit">{updateStateText(updateState)}</span>
        </div>
        <div class="ligne-valeur">
          <button type="button" class="btn-verre" disabled={busy} onClick={() => manualUpdateCheck(setUpdateState)}>
            Rechercher
          </button>
        </div>
      </div>
    </Card>
  );
}

export default function AdvancedTab() {
  return (
    <>
      <Guard>
        <KeyCard />
      </Guard>
      {isLinux() && (
        <Guard>
          <SystemShortcutCard />
        </Guard>
      )}
      <Guard>
        <SharingCard />
      </Guard>
      <Guard>
        <UpdatesCard />
      </Guard>
    </>
  );
}

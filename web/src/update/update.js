// Self-update from the pages: the overlay's silent flow at each load, and the advanced
// tab's manual check whose state the updates card shows.
import { invoke } from '../framework/core.js';
import { check } from '../framework/updater.js';
import { relaunch } from '../framework/process.js';

/**
 * The maker's web site, named when the program may not replace itself: the build setting
 * TELLOWISP_WEBSITE_URL, put in by the page's build (vite.config.js).
 */
export const MAKER_SITE = __TELLOWISP_WEBSITE_URL__;

/** Delay between a finished manual install and the restart, so the card can say so. */
export const RESTART_DELAY_MS = 1200;

/** Resolves with the update handle, or null when nothing newer is published. */
export function checkForUpdate() {
  return check();
}

export function restartProcess() {
  return relaunch();
}

async function selfUpdateAllowed() {
  return (await invoke('self_update_allowed')) === true;
}

/** Installs a newer version without asking; never fails, and nothing reads its outcome. */
export async function silentUpdate() {
  try {
    const update = await checkForUpdate();
    if (!update) return;
    let allowed = false;
    try {
      allowed = await selfUpdateAllowed();
    } catch {
      allowed = false;
    }
    if (!allowed) return;
    await update.downloadAndInstall(() => {});
    await restartProcess();
  } catch {
    // The next run tries again.
  }
}

/**
 * The manual check: `onState` hears "recherche" at once; the promise resolves with the final
 * state ("a-jour", "a-installer", "installee" or "erreur") and never rejects.
 */
export async function manualUpdateCheck(onState = () => {}) {
  onState('recherche');
  let final;
  try {
    const update = await checkForUpdate();
    if (!update) final = 'a-jour';
    else if (!(await selfUpdateAllowed())) final = 'a-installer';
    else {
      await update.downloadAndInstall(() => {});
      setTimeout(() => {
        restartProcess().catch(() => {});
      }, RESTART_DELAY_MS);
      final = 'installee';
    }
  } catch {
    final = 'erreur';
  }
  onState(final);
  return final;
}

/** What the updates card says for each state of the manual check (null: no check yet). */
export function updateStateText(state) {
  switch (state) {
    case 'recherche':
      return 'Recherche en cours…';
    case 'a-jour':
      return 'Tu as la dernière version.';
    case 'a-installer':
      return `Une nouvelle version existe : installe-la depuis ${MAKER_SITE}.`;
    case 'installee':
      return 'Mise à jour installée, Tellowisp redémarre.';
    case 'erreur':
      return "Recherche impossible pour l'instant (connexion ?).";
    default:
      return 'Tu peux aussi chercher maintenant.';
  }
}

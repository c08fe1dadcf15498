import { invoke, Channel } from './core.js';

class Update {
  constructor(meta) {
    this.rid = meta.rid;
    this.version = meta.version;
    this.currentVersion = meta.currentVersion;
    this.date = meta.date;
    this.body = meta.body;
  }
  /** Downloads, verifies and installs the update; `onEvent` gets the progress messages. */
  downloadAndInstall(onEvent) {
    const channel = new Channel(onEvent);
    return invoke('plugin:updater|download_and_install', { rid: this.rid, onEvent: channel });
  }
}

/** Resolves with an Update when a newer version is published, else null. */
export async function check() {
  const meta = await invoke('plugin:updater|check');
  return meta ? new Update(meta) : null;
}

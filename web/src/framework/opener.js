import { invoke } from './core.js';

export function openUrl(url) {
  return invoke('plugin:opener|open_url', { url });
}

// A link meant for a new window (target="_blank", or clicked with Ctrl or Shift) goes to the
// desktop's default handler when it is a web, mail or telephone address.
const OPENABLE = /^(https?|mailto|tel):/i;
document.addEventListener('click', (e) => {
  const a = e.target?.closest?.('a[href]');
  if (!a) return;
  const newWindow = a.target === '_blank' || e.ctrlKey || e.shiftKey;
  if (!newWindow || !OPENABLE.test(a.href)) return;
  e.preventDefault();
  openUrl(a.href).catch(() => {});
});

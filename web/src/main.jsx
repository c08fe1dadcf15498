import { render } from 'preact';
import './framework/window.js';
import './framework/opener.js';
import './styles/tellowisp.css';

// Each window loads only its own page: the overlay, loaded all day, would otherwise build the
// settings' components and their date and number formatters (a few MB of its web process).
const which = new URLSearchParams(window.location.search).get('window') ?? 'settings';
const root = document.getElementById('root');
if (which === 'overlay') {
  document.documentElement.classList.add('is-overlay');
  import('./overlay/OverlayPage.jsx').then(({ default: OverlayPage }) => render(<OverlayPage />, root));
} else {
  import('./settings/SettingsPage.jsx').then(({ default: SettingsPage }) => render(<SettingsPage />, root));
}

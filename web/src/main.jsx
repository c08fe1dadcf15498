import { render } from 'preact';
import './framework/window.js';
import './framework/opener.js';
import OverlayPage from './overlay/OverlayPage.jsx';
import SettingsPage from './settings/SettingsPage.jsx';

const which = new URLSearchParams(window.location.search).get('window') ?? 'settings';
const root = document.getElementById('root');
if (which === 'overlay') {
  document.documentElement.classList.add('is-overlay');
  render(<OverlayPage />, root);
} else {
  render(<SettingsPage />, root);
}

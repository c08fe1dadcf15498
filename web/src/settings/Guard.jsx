import { Component } from 'preact';

/** Shown in place of a card that failed to draw. */
export const CARD_FAILED = "Cette partie n'a pas pu s'afficher.";

/**
 * Keeps a failure to draw inside the card that has it. Without a boundary, a throw while drawing
 * leaves the whole page's tree half-updated: later renders no longer match the screen, so other
 * cards, the selects and the tab bar stop following their state. `fallback` replaces the card
 * (by default a card with a short line); showing the tab again draws the card anew.
 */
export default class Guard extends Component {
  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error) {
    console.error('settings card failed to draw:', error);
  }

  render({ children, fallback }, { failed }) {
    if (!failed) return children;
    if (fallback !== undefined) return fallback;
    return (
      <section class="carte">
        <p class="settings__status">{CARD_FAILED}</p>
      </section>
    );
  }
}

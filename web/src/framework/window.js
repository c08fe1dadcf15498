import { invoke, currentLabel } from './core.js';

class PageWindow {
  constructor(label) {
    this.label = label;
  }
  minimize() {
    return invoke('plugin:window|minimize', { label: this.label });
  }
  close() {
    return invoke('plugin:window|close', { label: this.label });
  }
  startDragging() {
    return invoke('plugin:window|start_dragging', { label: this.label });
  }
  toggleMaximize() {
    return invoke('plugin:window|internal_toggle_maximize', { label: this.label });
  }
}

export function getCurrentWindow() {
  return new PageWindow(currentLabel());
}

// Elements marked with the attribute below move the window when dragged with the primary
// button, and maximise or restore it on a double click. Children marked
// data-tellowisp-drag-region="false" (buttons) keep their own clicks.
export const DRAG_REGION_ATTR = 'data-tellowisp-drag-region';

function dragRegionOf(target) {
  for (let el = target; el && el.getAttribute; el = el.parentElement) {
    const v = el.getAttribute(DRAG_REGION_ATTR);
    if (v === 'false') return null;
    if (v !== null) return el;
  }
  return null;
}

document.addEventListener('mousedown', (e) => {
  if (e.button !== 0 || !dragRegionOf(e.target)) return;
  e.preventDefault();
  const w = getCurrentWindow();
  if (e.detail === 2) w.toggleMaximize().catch(() => {});
  else w.startDragging().catch(() => {});
});

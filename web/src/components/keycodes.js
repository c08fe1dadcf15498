// Physical key codes of the web view turned into the key names of an accelerator text.

const MODIFIER_CODES = new Set([
  'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'ShiftLeft', 'ShiftRight', 'MetaLeft', 'MetaRight',
]);

const NUMPAD_NAMED = new Set(['NumpadAdd', 'NumpadSubtract', 'NumpadMultiply', 'NumpadDivide', 'NumpadDecimal', 'NumpadEnter']);

const AS_IS = new Set([
  'Space', 'Enter', 'Tab', 'Backspace', 'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash', 'Semicolon',
  'Quote', 'Backquote', 'Comma', 'Period', 'Slash', 'Home', 'End', 'PageUp', 'PageDown', 'Insert', 'Delete',
]);

const ARROWS = { ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right' };

export function isModifierCode(code) {
  return MODIFIER_CODES.has(code);
}

/** The accelerator key name of a key code, or null when the shortcut facility can't take it. */
export function keyName(code) {
  let m;
  if ((m = /^Key([A-Z])$/.exec(code))) return m[1];
  if ((m = /^Digit([0-9])$/.exec(code))) return m[1];
  if (/^Numpad[0-9]$/.test(code) || NUMPAD_NAMED.has(code)) return code;
  if (code.startsWith('Numpad')) return null;
  if (/^F[0-9]{1,2}$/.test(code)) return code;
  if (AS_IS.has(code)) return code;
  return ARROWS[code] ?? null;
}

/**
 * What a key press means to the capture: { kind: 'escape' | 'modifier' | 'unsupported' }
 * or { kind: 'accelerator', text } with the held modifiers in the order Ctrl, Alt, Shift, Super.
 */
export function readKeyPress(e) {
  if (e.code === 'Escape') return { kind: 'escape' };
  if (isModifierCode(e.code)) return { kind: 'modifier' };
  const name = keyName(e.code);
  if (name === null) return { kind: 'unsupported' };
  const parts = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push('Super');
  parts.push(name);
  return { kind: 'accelerator', text: parts.join('+') };
}

import { describe, it, expect } from 'vitest';
import { keyName, readKeyPress } from '../../../web/src/components/keycodes.js';

describe('key-code table', () => {
  it.each([
    ['KeyA', 'A'],
    ['KeyZ', 'Z'],
    ['Digit0', '0'],
    ['Numpad5', 'Numpad5'],
    ['NumpadAdd', 'NumpadAdd'],
    ['NumpadEnter', 'NumpadEnter'],
    ['NumpadEqual', null],
    ['NumpadComma', null],
    ['F1', 'F1'],
    ['F24', 'F24'],
    ['F100', null],
    ['Space', 'Space'],
    ['Tab', 'Tab'],
    ['Backquote', 'Backquote'],
    ['Delete', 'Delete'],
    ['ArrowUp', 'Up'],
    ['ArrowRight', 'Right'],
    ['IntlBackslash', null],
    ['CapsLock', null],
    ['Escape', null],
    ['', null],
  ])('%s gives %s', (code, name) => {
    expect(keyName(code)).toBe(name);
  });
});

describe('a press while listening', () => {
  const press = (code, mods = {}) => ({ code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
  it('orders the held modifiers Ctrl, Alt, Shift, Super', () => {
    expect(readKeyPress(press('KeyA', { shiftKey: true, ctrlKey: true }))).toEqual({ kind: 'accelerator', text: 'Ctrl+Shift+A' });
    expect(readKeyPress(press('Numpad5', { metaKey: true }))).toEqual({ kind: 'accelerator', text: 'Super+Numpad5' });
    expect(readKeyPress(press('Space', { metaKey: true, altKey: true, shiftKey: true, ctrlKey: true }))).toEqual({
      kind: 'accelerator',
      text: 'Ctrl+Alt+Shift+Super+Space',
    });
  });
  it('takes a lone key', () => {
    expect(readKeyPress(press('F9'))).toEqual({ kind: 'accelerator', text: 'F9' });
  });
  it('waits on a modifier, refuses unknown keys, stops on Escape', () => {
    expect(readKeyPress(press('ShiftLeft', { shiftKey: true })).kind).toBe('modifier');
    expect(readKeyPress(press('MetaRight', { metaKey: true })).kind).toBe('modifier');
    expect(readKeyPress(press('IntlBackslash', { ctrlKey: true })).kind).toBe('unsupported');
    expect(readKeyPress(press('Escape', { ctrlKey: true })).kind).toBe('escape');
  });
});

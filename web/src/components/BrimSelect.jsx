import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { createPortal } from 'preact/compat';
import { placeList } from './placement.js';

function Chevron() {
  return (
    <svg class="brim-select__chevron" viewBox="0 0 20 20" aria-hidden="true">
      <path d="M6 8l4 4 4-4" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

/**
 * The page's select: a button that opens a list attached to the end of the body, so no card
 * clips it. `options` is a list of { value, label }.
 */
export default function BrimSelect({ options, value, onChange, disabled = false, placeholder = 'Choisir…' }) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState(null);
  const rootRef = useRef(null);
  const listRef = useRef(null);
  const triggerRef = useRef(null);

  const current = options.find((o) => o.value === value);

  // A select that becomes disabled while its list is open closes it, and no choice lands after:
  // an option's click may still arrive from before (its handler reads the ref, not its render).
  const disabledRef = useRef(disabled);
  disabledRef.current = disabled;
  useLayoutEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  const reposition = () => {
    const t = triggerRef.current;
    if (t) setPlace(placeList(t.getBoundingClientRect(), window.innerHeight));
  };

  // Placed when it opens, when the options change in number, and on every resize or scroll.
  useLayoutEffect(() => {
    if (open) reposition();
  }, [open, options.length]);

  useLayoutEffect(() => {
    if (!open) return undefined;
    window.addEventListener('resize', reposition);
    document.addEventListener('scroll', reposition, true);
    return () => {
      window.removeEventListener('resize', reposition);
      document.removeEventListener('scroll', reposition, true);
    };
  }, [open]);

  useLayoutEffect(() => {
    const onDown = (e) => {
      const inside = rootRef.current?.contains(e.target) || listRef.current?.contains(e.target);
      if (!inside) setOpen(false);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, []);

  const classes = ['brim-select'];
  if (open) classes.push('is-open');
  if (disabled) classes.push('is-disabled');

  return (
    <div class={classes.join(' ')} ref={rootRef}>
      <button
        type="button"
        class="brim-select__trigger"
        ref={triggerRef}
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open ? 'true' : 'false'}
        onClick={() => {
          if (!disabled) setOpen((o) => !o);
        }}
      >
        <span class="brim-select__value">{current ? current.label : placeholder}</span>
        <Chevron />
      </button>
      {open &&
        !disabled &&
        place &&
        createPortal(
          <div
            class="brim-select__dropdown brim-select__dropdown--portal"
            role="listbox"
            ref={listRef}
            style={{ top: `${place.top}px`, left: `${place.left}px`, width: `${place.width}px`, maxHeight: `${place.maxHeight}px` }}
          >
            {options.map((o) => (
              <button
                type="button"
                key={o.value}
                role="option"
                aria-selected={o.value === value ? 'true' : 'false'}
                class={`brim-select__option${o.value === value ? ' is-selected' : ''}`}
                onClick={() => {
                  setOpen(false);
                  if (!disabledRef.current) onChange(o.value);
                }}
              >
                {o.label}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </div>
  );
}

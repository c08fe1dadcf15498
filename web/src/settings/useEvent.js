import { useEffect, useRef } from 'preact/hooks';
import { listen } from '../framework/event.js';

/** Listens for a native event while the calling component is shown. */
export function useEvent(name, handler) {
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => {
    let gone = false;
    let off = null;
    listen(name, (e) => current.current(e))
      .then((unlisten) => {
        if (gone) unlisten().catch(() => {});
        else off = unlisten;
      })
      .catch(() => {});
    return () => {
      gone = true;
      off?.().catch(() => {});
    };
  }, [name]);
}

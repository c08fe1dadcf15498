import { createContext } from 'preact';
import { useContext } from 'preact/hooks';

export const PageContext = createContext(null);

/** The settings page's state and operations, for its tabs. */
export const usePage = () => useContext(PageContext);

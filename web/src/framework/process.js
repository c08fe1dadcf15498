import { invoke } from './core.js';

export function relaunch() {
  return invoke('plugin:process|restart');
}
export function exit(code = 0) {
  return invoke('plugin:process|exit', { code });
}

/** The Linux-only parts of the page show only where the web view says it runs on Linux. */
export const isLinux = () => navigator.userAgent.includes('Linux');

/** The speech service's page where a user makes an API key. */
export const KEYS_PAGE = 'https://console.groq.com/keys';

/** The speech service's API-key prefix, shown in the empty key field. */
export const KEY_PREFIX = 'gsk_';

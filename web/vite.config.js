import { defineConfig } from 'vite';

// The program's build hands its web-site setting over in the environment; a page built on its own
// (npm run build, the page tests) takes the production address.
const websiteUrl = process.env.TELLOWISP_WEBSITE_URL || 'https://tellowisp.app';

export default defineConfig({
  define: { __TELLOWISP_WEBSITE_URL__: JSON.stringify(websiteUrl) },
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    include: ['../tests/web/unit/**/*.test.{js,jsx}'],
    environment: 'node',
    // The suite runs beside browser and whole-program tests; a busy machine must not fail it.
    testTimeout: 30000,
  },
});

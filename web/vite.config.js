import { defineConfig } from 'vite';

export default defineConfig({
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

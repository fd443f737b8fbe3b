import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';
import base from '../../vite.config';

/** Builds the benchmark page with the application's own configuration (aliases, the SQLite binary). */
export default defineConfig({
  ...base,
  root: fileURLToPath(new URL('.', import.meta.url)),
  build: {
    outDir: process.env.BENCH_OUT ?? fileURLToPath(new URL('./dist', import.meta.url)),
    emptyOutDir: true,
    chunkSizeWarningLimit: 8192,
    rollupOptions: { input: fileURLToPath(new URL('./db.html', import.meta.url)) },
  },
});

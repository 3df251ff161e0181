import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { defineConfig, type Plugin } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The file-type icons come from the icon theme package at build time: every
// SVG of its icons/ folder is copied to /icons/ of the output, and the page
// learns which names exist through the virtual module "virtual:icon-names",
// so the lookup table always matches the files that were shipped.
function fileTypeIcons(): Plugin {
  const require = createRequire(import.meta.url);
  const dir = path.join(path.dirname(require.resolve('material-icon-theme/package.json')), 'icons');
  const files = () =>
    readdirSync(dir)
      .filter((f) => f.endsWith('.svg'))
      .sort();
  const virtualId = 'virtual:icon-names';
  const resolvedId = '\0' + virtualId;
  return {
    name: 'kestrova-file-type-icons',
    resolveId(id) {
      return id === virtualId ? resolvedId : null;
    },
    load(id) {
      if (id !== resolvedId) return null;
      const names = files().map((f) => f.slice(0, -'.svg'.length));
      return `export default ${JSON.stringify(names)};`;
    },
    configureServer(server) {
      server.middlewares.use('/icons', (req, res, next) => {
        const name = decodeURIComponent((req.url ?? '').split('?')[0]).replace(/^\/+/, '');
        if (!/^[^/\\]+\.svg$/.test(name)) return next();
        try {
          const data = readFileSync(path.join(dir, name));
          res.setHeader('Content-Type', 'image/svg+xml');
          res.end(data);
        } catch {
          next();
        }
      });
    },
    generateBundle() {
      for (const f of files()) {
        this.emitFile({ type: 'asset', fileName: `icons/${f}`, source: readFileSync(path.join(dir, f)) });
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), fileTypeIcons()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // Stable names: the executable embeds these files and its build lists
    // them once when it is configured.
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
    chunkSizeWarningLimit: 2000,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    css: false,
  },
});

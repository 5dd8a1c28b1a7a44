// Builds the complete web bundle into build/www/: the shipped files of www/,
// the data layer web/lib/ as one classic script core.js, and the terminal
// web/src/ as module chunks under assets/. Build settings come from
// settings.json and reach the code as the constant VLT_BUILD.
import { build } from 'esbuild';
import { cp, mkdir, readdir, readFile, rm, stat } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = process.env.VLT_WWW_OUT || join(root, 'build', 'www');
const settings = JSON.parse(await readFile(join(root, 'settings.json'), 'utf8'));
// Keys stay out of the page: nothing there verifies signatures.
const { bundle_public_key: _b, update_public_key: _u, ...pageSettings } = settings;

const exists = async (p) => stat(p).then(() => true, () => false);
const common = {
  bundle: true,
  minify: process.env.VLT_WEB_DEBUG !== '1',
  sourcemap: false,
  target: ['safari15', 'chrome100'],
  define: { VLT_BUILD: JSON.stringify(pageSettings) },
  logLevel: 'warning',
  legalComments: 'none',
};

await rm(out, { recursive: true, force: true });
await mkdir(out, { recursive: true });
await cp(join(root, 'www'), out, { recursive: true });

// Every web/lib/*.js is one data-layer module, run in name order inside core.js;
// modules meet through window globals, so no file lists the others.
const libDir = join(root, 'web/lib');
const modules = (await readdir(libDir).catch(() => [])).filter((f) => f.endsWith('.js')).sort();
if (modules.length) {
  await build({
    ...common,
    stdin: { contents: modules.map((f) => `import './${f}';`).join('\n'), resolveDir: libDir, loader: 'js' },
    format: 'iife',
    outfile: join(out, 'core.js'),
  });
}
if (await exists(join(root, 'web/src/main.js'))) {
  await build({
    ...common,
    entryPoints: [join(root, 'web/src/main.js')],
    format: 'esm',
    splitting: true,
    outdir: join(out, 'assets'),
    entryNames: 'terminal',
    chunkNames: 'chunk-[hash]',
  });
}
console.log(`web: built ${out}`);

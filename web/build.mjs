// Builds the complete web bundle into build/www/: the shipped files of www/,
// the data layer web/lib/ as one classic script core.js, and the terminal
// web/src/ as module chunks under assets/; and, beside it in build/injected/,
// the scripts the shell injects into its web views. Build settings come from
// settings.json and reach the code as the constant VLT_BUILD.
import { build } from 'esbuild';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cp, mkdir, readdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { basename, dirname, join } from 'node:path';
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
// The desktop page scripts in web/desk/ are classic scripts, each built alone
// to the bundle's top level under its own name (it replaces a shipped file of
// that name).
const deskDir = join(root, 'web/desk');
for (const f of (await readdir(deskDir).catch(() => [])).filter((f) => f.endsWith('.js')).sort()) {
  await build({ ...common, entryPoints: [join(deskDir, f)], format: 'iife', outfile: join(out, f) });
}
// The scripts the shell injects into its web views at document start
// (web/desk/injected/) are built the same way but are no part of the bundle:
// they go beside it, to be compiled into the program.
const injectedDir = join(deskDir, 'injected');
const injectedOut = process.env.VLT_INJECTED_OUT || join(dirname(out), 'injected');
await rm(injectedOut, { recursive: true, force: true });
await mkdir(injectedOut, { recursive: true });
for (const f of (await readdir(injectedDir).catch(() => [])).filter((f) => f.endsWith('.js')).sort()) {
  await build({ ...common, entryPoints: [join(injectedDir, f)], format: 'iife', outfile: join(injectedOut, f) });
}
// The charting kit: one classic script and its theme file under the path the
// chart code names.
await mkdir(join(out, 'charting_library'), { recursive: true });
await build({ ...common, entryPoints: [join(root, 'web/chartkit/index.js')], format: 'iife', outfile: join(out, 'charting_library/charting_library.standalone.js') });
await cp(join(root, 'web/chartkit/veltra-theme.css'), join(out, 'charting_library/veltra-theme.css'));
let terminalTags = '';
if (await exists(join(root, 'web/src/main.js'))) {
  const result = await build({
    ...common,
    entryPoints: [join(root, 'web/src/main.js')],
    format: 'esm',
    splitting: true,
    metafile: true,
    outdir: join(out, 'assets'),
    entryNames: 'terminal',
    chunkNames: 'chunk-[hash]',
  });
  // The entry module, a preload for each chunk it imports statically, its stylesheet.
  const outputs = result.metafile.outputs;
  // Modules loaded with import() are entry points of their own: pick main.js's.
  const entry = Object.keys(outputs).find((k) => outputs[k].entryPoint === 'web/src/main.js' && k.endsWith('.js'));
  const url = (k) => '/assets/' + basename(k);
  const tags = [`<script type="module" src="${url(entry)}"></script>`];
  for (const imp of outputs[entry].imports) if (imp.kind === 'import-statement') tags.push(`<link rel="modulepreload" href="${url(imp.path)}">`);
  if (outputs[entry].cssBundle) tags.push(`<link rel="stylesheet" href="${url(outputs[entry].cssBundle)}">`);
  terminalTags = tags.join('\n');
}
// Fonts: the interface font and the two right-to-left scripts' fonts, taken
// from their npm packages (woff2 only; WebKit reads it) under the family
// names the page's styles use.
const FONTS = [
  { css: 'geist.css', pkg: '@fontsource/geist-sans', file: 'geist-sans', family: 'Geist', subsets: ['latin', 'latin-ext'], weights: [400, 500, 600, 700] },
  { css: 'vazirmatn.css', pkg: '@fontsource/vazirmatn', file: 'vazirmatn', family: 'Vazirmatn', subsets: ['arabic', 'latin'], weights: [400, 500, 700] },
  { css: 'noto-sans-arabic.css', pkg: '@fontsource/noto-sans-arabic', file: 'noto-sans-arabic', family: 'Noto Sans Arabic', subsets: ['arabic'], weights: [400, 500, 700] },
];
await mkdir(join(out, 'fonts'), { recursive: true });
for (const f of FONTS) {
  const dir = join(root, 'node_modules', f.pkg);
  const rules = [];
  for (const subset of f.subsets) {
    for (const w of f.weights) {
      const name = `${f.file}-${subset}-${w}-normal.woff2`;
      if (!(await exists(join(dir, 'files', name)))) continue;
      // The weight's own sheet names each subset's character range.
      const pkgCss = await readFile(join(dir, `${w}.css`), 'utf8').catch(() => '');
      const block = pkgCss.split('@font-face').find((b) => b.includes(`/${name}`)) || '';
      const range = /unicode-range:\s*([^;]+);/.exec(block);
      await cp(join(dir, 'files', name), join(out, 'fonts', name));
      rules.push(`@font-face{font-family:'${f.family}';font-style:normal;font-display:swap;font-weight:${w};` +
        `src:url(/fonts/${name}) format('woff2');${range ? `unicode-range:${range[1].trim()};` : ''}}`);
    }
  }
  if (!rules.length) throw new Error(`web: no font files of ${f.pkg}`);
  await writeFile(join(out, 'fonts', f.css), rules.join('\n') + '\n');
}

// Build records of the bundle. The build time is the source commit's time, so
// a rebuild of the same sources embeds the same bytes.
const git = (...args) => {
  try { return execFileSync('git', args, { cwd: root, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim(); } catch { return ''; }
};
const commit = /^[0-9a-f]{40}$/.test(git('rev-parse', 'HEAD')) ? git('rev-parse', 'HEAD') : '0'.repeat(40);
const webTime = Number(process.env.SOURCE_DATE_EPOCH) || Number(git('log', '-1', '--format=%ct')) || Math.floor(Date.now() / 1000);
const at = new Date(webTime * 1000);
const stamp = at.toISOString().replace(/[-:]/g, '').replace('T', '-').slice(0, 13);
const sha256 = async (file) => createHash('sha256').update(await readFile(join(out, file)).catch(() => Buffer.alloc(0))).digest('hex');
const coreHash = (await sha256('core.js')).slice(0, 12);
// index.html names core.js with its digest, so a new data layer is never taken
// from a cache, and loads the terminal's entry module with its chunks.
const indexPath = join(out, 'index.html');
const index = await readFile(indexPath, 'utf8');
await writeFile(indexPath, index.replace('%CORE_V%', coreHash).replace('<!-- vlt:terminal -->', terminalTags));
const buildId = `${commit.slice(0, 7)}-${stamp}`;
await writeFile(join(out, 'BUNDLE.json'), JSON.stringify({
  pro_web_commit: commit,
  web_time: webTime,
  pro_web_build: buildId,
  core_sha256_12: coreHash,
  index_web_sha256: await sha256('index.html'),
  vendor_frontend: commit,
  synced_at: at.toISOString(),
}));
await writeFile(join(out, 'build.json'), JSON.stringify({ build: buildId, at: at.toISOString() }));
await writeFile(join(out, 'core.hash'), coreHash);
console.log(`web: built ${out} (${buildId})`);

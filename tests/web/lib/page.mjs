// A page for data-layer tests: a happy-dom window with chosen web/lib modules
// bundled exactly as the web build does (esbuild, IIFE, VLT_BUILD defined) and
// run in it. Globals the test wants in place beforehand (a recording fetch, a
// stub bridge, storage contents) go in `before(window)`.
import { buildSync } from 'esbuild';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Window } from 'happy-dom';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const settings = JSON.parse(readFileSync(join(root, 'settings.json'), 'utf8'));
delete settings.bundle_public_key;
delete settings.update_public_key;

const cache = new Map();
// Bundles web/lib files (names relative to web/lib, or absolute paths) into one script.
export function bundle(files) {
  const key = files.join('\n');
  if (!cache.has(key)) {
    const libDir = join(root, 'web', 'lib');
    const out = buildSync({
      stdin: { contents: files.map((f) => `import ${JSON.stringify(f.startsWith('/') ? f : join(libDir, f))};`).join('\n'), resolveDir: root },
      bundle: true,
      write: false,
      format: 'iife',
      define: { VLT_BUILD: JSON.stringify(settings) },
      logLevel: 'silent',
    });
    cache.set(key, out.outputFiles[0].text);
  }
  return cache.get(key);
}

// Opens a page at `url` (default the shell's own origin), runs `before`, then the modules.
// happy-dom answers location.origin "null" for the vlt scheme (WebKit answers
// "vlt://localhost"); read protocol and host instead.
export function openPage({ url = 'vlt://localhost/index.html', modules = [], before, html } = {}) {
  const window = new Window({ url, settings: { disableJavaScriptFileLoading: true, disableCSSFileLoading: true } });
  if (html) window.document.write(html);
  if (before) before(window);
  if (modules.length) window.eval(bundle(modules));
  return window;
}

// Runs more script text in an open page.
export function run(window, code) {
  return window.eval(code);
}

export async function closePage(window) {
  await window.happyDOM.abort();
  window.close();
}

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, closePage, run } from './lib/page.mjs';

test('page loader runs a module over window with the build settings and a prepared global', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vlt-page-'));
  const mod = join(dir, 'mod.js');
  writeFileSync(mod, `(function(){ if (window.VLT_T) return; window.VLT_T = { label: VLT_BUILD.domain_label, seen: window.PRE, origin: location.protocol + '//' + location.host }; })();`);
  const w = openPage({ modules: [mod], before: (win) => { win.PRE = 42; } });
  try {
    assert.deepEqual({ ...run(w, 'window.VLT_T') }, { label: 'veltra', seen: 42, origin: 'vlt://localhost' });
  } finally {
    await closePage(w);
    rmSync(dir, { recursive: true });
  }
});

// Adds up the suites' counts and prints the closing line; exits non-zero when
// anything failed or nothing ran.
import { readFileSync } from 'node:fs';

let text = '';
try { text = readFileSync(process.argv[2], 'utf8'); } catch { /* no suite ran */ }
let passed = 0, failed = 0, skipped = 0;
console.log('\nsuite                passed  failed  skipped');
for (const line of text.split('\n').filter(Boolean)) {
  const [name, p, f, s] = line.split(/\s+/);
  passed += +p; failed += +f; skipped += +s;
  console.log(`${name.padEnd(20)} ${p.padStart(6)}  ${f.padStart(6)}  ${s.padStart(7)}`);
}
if (passed + failed === 0) failed = 1;
console.log(`${passed} passed, ${failed} failed` + (skipped ? `, ${skipped} skipped` : ''));
process.exit(failed ? 1 : 0);

// The bare host of the market panels (fixtures/book-shell-host.js) as one
// script to run in the real program's page through the driver.
import { join } from 'node:path';
import { buildSync } from 'esbuild';

const root = new URL('../../..', import.meta.url).pathname;
export const hostScript = () => buildSync({
  entryPoints: [join(root, 'tests/e2e/fixtures/book-shell-host.js')], bundle: true, format: 'iife', write: false, logLevel: 'silent',
}).outputFiles[0].text;

#!/usr/bin/env node
// Runs the end-to-end test files of this folder (every .mjs file but the
// harness and this runner), each in a process of its own and in name order,
// and sums up their results. Files whose name contains "-figures" take
// measurements instead of testing and are run by hand. Settings (program,
// artifacts folder, browser, filter): harness.mjs.
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const files = readdirSync(here)
  .filter((f) => f.endsWith('.mjs') && !['harness.mjs', 'run.mjs'].includes(f) && !f.includes('-figures'))
  .sort();

let passed = 0;
let failed = 0;
for (const file of files) {
  console.log(`e2e: ${file}`);
  const [code, counts] = await new Promise((resolve) => {
    const child = spawn(process.execPath, [path.join(here, file)], {
      stdio: ['ignore', 'pipe', 'inherit'],
      // A file whose tests the filter leaves out is no failure on its own.
      env: { ...process.env, KESTROVA_E2E_RUNNER: '1' },
    });
    let tail = '';
    child.stdout.on('data', (d) => {
      process.stdout.write(d);
      tail = (tail + d).slice(-400);
    });
    child.on('close', (c) => {
      const m = tail.match(/e2e: (\d+) passed, (\d+) failed\s*$/);
      resolve([c, m ? [Number(m[1]), Number(m[2])] : null]);
    });
  });
  if (counts) {
    passed += counts[0];
    failed += counts[1];
  }
  // A file that died before reporting, or failed without saying so, counts as one failure.
  if (!counts || (code !== 0 && counts[1] === 0)) failed += 1;
}
console.log(`total: ${passed} passed, ${failed} failed`);
if (passed + failed === 0) {
  const filter = process.env.E2E_FILTER;
  console.log(filter ? `no test matches E2E_FILTER="${filter}"` : 'no test ran');
  process.exit(1);
}
process.exit(failed ? 1 : 0);

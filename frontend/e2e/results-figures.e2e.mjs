#!/usr/bin/env node
// Arrow key to repaint in the explorer's list view with 1,000 results, in
// Chromium against the real backend; run on demand (timings are figures, not
// pass/fail):
//
//   node e2e/results-figures.e2e.mjs            (PRESSES=n to change the count)
//
// Each press is a real key event sent through the browser (CDP) to the
// focused row. A capturing keydown listener sets the performance mark
// "arrow-start"; the end is the first frame produced after the selection moved
// (requestAnimationFrame, then a message-channel task that runs once that frame
// has been painted), marked "arrow-painted". The figure is the distribution of
// the measures between the two marks.
import { check, newPage, run, startBackend, tempDir, test, writeTree } from './harness.mjs';

const COUNT = 1000;
const PRESSES = Number(process.env.PRESSES || 300);

function bulkTree(count) {
  const files = {};
  for (let i = 0; i < count; i++) files[`bulk/part${i % 13}/item_${String(i).padStart(4, '0')}.txt`] = 'x';
  return writeTree(tempDir('root'), files);
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

test(`ArrowDown to repaint in the list view with ${COUNT} results`, async () => {
  const backend = await startBackend({ roots: [bulkTree(COUNT)] });
  const page = await newPage({ width: 1280, height: 800 });
  await page.goto(backend.url);
  await page.locator('[data-screen="dashboard"]').waitFor({ timeout: 60000 });
  await page.getByRole('button', { name: 'Explore' }).click();
  await page.getByRole('button', { name: 'Switch View' }).click();
  await page.getByRole('menuitem', { name: 'List View' }).click();
  const input = page.getByPlaceholder('Enter the file name');
  await input.fill('item');
  await input.press('Enter');
  await page.waitForFunction(() => /Items:\s*1000/.test(document.querySelector('[data-testid="status-items"]')?.textContent ?? ''), null, { timeout: 60000 });
  await input.press('ArrowDown');

  await page.evaluate(() => {
    window.__arrow = { waiting: null };
    window.addEventListener(
      'keydown',
      (e) => {
        if (e.key !== 'ArrowDown') return;
        performance.mark('arrow-start');
        const before = document.querySelector('.file-row.selected')?.getAttribute('data-index');
        window.__arrow.waiting = new Promise((resolve) => {
          const frame = () =>
            requestAnimationFrame(() => {
              const now = document.querySelector('.file-row.selected')?.getAttribute('data-index');
              if (now === before) return frame();
              const ch = new MessageChannel();
              ch.port1.onmessage = () => {
                performance.mark('arrow-painted');
                resolve(performance.measure('arrow', 'arrow-start', 'arrow-painted').duration);
              };
              ch.port2.postMessage(0);
            });
          frame();
        });
      },
      true,
    );
  });

  const times = [];
  for (let i = 0; i < PRESSES; i++) {
    await page.keyboard.press('ArrowDown');
    times.push(await page.evaluate(() => window.__arrow.waiting));
  }
  const at = await page.evaluate(() => document.querySelector('.file-row.selected')?.getAttribute('data-index'));
  check(Number(at) === PRESSES, `selection ended at ${at}, expected ${PRESSES}`);
  const sorted = [...times].sort((a, b) => a - b);
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  console.log(
    `  arrow to repaint, list of ${COUNT}, ${PRESSES} presses: median ${pct(sorted, 50).toFixed(1)} ms, ` +
      `p95 ${pct(sorted, 95).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms, mean ${mean.toFixed(1)} ms`,
  );
}, { timeout: 900000 });

await run();

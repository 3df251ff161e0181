// Launcher figure on a large tree (run on demand; the test runner skips
// "-figures" files): time from the last key typed into the launcher to its
// results painted, measured in the page with performance.now().
//
//   KESTROVA_FIGURES_TREE=/path/to/tree node e2e/launcher-figures.e2e.mjs
//
// The backend indexes the tree first (a first scan), then the launcher is
// opened and each query is typed; the clock starts at the keydown of the
// query's last character and stops at the first frame that shows the
// results caption for that query.
import { newPage, run, startBackend, test, check, bridgeCall } from './harness.mjs';

const tree = process.env.KESTROVA_FIGURES_TREE;
const queries = (process.env.KESTROVA_FIGURES_QUERIES || 'budget,invoice,meeting notes,screenshot,parser').split(',');

test('last key to results painted in the launcher', async () => {
  check(Boolean(tree), 'KESTROVA_FIGURES_TREE names the tree to index');
  const backend = await startBackend({ roots: [tree] });
  const page = await newPage({ width: 760, height: 520 });
  await page.goto(backend.url);
  const t0 = Date.now();
  await page.locator('[data-screen="dashboard"]').waitFor({ timeout: 600000 });
  const rows = await bridgeCall(page, 'GetCacheStatus');
  console.log(`  index built in ${((Date.now() - t0) / 1000).toFixed(1)} s: ${JSON.stringify(rows)}`);
  const times = [];
  for (const q of queries) {
    await bridgeCall(page, 'ShowLauncher');
    await page.locator('[data-screen="launcher"]').waitFor({ timeout: 5000 });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Search query');
    await page.evaluate(() => {
      window.__lastKey = 0;
      window.__painted = 0;
      window.addEventListener('keydown', () => (window.__lastKey = performance.now()), { capture: true });
    });
    await page.keyboard.type(q, { delay: 20 });
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const tick = () => {
            const caption = document.querySelector('[data-testid="launcher-caption"]')?.textContent ?? '';
            if (caption.startsWith('Search Results') && document.querySelector('[data-screen="launcher"] [role="option"]')) {
              window.__painted = performance.now();
              resolve();
            } else requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        }),
    );
    const ms = await page.evaluate(() => window.__painted - window.__lastKey);
    const count = await page.locator('[data-screen="launcher"] [role="option"]').count();
    console.log(`  figure: "${q}": last key -> results painted ${ms.toFixed(1)} ms (${count} rows shown)`);
    times.push(ms);
    await page.keyboard.press('Escape');
    await page.locator('[data-screen="launcher"]').waitFor({ state: 'detached' });
  }
  times.sort((a, b) => a - b);
  console.log(`  figure: median ${times[Math.floor(times.length / 2)].toFixed(1)} ms over ${times.length} queries`);
}, { timeout: 900000 });

await run();

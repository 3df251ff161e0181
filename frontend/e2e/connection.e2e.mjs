#!/usr/bin/env node
// End-to-end tests of what the page does when the backend stops answering:
// `kestrova --serve` stalled with SIGSTOP (calls hang, the event stream stays
// open) and then ended (the stream drops), in Chromium.
//
//   node e2e/connection.e2e.mjs      (E2E_FILTER=text runs only matching tests)
import { check, checkEqual, newPage, recordCalls, run, screenshot, startBackend, tempDir, test, waitFor, writeTree } from './harness.mjs';

test('the page says when the backend stops answering, retries, and clears the notice once it answers again', async () => {
  const root = writeTree(tempDir('root'), { 'Docs/alpha.txt': 'alpha\n' });
  const backend = await startBackend({ roots: [root] });
  const page = await newPage();
  const calls = recordCalls(page);
  await page.goto(backend.url);
  await page.locator('[data-screen="dashboard"]').waitFor({ timeout: 30000 });
  const banner = page.getByTestId('connection-banner');
  checkEqual(await banner.count(), 0, 'banners while the backend answers');

  // Stalled: a search hangs, a probe gets no answer, the page says so.
  backend.signal('SIGSTOP');
  try {
    await page.getByLabel('Enter the file name').fill('alpha');
    await page.keyboard.press('Enter');
    await banner.waitFor({ timeout: 15000 });
    check((await banner.textContent()).includes('not answering'), 'banner text');
    await screenshot(page, 'connection-lost.png');
  } finally {
    backend.signal('SIGCONT');
  }
  await banner.waitFor({ state: 'detached', timeout: 15000 });

  // Ended: the event stream drops at once, and the page keeps trying.
  await backend.stop();
  await banner.waitFor({ timeout: 10000 });
  const probes = () => calls.filter(([m]) => m === 'GetCacheStatus').length;
  const before = probes();
  await waitFor(() => probes() >= before + 2, 'two more probes', 10000);
  check(await banner.isVisible(), 'the banner went away with the backend still down');
  // The page logs its failed calls; nothing else may go wrong.
  const unexpected = page.errors.filter((e) => !/Failed to load resource|Failed to fetch|bridge call failed|ERR_CONNECTION_REFUSED|Search failed/.test(e));
  checkEqual(unexpected, [], 'errors in the page');
});

run();

#!/usr/bin/env node
// End-to-end tests of the application shell against the real backend:
// `kestrova --serve` on a fixture tree with its own HOME, in Chromium.
//
//   node e2e/shell.e2e.mjs           (E2E_FILTER=text runs only matching tests)
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { check,
  checkEqual,
  newPage,
  releaseServer,
  run,
  screenshot,
  startBackend,
  tempDir,
  test,
  writeTree, bridgeCall, waitForScreen } from './harness.mjs';

/** A fixture tree with a few thousand files, so a scan takes a moment. */
function fixtureTree(fileCount = 2000) {
  const root = tempDir('root');
  const files = {
    'Documents/report.pdf': '%PDF-1.4\n',
    'Documents/notes.txt': 'meeting notes\n',
    'Pictures/holiday.png/': null,
    'Projects/kestrova/main.go': 'package main\n',
  };
  for (let i = 0; i < fileCount; i++) files[`bulk/d${i % 40}/file${i}.txt`] = '';
  return writeTree(root, files);
}

/** Starts recording which screens the page shows, in order. */
async function recordScreens(page) {
  await page.evaluate(() => {
    const seen = [];
    window.__screens = seen;
    const note = () => {
      for (const el of document.querySelectorAll('[data-screen]')) {
        const name = el.getAttribute('data-screen');
        if (seen[seen.length - 1] !== name) seen.push(name);
      }
    };
    note();
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true });
  });
}

test('the loading screen gives way to the dashboard once the index is built', async () => {
  const backend = await startBackend({ roots: [fixtureTree()] });
  const page = await newPage();
  await page.goto(backend.url);
  checkEqual(await page.title(), 'Kestrova', 'page title');
  await waitForScreen(page, 'dashboard');
  // Nothing of the index status is left on screen.
  checkEqual(await page.locator('[data-screen="loading"]').count(), 0, 'loading screens left');
  await page.getByText('Welcome back, User!').waitFor();

  // The page's own files load with the cookie its address gave it, icons included.
  const assets = await page.evaluate(async () => {
    const out = {};
    for (const p of ['/icons/folder.svg', '/icons/zip.svg', '/images/logo.svg', '/svgs/searchBar.svg', '/svgs/ArrowUp.svg']) {
      const r = await fetch(p);
      out[p] = `${r.status} ${r.headers.get('content-type')}`;
    }
    return out;
  });
  for (const [p, status] of Object.entries(assets)) check(status.startsWith('200 image/svg+xml'), `${p}: ${status}`);

  // The page keeps nothing in browser storage; the token cookie is the server's and out of the page's reach.
  const storage = await page.evaluate(() => ({
    local: localStorage.length,
    session: sessionStorage.length,
    cookie: document.cookie,
  }));
  checkEqual(storage, { local: 0, session: 0, cookie: '' }, 'browser storage');

  await page.waitForTimeout(300);
  await screenshot(page, 'dashboard.png');

  // "Explore" leaves the dashboard for the explorer page, and back.
  await page.getByRole('button', { name: 'Explore' }).click();
  await waitForScreen(page, 'explorer');
  await page.waitForTimeout(300);
  await screenshot(page, 'explorer.png');
  await page.getByRole('button', { name: 'Dashboard' }).click();
  await waitForScreen(page, 'dashboard');
  checkEqual(page.errors, [], 'errors in the page');
});

test('the loading screen shows progress and recovers the status missed while events were cut off', async () => {
  const backend = await startBackend({ roots: [fixtureTree(200)] });
  const page = await newPage();
  // While these routes stand, the page believes a scan is running: the status
  // call says so and the event stream carries only progress, then drops.
  let streams = 0;
  const fakeStatus = async (route) => {
    const body = route.request().postDataJSON();
    if (body?.method !== 'GetCacheStatus') return route.continue();
    await route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({ result: { status: 'Scanning /srv/archive...', caching: true } }),
    });
  };
  const fakeEvents = async (route) => {
    streams++;
    await route.fulfill({
      status: 200,
      headers: { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' },
      body: 'retry: 400\n\nevent: scanProgress\ndata: [{"filesFound":48213,"currentRoot":"/srv"}]\n\n',
    });
  };
  await page.route('**/bridge/call', fakeStatus);
  await page.route('**/bridge/events**', fakeEvents);
  await page.goto(backend.url);
  await waitForScreen(page, 'loading');
  await page.getByText('48,213 files indexed').waitFor();
  await page.getByText('Speed:').waitFor();
  checkEqual(await page.getByTestId('cache-status').textContent(), 'Scanning /srv/archive...', 'status line');
  // The elapsed counter moves on, and the speed follows it.
  await page.waitForFunction(
    () => Number(/^Elapsed: (\d+)s/.exec(document.querySelector('[data-testid="scan-rate"]')?.textContent ?? '')?.[1]) >= 2,
    null,
    { timeout: 10000 },
  );
  checkEqual(await page.getByTestId('typed-title').textContent(), 'Kestrova', 'typed title');
  const rate = await page.getByTestId('scan-rate').textContent();
  const m = rate.match(/^Elapsed: (\d+)sSpeed: ([\d,]+) files\/sec$/);
  check(m && Number(m[1]) >= 2, `rate line: ${rate}`);
  checkEqual(m[2], Math.round(48213 / Number(m[1])).toLocaleString('en-US'), 'speed');
  check(streams >= 2, `the event stream should have reconnected, opened ${streams} times`);
  await screenshot(page, 'loading.png');

  // The real backend finished long ago: once the stream reaches it again the
  // page asks for the status and leaves the loading screen.
  await page.unroute('**/bridge/events**', fakeEvents);
  await page.unroute('**/bridge/call', fakeStatus);
  await waitForScreen(page, 'dashboard', 15000);
  checkEqual(page.errors, [], 'errors in the page');
});

test('a forced rescan brings the loading screen back until the index is built again', async () => {
  const backend = await startBackend({ roots: [fixtureTree(3000)] });
  const page = await newPage();
  await page.goto(backend.url);
  await waitForScreen(page, 'dashboard');
  await recordScreens(page);
  const answer = await bridgeCall(page, 'ForceRescan');
  checkEqual(answer, { result: null }, 'ForceRescan answer');
  await page.waitForFunction(() => window.__screens.includes('loading'), null, { timeout: 15000 });
  await waitForScreen(page, 'dashboard');
  const screens = await page.evaluate(() => window.__screens);
  checkEqual(screens.slice(-2), ['loading', 'dashboard'], 'screens after the rescan');
  checkEqual(page.errors, [], 'errors in the page');
});

/** The dashboard's check says what it found in a dialog; checks the words and closes it. */
async function closeCheckReport(page, words) {
  const report = page.getByRole('dialog', { name: 'Check for updates' });
  await report.waitFor();
  const text = await report.textContent();
  check(text.includes(words), `check report: ${text}`);
  await report.getByRole('button', { name: 'OK' }).click();
  await report.waitFor({ state: 'detached' });
}

/** Starts the backend against a release server and opens the dashboard with the offer shown. */
async function pageWithOffer(server) {
  const root = fixtureTree(50);
  const backend = await startBackend({
    roots: [root],
    env: { KESTROVA_RELEASES_API: `http://127.0.0.1:${server.address().port}` },
    copyBinary: true, // an installation replaces the program: never the build's own
  });
  const page = await newPage();
  await page.goto(backend.url);
  await waitForScreen(page, 'dashboard');
  // The start-up check may have run before the page listened; ask again.
  await page.getByTitle('Check for updates').click();
  const toast = page.getByTestId('update-toast');
  await toast.waitFor({ timeout: 15000 });
  await page.getByText('New Version Available (99.0.0)').waitFor();
  await closeCheckReport(page, 'Version 99.0.0 is available');
  return { backend, root, page, toast };
}

test('the update notice follows an offer and a failed installation', async () => {
  const notes = 'Faster content search.\nFixes for <b>tags</b> in names.';
  const server = await releaseServer('99.0.0', notes);
  try {
    const { backend, root, page, toast } = await pageWithOffer(server);
    const notesFile = path.join(root, 'Documents', 'notes.txt');
    const offer = await toast.textContent();
    check(/Version \S+ is currently installed\. Version 99\.0\.0 is available\./.test(offer), `offer text: ${offer}`);
    checkEqual(await page.getByTestId('release-notes').textContent(), notes, 'notes shown as text');
    checkEqual(await page.getByTestId('release-notes').locator('b').count(), 0, 'markup in notes');
    await screenshot(page, 'update-available.png');

    await page.getByText('Update Now').click();
    await page.getByText('Update Failed').waitFor({ timeout: 20000 });
    checkEqual(await toast.getAttribute('data-state'), 'error', 'state after the failed download');
    await screenshot(page, 'update-failed.png');
    await toast.getByRole('button', { name: 'Close' }).last().click();
    await toast.waitFor({ state: 'detached' });

    // "Skip Version" is remembered by the backend: the next check stays quiet.
    await page.getByTitle('Check for updates').click();
    await toast.waitFor();
    await closeCheckReport(page, 'Version 99.0.0 is available');
    await page.getByText('Skip Version').click();
    await toast.waitFor({ state: 'detached' });
    // The check answers only after it sent its offer, if it makes one; an open
    // recorded after that answer sends "fileOpened" down the same event stream
    // behind it, and the dashboard's recent list shows that open. By then an
    // offer would have arrived.
    const checked = page.waitForResponse((r) => (r.request().postData() ?? '').includes('"CheckForUpdates"'));
    await page.getByTitle('Check for updates').click();
    await checked;
    await closeCheckReport(page, 'No newer version was found');
    checkEqual(await bridgeCall(page, 'TrackFileOpened', notesFile), { result: null }, 'open recorded');
    await page.getByTestId('recent-entry').filter({ hasText: 'notes.txt' }).waitFor();
    checkEqual(await toast.count(), 0, 'notices after skipping the version');
    check(backend.log().includes('Skipping version: 99.0.0'), 'the backend should have logged the skipped version');
    checkEqual(page.errors, [], 'errors in the page');
  } finally {
    server.close();
  }
});

test('the update notice shows the download and then offers the restart', async () => {
  // The "new version" is a small script packed the way releases are.
  const packDir = tempDir('asset');
  writeFileSync(path.join(packDir, 'kestrova'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const tarball = path.join(packDir, 'asset.tar.gz');
  execFileSync('tar', ['-czf', tarball, '-C', packDir, 'kestrova']);
  const server = await releaseServer('99.0.0', '', readFileSync(tarball));
  try {
    const { page, toast } = await pageWithOffer(server);
    checkEqual(await page.getByText('Release Notes:').count(), 0, 'notes line for empty notes');
    await recordToastStates(page);
    await page.getByText('Update Now').click();
    await page.getByText('Update Ready').waitFor({ timeout: 20000 });
    checkEqual(await page.evaluate(() => window.__toastStates), ['available', 'downloading', 'ready'], 'notice states');
    await page.getByText('The update has been installed. Restart to apply changes.').waitFor();
    checkEqual(await toast.getByRole('button', { name: 'Restart to Apply' }).count(), 1, 'restart button');
    await screenshot(page, 'update-ready.png');
    checkEqual(page.errors, [], 'errors in the page');
  } finally {
    server.close();
  }
});

/** Records each state the update notice passes through. */
async function recordToastStates(page) {
  await page.evaluate(() => {
    const states = [];
    window.__toastStates = states;
    const note = () => {
      const s = document.querySelector('[data-testid="update-toast"]')?.getAttribute('data-state') ?? 'none';
      if (states[states.length - 1] !== s) states.push(s);
    };
    note();
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, attributes: true });
  });
}

test('Ctrl with the wheel or zoom keys does not zoom the page', async () => {
  const backend = await startBackend({ roots: [fixtureTree(20)] });
  const page = await newPage();
  await page.goto(backend.url);
  await waitForScreen(page, 'dashboard');
  const cancelled = await page.evaluate(() => {
    const target = document.querySelector('[data-screen="dashboard"]');
    const wheel = new WheelEvent('wheel', { ctrlKey: true, deltaY: -100, bubbles: true, cancelable: true });
    target.dispatchEvent(wheel);
    const key = new KeyboardEvent('keydown', { ctrlKey: true, key: '=', bubbles: true, cancelable: true });
    target.dispatchEvent(key);
    return [wheel.defaultPrevented, key.defaultPrevented];
  });
  checkEqual(cancelled, [true, true], 'Ctrl+wheel and Ctrl+= cancelled');

  // Real input: the page records, after every other listener, whether each
  // zoom gesture reached it cancelled. The Control key's own release comes
  // after both in the input queue, so once it is seen both were handled.
  await page.evaluate(() => {
    const seen = (window.__zoomInput = []);
    const note = (e) => {
      if (e.type === 'keyup' && e.key === 'Control') seen.push('released');
      else if (e.ctrlKey && (e.type === 'wheel' || (e.type === 'keydown' && e.key === '='))) seen.push(`${e.type} ${e.defaultPrevented}`);
    };
    for (const type of ['wheel', 'keydown', 'keyup']) window.addEventListener(type, note);
  });
  const before = await page.evaluate(() => window.visualViewport.scale * window.devicePixelRatio);
  await page.mouse.move(640, 400);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -400);
  await page.keyboard.press('Equal');
  await page.keyboard.up('Control');
  await page.waitForFunction(() => window.__zoomInput.includes('released'));
  const seen = await page.evaluate(() => [...new Set(window.__zoomInput)]);
  checkEqual(seen, ['wheel true', 'keydown true', 'released'], 'zoom input seen by the page');
  const after = await page.evaluate(() => window.visualViewport.scale * window.devicePixelRatio);
  checkEqual(after, before, 'page zoom after Ctrl+wheel and Ctrl+=');
});

await run();

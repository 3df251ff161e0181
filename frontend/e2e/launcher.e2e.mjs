#!/usr/bin/env node
// End-to-end tests of the launcher form against the real backend: `kestrova
// --serve` on a fixture tree with its own HOME, in Chromium. Opening and
// revealing go through the real shell calls; a private desktop (XDG folders
// in the temp HOME) makes two recorder scripts the default programs for text
// files and for folders, so nothing real is launched and the test reads what
// would have been opened. The session bus is pointed at nothing, so revealing
// falls back to opening the containing folder.
//
//   node e2e/launcher.e2e.mjs        (E2E_FILTER=text runs only matching tests)
import path from 'node:path';
import {
  bridgeCall,
  check,
  checkEqual,
  newPage,
  privateDesktop,
  recordCalls,
  run,
  screenshot,
  seriousA11yViolations,
  startBackend,
  tempDir,
  test,
  waitFor,
  writeTree,
} from './harness.mjs';

function fixture() {
  return writeTree(tempDir('root'), {
    'Docs/zephyr-notes.txt': 'notes\n',
    'Docs/zephyr-plan.txt': 'plan\n',
    'Docs/zephyr-final.txt': 'final\n',
    'zephyr-archive/': null,
    'Docs/other.txt': 'other\n',
  });
}

async function start({ recentFile = true } = {}) {
  const desktop = privateDesktop();
  const root = fixture();
  const backend = await startBackend({ roots: [root], env: desktop.env });
  // Recently changed files come from the user's Documents folder.
  if (recentFile) writeTree(backend.home, { 'Documents/welcome-note.txt': 'hello\n' });
  const page = await newPage({ width: 760, height: 520 });
  const calls = recordCalls(page);
  // CloseLauncher calls sent and answered: the page leaves the launcher
  // before its CloseLauncher reaches the backend, and a ShowLauncher that
  // overtook it would be closed again.
  page.closes = { sent: 0, answered: 0 };
  page.on('request', (r) => {
    if (r.url().includes('/bridge/call') && r.postData()?.includes('"CloseLauncher"')) page.closes.sent++;
  });
  page.on('requestfinished', (r) => {
    if (r.url().includes('/bridge/call') && r.postData()?.includes('"CloseLauncher"')) page.closes.answered++;
  });
  await page.goto(backend.url);
  await page.locator('[data-screen="dashboard"]').waitFor({ timeout: 30000 });
  return { desktop, root, backend, page, calls };
}

async function showLauncher(page) {
  await waitFor(() => page.closes.answered === page.closes.sent, 'the last CloseLauncher to be answered');
  await bridgeCall(page, 'ShowLauncher');
  await page.locator('[data-screen="launcher"]').waitFor({ timeout: 5000 });
  // The input takes the focus shortly after the form opens.
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Search query');
}

const selectedName = (page) =>
  page.locator('[role="option"][aria-selected="true"]').evaluate((el) => el.querySelector('.truncate')?.textContent ?? '');

test('the launcher searches once per pause, wraps the selection, opens and tracks files, reveals and closes', async () => {
  const { desktop, root, page, calls } = await start();
  // Measured: from the event to the focused input and the painted recent list.
  await page.evaluate(() => {
    const token = new URLSearchParams(location.search).get('token');
    const es = new EventSource('/bridge/events?token=' + encodeURIComponent(token));
    window.__launcherTimes = {};
    es.addEventListener('launcher:open', () => {
      const t = (window.__launcherTimes = { open: performance.now() });
      const poll = () => {
        if (t.focused === undefined && document.activeElement?.getAttribute('aria-label') === 'Search query')
          t.focused = performance.now();
        if (t.listed === undefined && document.querySelector('[data-screen="launcher"] [role="option"]'))
          t.listed = performance.now();
        if (t.focused === undefined || t.listed === undefined) requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
    });
    window.__timingStream = es;
    // The server subscribes the stream before it answers, so once it is open
    // no event can pass it by.
    window.__timingStreamOpen = false;
    es.addEventListener('open', () => (window.__timingStreamOpen = true));
  });
  await page.waitForFunction(() => window.__timingStreamOpen, null, { timeout: 5000 });
  await showLauncher(page);

  // With nothing opened yet, the recently changed files stand in.
  checkEqual(await page.getByTestId('launcher-caption').textContent(), 'Recent Files', 'caption without a query');
  const times = await waitFor(
    () => page.evaluate(() => (window.__launcherTimes.listed !== undefined && window.__launcherTimes.focused !== undefined ? window.__launcherTimes : null)),
    'the launcher to be focused and listed',
  ).catch(async (e) => {
    console.log(await page.evaluate(() => JSON.stringify(window.__launcherTimes)), await page.locator('[role="option"]').count(), JSON.stringify(calls));
    throw e;
  });
  console.log(
    `  figure: launcher:open -> input focused ${(times.focused - times.open).toFixed(1)} ms, recent list painted ${(times.listed - times.open).toFixed(1)} ms`,
  );
  check((await page.locator('[role="option"]').count()) > 0, 'recent list is empty');
  const drag = await page.getByTestId('launcher-header').evaluate((el) => getComputedStyle(el).getPropertyValue('--kestrova-drag').trim());
  checkEqual(drag, 'drag', 'drag region of the header');
  const inputDrag = await page.getByLabel('Search query').evaluate((el) => getComputedStyle(el).getPropertyValue('--kestrova-drag').trim());
  checkEqual(inputDrag, 'no-drag', 'drag property of the input');
  await page.waitForTimeout(200);
  await screenshot(page, 'launcher-recent.png');

  // Blanks search nothing.
  const before = calls.filter(([m]) => m === 'SearchFiles').length;
  await page.keyboard.type('   ');
  await page.waitForTimeout(400);
  checkEqual(calls.filter(([m]) => m === 'SearchFiles').length, before, 'searches for blanks');
  checkEqual(await page.getByTestId('launcher-caption').textContent(), 'Recent Files', 'caption for blanks');
  await page.getByLabel('Search query').fill('');

  // Typing quickly sends one search with the whole word, after the pause.
  await page.keyboard.type('zephyr', { delay: 15 });
  await page.waitForTimeout(60);
  checkEqual(calls.filter(([m]) => m === 'SearchFiles').length, before, 'searches before the pause ended');
  await page.waitForFunction(() => document.querySelector('[data-testid="launcher-caption"]')?.textContent === 'Search Results (4)');
  await page.waitForTimeout(300);
  const searches = calls.filter(([m]) => m === 'SearchFiles').slice(before);
  checkEqual(searches, [['SearchFiles', ['', 'zephyr', '', false]]], 'searches sent while typing');

  // Arrows wrap around both ends.
  const names = await page.locator('[role="option"] .truncate:first-child').allTextContents();
  checkEqual(names.length, 4, 'result rows');
  const first = await selectedName(page);
  checkEqual(first, names[0], 'selection after a search');
  await page.keyboard.press('ArrowUp');
  checkEqual(await selectedName(page), names[3], 'Arrow Up on the first entry');
  await page.keyboard.press('ArrowDown');
  checkEqual(await selectedName(page), names[0], 'Arrow Down on the last entry');
  await screenshot(page, 'launcher.png');

  // Enter opens the selected file with its default program and records it.
  const fileIndex = names.findIndex((n) => n.endsWith('.txt'));
  for (let i = 0; i < fileIndex; i++) await page.keyboard.press('ArrowDown');
  const target = names[fileIndex];
  await page.keyboard.press('Enter');
  await page.locator('[data-screen="launcher"]').waitFor({ state: 'detached' });
  const opened = await waitFor(() => desktop.read('file').length > 0 && desktop.read('file'), 'the file recorder');
  checkEqual(opened, [path.join(root, 'Docs', target)], 'files handed to the default program');
  const recent = await bridgeCall(page, 'GetRecentlyOpenedFiles', 10);
  checkEqual(recent.result.map((f) => f.name), [target], 'recently opened after Enter');
  check(calls.some(([m]) => m === 'CloseLauncher'), 'CloseLauncher was not called after opening');

  // Opened again: the recently opened file leads; Ctrl+Enter shows it in its folder.
  await showLauncher(page);
  await page.waitForFunction(() => document.querySelectorAll('[role="option"]').length === 1);
  checkEqual(await selectedName(page), target, 'recently opened list');
  await page.keyboard.press('Control+Enter');
  await page.locator('[data-screen="launcher"]').waitFor({ state: 'detached' });
  const revealed = await waitFor(() => desktop.read('dir').length > 0 && desktop.read('dir'), 'the folder recorder');
  checkEqual(revealed, [path.join(root, 'Docs')], 'folders shown for Ctrl+Enter');
  checkEqual(desktop.read('file').length, 1, 'files opened by revealing');

  // A folder opens with its handler and is not recorded as opened.
  await showLauncher(page);
  await page.keyboard.type('zephyr-archive');
  await page.waitForFunction(() => document.querySelector('[data-testid="launcher-caption"]')?.textContent === 'Search Results (1)');
  await page.keyboard.press('Enter');
  await page.locator('[data-screen="launcher"]').waitFor({ state: 'detached' });
  await waitFor(() => desktop.read('dir').length === 2, 'the folder to be opened');
  checkEqual(desktop.read('dir')[1], path.join(root, 'zephyr-archive'), 'folder opened');
  const recentAfter = await bridgeCall(page, 'GetRecentlyOpenedFiles', 10);
  checkEqual(recentAfter.result.map((f) => f.name), [target], 'recently opened after opening a folder');

  // Escape closes; nothing is opened.
  await showLauncher(page);
  const closes = calls.filter(([m]) => m === 'CloseLauncher').length;
  await page.keyboard.press('Escape');
  await page.locator('[data-screen="launcher"]').waitFor({ state: 'detached' });
  checkEqual(calls.filter(([m]) => m === 'CloseLauncher').length, closes + 1, 'CloseLauncher calls after Escape');
  checkEqual(desktop.read('file').length, 1, 'files opened in all');
  checkEqual(page.errors, [], 'errors in the page');
});

test('the launcher shows its empty states and Alt+F opens the full window on the dashboard', async () => {
  const { page, calls } = await start({ recentFile: false });
  await showLauncher(page);
  await page.getByText('Type a keyword to start searching').waitFor();
  await page.keyboard.type('qqqnothingmatches');
  await page.getByText('No files matching "qqqnothingmatches"').waitFor();
  await page.getByText('Try another keyword or scope').waitFor();
  // The clear button empties the query and brings the recent list back.
  await page.getByTitle('Clear search').click();
  checkEqual(await page.getByLabel('Search query').inputValue(), '', 'query after clearing');
  checkEqual(await page.getByTestId('launcher-caption').textContent(), 'Recent Files', 'caption after clearing');

  // Changing the content toggle with a query present searches again.
  await page.getByLabel('Search query').fill('zephyr');
  await page.waitForFunction(() => document.querySelector('[data-testid="launcher-caption"]')?.textContent === 'Search Results (4)');
  const n = calls.filter(([m]) => m === 'SearchFiles').length;
  await page.getByTitle('Toggle full-text file content search').click();
  await waitFor(() => calls.filter(([m]) => m === 'SearchFiles').length === n + 1, 'the search with content on');
  checkEqual(calls.filter(([m]) => m === 'SearchFiles').at(-1), ['SearchFiles', ['', 'zephyr', '', true]], 'search after the toggle');

  await page.keyboard.press('Alt+F');
  await page.locator('[data-screen="dashboard"]').waitFor();
  check(calls.some(([m]) => m === 'OpenFullApp'), 'OpenFullApp was not called');
  checkEqual(page.errors, [], 'errors in the page');
});

test('with a thousand rows the keys keep the selection under a resting pointer (repaint time measured)', async () => {
  const files = {};
  for (let i = 0; i < 1000; i++) files[`bulk/quasar-${String(i).padStart(4, '0')}.txt`] = '';
  const root = writeTree(tempDir('root'), files);
  const backend = await startBackend({ roots: [root] });
  const page = await newPage({ width: 760, height: 520 });
  page.closes = { sent: 0, answered: 0 };  // this test never closes the launcher
  await page.goto(backend.url);
  await page.locator('[data-screen="dashboard"]').waitFor({ timeout: 30000 });
  await showLauncher(page);
  await page.keyboard.type('quasar');
  await page.waitForFunction(() => document.querySelector('[data-testid="launcher-caption"]')?.textContent === 'Search Results (1000)', null, { timeout: 30000 });
  const selectedIndex = () => page.locator('[role="listbox"] [aria-selected="true"]').getAttribute('data-index').then(Number);

  // The pointer moves onto the fourth row and rests there.
  const box = await page.locator('[role="listbox"] [data-index="3"]').boundingBox();
  await page.mouse.move(box.x + 40, box.y + box.height / 2 - 3);
  await page.mouse.move(box.x + 40, box.y + box.height / 2, { steps: 2 });
  checkEqual(await selectedIndex(), 3, 'selection after the pointer moved onto a row');

  // Twelve presses scroll the list under the resting pointer; the keys keep
  // the selection, and each press is timed to the frame painted after it.
  await page.evaluate(() => {
    window.__repaints = [];
    window.addEventListener(
      'keydown',
      () => {
        const t0 = performance.now();
        requestAnimationFrame(() => setTimeout(() => window.__repaints.push(performance.now() - t0), 0));
      },
      { capture: true },
    );
  });
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('ArrowDown');
    await page.waitForTimeout(30);
  }
  checkEqual(await selectedIndex(), 15, 'selection after twelve Arrow Down presses');
  const scrolled = await page.getByTestId('launcher-list').evaluate((el) => el.scrollTop);
  check(scrolled > 0, 'the list did not scroll, so the pointer was never passed by rows');
  const underPointer = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('[data-index]')?.getAttribute('data-index'), {
    x: box.x + 40,
    y: box.y + box.height / 2,
  });
  check(underPointer !== '15', 'the selected row lies under the pointer, so the check proves nothing');

  for (let i = 0; i < 48; i++) {
    await page.keyboard.press(i % 3 === 2 ? 'ArrowUp' : 'ArrowDown');
    await page.waitForTimeout(30);
  }
  const times = await waitFor(() => page.evaluate(() => (window.__repaints.length === 60 ? window.__repaints : null)), 'the timed frames');
  times.sort((a, b) => a - b);
  console.log(
    `  figure: launcher, 1000 rows: arrow key -> frame painted median ${times[30].toFixed(1)} ms, p95 ${times[56].toFixed(1)} ms, max ${times[59].toFixed(1)} ms (60 presses)`,
  );

  // The launcher with its results passes axe without serious findings.
  checkEqual(await seriousA11yViolations(page), [], 'serious accessibility violations of the launcher');
  checkEqual(page.errors, [], 'errors in the page');
}, { timeout: 240000 });

test('the launcher applies only the latest answer, Enter waits for the search of what is typed, and cards are never opened', async () => {
  const { desktop, root, page, calls } = await start();
  // The backend answers the first search only after the second was answered.
  let releaseFirst = () => {};
  const firstHeld = new Promise((resolve) => (releaseFirst = resolve));
  const searchOf = (request, query) => {
    try {
      const body = JSON.parse(request.postData() ?? '{}');
      return body.method === 'SearchFiles' && body.args[1] === query;
    } catch {
      return false;
    }
  };
  let slowRecent = false;
  await page.route('**/bridge/call', async (route) => {
    if (searchOf(route.request(), 'zephyr-plan')) await firstHeld;
    if (slowRecent && route.request().postData()?.includes('"GetRecentlyOpenedFiles"')) await new Promise((r) => setTimeout(r, 600));
    await route.continue();
  });
  await showLauncher(page);
  // Records whether the empty-answer text ever shows up while typing.
  await page.evaluate(() => {
    window.__noMatchSeen = false;
    new MutationObserver(() => {
      if (document.body.textContent.includes('No files matching')) window.__noMatchSeen = true;
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const rowNames = () => page.locator('li[role="option"] .truncate:first-child').allTextContents();

  await page.keyboard.type('zephyr-plan');
  await waitFor(() => calls.some(([m, a]) => m === 'SearchFiles' && a[1] === 'zephyr-plan'), 'the first search');
  await page.getByLabel('Search query').fill('');
  await page.keyboard.type('zephyr-notes', { delay: 30 });
  await page.waitForFunction(() => document.querySelector('[data-testid="launcher-caption"]')?.textContent === 'Search Results (1)');
  checkEqual(await rowNames(), ['zephyr-notes.txt'], 'rows for the second search');
  const lateAnswer = page.waitForResponse((r) => searchOf(r.request(), 'zephyr-plan'));
  releaseFirst();
  await lateAnswer;
  await page.waitForTimeout(300);
  checkEqual(await rowNames(), ['zephyr-notes.txt'], 'rows after the older answer arrived');
  checkEqual(await page.evaluate(() => window.__noMatchSeen), false, '"No files matching" shown while typing');

  // Enter right after typing acts on the new query's first result, not on
  // the row still on screen.
  await page.getByLabel('Search query').fill('');
  await page.keyboard.type('zephyr-final');
  await page.keyboard.press('Enter');
  await page.locator('[data-screen="launcher"]').waitFor({ state: 'detached' });
  const opened = await waitFor(() => desktop.read('file').length > 0 && desktop.read('file'), 'the file recorder');
  checkEqual(opened, [path.join(root, 'Docs', 'zephyr-final.txt')], 'file opened by Enter right after typing');

  // Enter before the recent list has arrived opens its first entry.
  slowRecent = true;
  await showLauncher(page);
  await page.keyboard.press('Enter');
  await page.locator('[data-screen="launcher"]').waitFor({ state: 'detached', timeout: 5000 });
  await waitFor(() => desktop.read('file').length === 2, 'the second open');
  checkEqual(desktop.read('file')[1], path.join(root, 'Docs', 'zephyr-final.txt'), 'file opened by a fast Enter');
  slowRecent = false;

  // The statistics answer is a card; Enter leaves it alone.
  await showLauncher(page);
  await page.keyboard.type('stats');
  await page.getByTestId('launcher-card').waitFor();
  checkEqual(await page.locator('li[role="option"]').count(), 0, 'rows beside the card');
  const opens = calls.filter(([m]) => m === 'OpenFileDefault').length;
  await page.keyboard.press('Enter');
  await page.waitForTimeout(300);
  checkEqual(calls.filter(([m]) => m === 'OpenFileDefault').length, opens, 'opens after Enter on the card');
  check(await page.locator('[data-screen="launcher"]').isVisible(), 'the launcher closed after Enter on the card');
  await screenshot(page, 'launcher-card.png');
  checkEqual(page.errors, [], 'errors in the page');
});

run();

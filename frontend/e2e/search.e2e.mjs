#!/usr/bin/env node
// End-to-end tests of the explorer's search view against the real backend:
// `kestrova --serve` on a fixture tree with its own HOME, in Chromium.
//
//   node e2e/search.e2e.mjs          (E2E_FILTER=text runs only matching tests)
import { utimesSync } from 'node:fs';
import path from 'node:path';
import {
  check,
  chooseView,
  openExplorer,
  search,
  settled,
  checkEqual,
  newPage,
  privateDesktop,
  run,
  screenshot,
  startBackend,
  tempDir,
  test,
  waitFor,
  writeTree,
} from './harness.mjs';

// ---- fixtures ----------------------------------------------------------------

const MARKUP = '<img src=x onerror="window.__pwned=1">';

/** A small tree in which "report" names four files, and some other things to find. */
function reportTree() {
  return writeTree(tempDir('root'), {
    'Documents/quarterly-report.pdf': '%PDF-1.4\n',
    'Documents/report-draft.txt': `The draft budget line ${MARKUP} sits here.\n`,
    'Documents/minutes.txt': 'nothing to see\n',
    'Documents/invoice.pdf': '%PDF-1.4\n',
    'Pictures/report-cover.png': 'png',
    'Pictures/beach.jpg': 'jpg',
    'Pictures/sunset.png': 'png',
    'Projects/tools/report_builder.go': 'package main\n',
    'Projects/tools/main.go': 'package main\n',
    'Music/theme.mp3': 'mp3',
  });
}

/** A tree with exactly `count` files whose names carry `word`. */
function bulkTree(word, count) {
  const files = { 'other/readme.md': 'x' };
  for (let i = 0; i < count; i++) files[`bulk/part${i % 7}/${word}_${String(i).padStart(4, '0')}.dat`] = '';
  return writeTree(tempDir('root'), files);
}

// ---- page helpers --------------------------------------------------------------

const shownNames = (page, kind) =>
  page.locator(`[data-testid="${kind}"] [data-testid="entry-name"]`).allTextContents();

async function itemsCount(page) {
  const text = await page.getByTestId('status-items').textContent();
  const m = /Items:\s*(\d+)/.exec(text);
  check(m, `status bar: ${text}`);
  return Number(m[1]);
}

const REPORT_FILES = ['quarterly-report.pdf', 'report-cover.png', 'report-draft.txt', 'report_builder.go'];

// ---- tests ---------------------------------------------------------------------

test('a typed search shows the expected files in grid and in list view', async () => {
  const backend = await startBackend({ roots: [reportTree()] });
  const page = await openExplorer(backend);
  await search(page, 'report');

  checkEqual(await page.getByTestId('result-box').getAttribute('data-view'), 'grid', 'view');
  checkEqual((await shownNames(page, 'file-card')).sort(), REPORT_FILES, 'cards');
  checkEqual(await itemsCount(page), 4, 'items');
  checkEqual(await page.getByTestId('zoom-level').textContent(), '100%', 'zoom');
  // Every card shows a picture that loaded: its table icon, the file's shell
  // icon, or for a picture file its own thumbnail through the file route.
  await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="file-card"] img')].every((i) => i.complete));
  const icons = await page
    .locator('[data-testid="file-card"] img')
    .evaluateAll((imgs) =>
      imgs.map((i) => [i.naturalWidth > 0, /^(\/icons\/[\w.-]+\.svg|data:image\/)/.test(i.getAttribute('src')) || i.dataset.testid === 'thumbnail']),
    );
  checkEqual(icons, REPORT_FILES.map(() => [true, true]), 'card icons loaded');

  // A click selects exactly that card and enables the selection's actions.
  await page.locator('[data-testid="file-card"]', { hasText: 'report-draft.txt' }).click();
  checkEqual(await page.locator('[data-testid="file-card"].selected [data-testid="entry-name"]').allTextContents(), ['report-draft.txt'], 'selected');
  check(await page.getByRole('button', { name: 'Rename' }).isEnabled(), 'Rename enabled with a selection');
  check(await page.getByRole('button', { name: 'Paste' }).isDisabled(), 'Paste disabled with an empty clipboard');
  await page.mouse.move(5, 5);
  await page.waitForTimeout(250);
  await screenshot(page, 'search-grid.png');

  await chooseView(page, 'List View');
  await page.getByTestId('list-view').waitFor();
  checkEqual(await page.getByTestId('zoom-level').textContent(), '30%', 'zoom after List View');
  checkEqual((await shownNames(page, 'file-row')).sort(), REPORT_FILES, 'rows');
  const row = page.locator('[data-testid="file-row"]', { hasText: 'quarterly-report.pdf' });
  const rowText = await row.textContent();
  check(rowText.includes('PDF File') && /\d{4}-\d{2}-\d{2} \d{2}:\d{2}/.test(rowText), `row details: ${rowText}`);
  checkEqual(await page.getByTestId('list-header').getByTestId('column-title').allTextContents(), ['Name', 'Location', 'Type', 'Size', 'Modified'], 'list header');
  await screenshot(page, 'search-list.png');

  // Sorting by name ascending, then again for descending.
  await page.getByRole('button', { name: 'Sort' }).click();
  await page.getByRole('menuitem', { name: 'Name' }).click();
  // The locale's collation puts "_" before "-".
  const byName = ['quarterly-report.pdf', 'report_builder.go', 'report-cover.png', 'report-draft.txt'];
  checkEqual(await shownNames(page, 'file-row'), byName, 'by name');
  await page.getByRole('button', { name: 'Sort' }).click();
  await page.getByRole('menuitem', { name: 'Name' }).click();
  checkEqual(await shownNames(page, 'file-row'), [...byName].reverse(), 'by name, descending');

  // The Images filter keeps the one picture; the count follows the filter.
  await page.getByRole('button', { name: 'Filter' }).click();
  await page.getByRole('menuitemradio', { name: 'Images' }).click();
  checkEqual(await shownNames(page, 'file-row'), ['report-cover.png'], 'images only');
  checkEqual(await itemsCount(page), 1, 'items after the filter');

  await chooseView(page, 'Grid View');
  checkEqual(await page.getByTestId('zoom-level').textContent(), '100%', 'zoom after Grid View');
  checkEqual(page.errors, [], 'errors in the page');
});

test('the drive scope limits a search to the chosen root', async () => {
  const east = writeTree(tempDir('east'), { 'ledger-east.csv': 'a', 'sub/ledger-2023.csv': 'b' });
  const west = writeTree(tempDir('west'), { 'ledger-west.csv': 'c' });
  const backend = await startBackend({ roots: [east, west] });
  const page = await openExplorer(backend);
  const scope = page.getByTestId('drive-scope');
  checkEqual(await scope.textContent(), 'All', 'scope at first');

  await scope.click();
  await page.getByRole('menuitem', { name: west }).click();
  checkEqual(await scope.textContent(), west, 'scope shown');
  await search(page, 'ledger');
  checkEqual(await shownNames(page, 'file-card'), ['ledger-west.csv'], 'west only');

  await scope.click();
  await page.getByRole('menuitem', { name: 'All', exact: true }).click();
  await search(page, 'ledger');
  checkEqual((await shownNames(page, 'file-card')).sort(), ['ledger-2023.csv', 'ledger-east.csv', 'ledger-west.csv'], 'all roots');
  checkEqual(page.errors, [], 'errors in the page');
});

test('content matches show their snippet as text with only the marked words highlighted', async () => {
  const backend = await startBackend({ roots: [reportTree()] });
  const page = await openExplorer(backend);
  await page.getByTitle('Search inside file contents (full-text index)').click();
  await chooseView(page, 'List View');
  // Document texts are indexed in the background after the scan.
  let snippet = null;
  for (let i = 0; i < 40 && !snippet; i++) {
    await search(page, 'budget');
    const s = page.getByTestId('snippet');
    if (await s.count()) snippet = s.first();
    else await page.waitForTimeout(500);
  }
  check(snippet, 'no snippet arrived for "budget"');
  const text = await snippet.textContent();
  check(text.includes(MARKUP), `the markup should show literally: ${text}`);
  checkEqual(await snippet.locator('mark').allTextContents(), ['budget'], 'highlighted words');
  checkEqual(await snippet.locator('img').count(), 0, 'images made from the snippet');
  checkEqual(await page.evaluate(() => window.__pwned ?? null), null, 'script from the snippet ran');
  checkEqual(await snippet.getAttribute('title'), 'Match context', 'snippet tooltip');
  await screenshot(page, 'search-snippet.png');
  checkEqual(page.errors, [], 'errors in the page');
});

test('"stats" shows the breakdown card and a click on a row runs its query', async () => {
  const backend = await startBackend({ roots: [reportTree()] });
  const page = await openExplorer(backend);
  const answered = page.waitForResponse((r) => (r.request().postData() ?? '').includes('"SearchFiles"'));
  await page.getByRole('button', { name: 'stats', exact: true }).click();
  await answered;
  await settled(page);
  const card = page.getByTestId('stats-card');
  await card.waitFor();
  for (const text of ['System Analytics', 'Index Breakdown', 'Total Files', 'Root: stats', 'Scanned: '])
    check((await card.textContent()).includes(text), `card lacks ${text}`);
  // Ten files and six folders (the root among them); three of the files are pictures.
  checkEqual(await page.getByTestId('stats-total').textContent(), '16', 'total');
  checkEqual(await page.getByTestId('stats-row-image').textContent(), 'Images3', 'images row');
  checkEqual(await page.getByTestId('stats-row-folder').textContent(), 'Folders6', 'folders row');
  checkEqual(await page.getByTestId('stats-row-image').getAttribute('title'), 'Click to view all images', 'row tooltip');
  await page.waitForTimeout(1200); // the bars grow into place
  const widths = await page.getByTestId('stats-bar').evaluateAll((bars) => bars.map((b) => b.style.width));
  // Relative to the largest category (the six folders); the page writes 50.0% as 50%.
  checkEqual(widths, ['33.3%', '50%', '66.7%', '16.7%', '0%', '100%'], 'bar widths');
  await screenshot(page, 'search-stats.png');

  await page.getByTestId('stats-row-image').click();
  await settled(page);
  await page.getByTestId('grid-view').waitFor();
  checkEqual(await page.getByPlaceholder('Enter the file name').inputValue(), 'images', 'query set by the row');
  checkEqual((await shownNames(page, 'file-card')).sort(), ['beach.jpg', 'report-cover.png', 'sunset.png'], 'images found');
  checkEqual(page.errors, [], 'errors in the page');
});

test('a count query shows the count card and "View Matching Files" lists them', async () => {
  const backend = await startBackend({ roots: [reportTree()] });
  const page = await openExplorer(backend);
  await search(page, 'how many pdf files');
  const card = page.getByTestId('count-card');
  await card.waitFor();
  checkEqual(await page.getByTestId('count-total').textContent(), '2 files', 'count');
  const text = await card.textContent();
  for (const part of ['Metrics Summary', 'Total Count', 'Query Time']) check(text.includes(part), `card lacks ${part}`);
  await page.getByRole('button', { name: 'View Matching Files' }).click();
  await settled(page);
  await page.getByTestId('grid-view').waitFor();
  checkEqual(await page.getByPlaceholder('Enter the file name').inputValue(), 'pdf files', 'cleaned query');
  checkEqual((await shownNames(page, 'file-card')).sort(), ['invoice.pdf', 'quarterly-report.pdf'], 'pdf files');
  checkEqual(page.errors, [], 'errors in the page');
});

test('Ctrl+wheel over the result box zooms it and turns to the list under 50%; elsewhere nothing zooms', async () => {
  const backend = await startBackend({ roots: [reportTree()] });
  const page = await openExplorer(backend);
  await search(page, 'report');
  const zoom = () => page.getByTestId('zoom-level').textContent();
  const view = () => page.getByTestId('result-box').getAttribute('data-view');
  const pageScale = () => page.evaluate(() => window.visualViewport.scale * window.devicePixelRatio);
  const scaleBefore = await pageScale();

  const box = await page.getByTestId('result-box').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.keyboard.down('Control');
  const seen = [];
  for (const expected of ['90%', '80%', '70%', '60%', '50%', '40%']) {
    await page.mouse.wheel(0, 100);
    // Each notch settles into one step before the next one comes.
    await page.waitForFunction((z) => document.querySelector('[data-testid="zoom-level"]')?.textContent === z, expected);
    await page.waitForTimeout(30);
    seen.push(`${await zoom()} ${await view()}`);
  }
  checkEqual(seen, ['90% grid', '80% grid', '70% grid', '60% grid', '50% grid', '40% list'], 'zoom steps');
  await page.getByTestId('list-view').waitFor();

  // Over the search header and the sidebar neither the result zoom nor the page zoom moves.
  for (const id of ['search-header', 'sidebar']) {
    const r = await page.getByTestId(id).boundingBox();
    await page.mouse.move(r.x + 20, r.y + Math.min(20, r.height / 2));
    await page.mouse.wheel(0, -100);
    await page.waitForTimeout(60);
  }
  await page.keyboard.up('Control');
  checkEqual(await zoom(), '40%', 'result zoom after Ctrl+wheel elsewhere');
  checkEqual(await pageScale(), scaleBefore, 'page zoom');
  const cancelled = await page.evaluate(() => {
    const ev = new WheelEvent('wheel', { ctrlKey: true, deltaY: -100, bubbles: true, cancelable: true });
    document.querySelector('[data-testid="search-header"]').dispatchEvent(ev);
    return ev.defaultPrevented;
  });
  check(cancelled, 'Ctrl+wheel over the header should be cancelled');

  // Back up past 50%: the grid returns.
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -100);
  await page.keyboard.up('Control');
  await page.waitForTimeout(60);
  checkEqual(`${await zoom()} ${await view()}`, '50% grid', 'zoom back');
  checkEqual(page.errors, [], 'errors in the page');
});

test('scrolling a 350-entry result shows 100, 200, 300 and then 350 entries', async () => {
  const backend = await startBackend({ roots: [bulkTree('zephyr', 350)] });
  const page = await openExplorer(backend);
  await chooseView(page, 'List View');
  await search(page, 'zephyr');
  checkEqual(await itemsCount(page), 350, 'items');
  const list = page.getByTestId('list-view');
  const pageCount = async () => Number(await list.getAttribute('data-page-count'));
  const lastDrawn = () =>
    list.locator('[data-testid="file-row"]').evaluateAll((rows) => Math.max(...rows.map((r) => Number(r.dataset.index))));

  checkEqual(await pageCount(), 100, 'first page');
  // Only the rows in view (plus a few) are drawn.
  const drawn = await list.locator('[data-testid="file-row"]').count();
  check(drawn > 5 && drawn < 40, `rows drawn at the top: ${drawn}`);

  const seen = [await pageCount()];
  for (const expected of [200, 300, 350]) {
    await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.waitForFunction((n) => Number(document.querySelector('[data-testid="list-view"]').dataset.pageCount) === n, expected);
    seen.push(await pageCount());
  }
  checkEqual(seen, [100, 200, 300, 350], 'page sizes');
  await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await page.waitForTimeout(100);
  checkEqual(await lastDrawn(), 349, 'last entry drawn at the end');
  checkEqual(await pageCount(), 350, 'no page beyond the list');

  // A new answer starts again at the first page and at the top.
  await search(page, 'zephyr_01');
  check((await itemsCount(page)) > 0, 'second search found entries');
  checkEqual(await list.evaluate((el) => el.scrollTop), 0, 'scroll position after a new answer');
  check((await pageCount()) <= 100, 'page size after a new answer');
  checkEqual(page.errors, [], 'errors in the page');
});

test('opening a file from the results raises it above its equals in later searches', async () => {
  // Three names that match "zephyr" equally well; the one a folder deeper
  // ranks a little lower by its depth, so it starts last.
  const root = writeTree(tempDir('root'), {
    'Notes/zephyr-alpha.txt': 'a\n',
    'Notes/zephyr-bravo.txt': 'b\n',
    'Notes/deeper/zephyr-delta.txt': 'd\n',
  });
  const desktop = privateDesktop();
  const backend = await startBackend({ roots: [root], env: desktop.env });
  const page = await openExplorer(backend);
  await search(page, 'zephyr');
  const before = await shownNames(page, 'file-card');
  checkEqual(before.length, 3, 'results before the open');
  checkEqual(before.at(-1), 'zephyr-delta.txt', 'last result before the open');

  // Opened the way a user does: a double-click on its card.
  const recorded = page.waitForResponse((r) => (r.request().postData() ?? '').includes('"TrackFileOpened"'));
  await page.locator('[data-testid="file-card"]', { hasText: 'zephyr-delta.txt' }).dblclick();
  checkEqual(await (await recorded).json(), { result: null }, 'the open recorded');
  await waitFor(() => desktop.read('file').length === 1, 'the file to be handed to its program');
  checkEqual(desktop.read('file'), [path.join(root, 'Notes', 'deeper', 'zephyr-delta.txt')], 'file opened');

  await search(page, 'zephyr');
  const after = await shownNames(page, 'file-card');
  checkEqual(after[0], 'zephyr-delta.txt', 'first result after one open');
  checkEqual(after.slice(1).sort(), before.slice(0, 2).sort(), 'the others after the open');
  checkEqual(page.errors, [], 'errors in the page');
});

test('date phrases keep the files changed within their period in the result list', async () => {
  const now = Math.floor(Date.now() / 1000);
  const ages = { 'budget-hour.txt': 3600, 'budget-36h.txt': 36 * 3600, 'budget-4days.txt': 4 * 86400, 'budget-20days.txt': 20 * 86400, 'budget-60days.txt': 60 * 86400 };
  const root = tempDir('root');
  for (const [name, age] of Object.entries(ages)) {
    const file = path.join(writeTree(root, { [`Ledger/${name}`]: 'x\n' }), 'Ledger', name);
    utimesSync(file, now - age, now - age);
  }
  const backend = await startBackend({ roots: [root] });
  // The scan stores names only; times reach the index with the metadata pass after it.
  await waitFor(() => backend.log().includes('Metadata enrichment complete.'), 'the metadata pass', 30000);
  const page = await openExplorer(backend);
  await chooseView(page, 'List View');

  const within = (seconds) => Object.keys(ages).filter((n) => ages[n] < seconds).sort();
  for (const [query, expected] of [
    ['budget', Object.keys(ages).sort()],
    ['budget modified today', within(86400)],
    ['budget modified yesterday', within(2 * 86400)],
    ['budget modified this week', within(7 * 86400)],
    ['budget modified last 30 days', within(30 * 86400)],
    ['budget changed last month', within(30 * 86400)],
  ]) {
    await search(page, query);
    checkEqual((await shownNames(page, 'file-row')).sort(), expected, `rows for "${query}"`);
  }

  // Every row shows its file's own time, in local time.
  const two = (n) => String(n).padStart(2, '0');
  const shown = (secs) => {
    const d = new Date(secs * 1000);
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
  };
  for (const name of within(30 * 86400)) {
    const row = page.locator('[data-testid="file-row"]', { hasText: name });
    check((await row.textContent()).includes(shown(now - ages[name])), `${name} should show ${shown(now - ages[name])}: ${await row.textContent()}`);
  }
  checkEqual(page.errors, [], 'errors in the page');
});

await run();

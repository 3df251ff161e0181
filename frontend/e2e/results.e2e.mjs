#!/usr/bin/env node
// End-to-end tests of the result views a person works in: where each result
// is, what matched, the keyboard, multi-select, the context menu, the in-page
// dialogs, the chips and empty states, and axe-core's accessibility check of
// the main screens. The real backend on a fixture tree, in Chromium.
//
//   node e2e/results.e2e.mjs          (E2E_FILTER=text runs only matching tests)
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import {
  check,
  chooseView,
  isCall,
  openExplorer,
  search,
  settled,
  checkEqual,
  newPage,
  privateDesktop,
  run,
  screenshot,
  seriousA11yViolations,
  startBackend,
  tempDir,
  test,
  waitFor,
  writeTree,
} from './harness.mjs';


// ---- fixtures ------------------------------------------------------------------

/** Same-named files in several folders, numbered names, and some pictures. */
function workTree() {
  return writeTree(tempDir('root'), {
    'alpha/README.md': '# alpha\n',
    'beta/README.md': '# beta\n',
    'gamma/deep/README.md': '# gamma\n',
    'reports/report-2.txt': 'two\n',
    'reports/report-10.txt': 'ten\n',
    'reports/report-1.txt': 'one\n',
    'reports/draft-notes.txt': 'draft text\n',
    'reports/big-draft.txt': 'x'.repeat(20000),
    'pictures/sunset.png': Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
      'base64',
    ),
    'inbox/one.txt': '1\n',
    'inbox/two.txt': '22\n',
    'archive/': null,
  });
}

async function goTo(page, folder) {
  await page.getByTestId('path-text').click();
  const input = page.getByLabel('Path', { exact: true });
  const answered = page.waitForResponse(isCall('ListDirectory'));
  await input.fill(folder);
  await input.press('Enter');
  await answered;
  await settled(page);
}

const names = (page, kind = 'file-card') => page.locator(`[data-testid="${kind}"] [data-testid="entry-name"]`).allTextContents();
const entry = (page, name, kind = 'file-card') =>
  page.locator(`[data-testid="${kind}"]`).filter({ has: page.locator('[data-testid="entry-name"]', { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }) });

// ---- tests -----------------------------------------------------------------------

test('same-named results show their folders, the matched part of the name, natural order and a status line', async () => {
  const root = workTree();
  const backend = await startBackend({ roots: [root] });
  const page = await openExplorer(backend);

  // Before any search the box invites one instead of saying nothing was found.
  checkEqual(await page.getByTestId('no-files').count(), 0, '"No files found" before a search');
  await page.getByText('Type a name and press Enter to search').waitFor();

  await search(page, 'readme');
  const folders = await page.locator('[data-testid="file-card"] [data-testid="entry-folder"]').allTextContents();
  checkEqual(folders.sort(), [path.join(root, 'alpha'), path.join(root, 'beta'), path.join(root, 'gamma/deep')], 'card folders');
  checkEqual(await page.locator('[data-testid="file-card"] [data-testid="name-match"]').allTextContents(), ['README', 'README', 'README'], 'matched parts');
  check(/^3 results in \d+ ms$/.test(await page.getByTestId('search-summary').textContent()), 'status line');
  checkEqual(await page.getByTestId('path-text').textContent(), 'Search results for "readme"', 'path bar during results');
  await page.mouse.move(5, 5);
  await screenshot(page, 'results-same-names-grid.png');

  // The list has a Location column that sorts.
  await chooseView(page, 'List View');
  await page.getByRole('button', { name: 'Location' }).click();
  checkEqual(
    await page.locator('[data-testid="file-row"] [data-testid="entry-folder"]').allTextContents(),
    [path.join(root, 'alpha'), path.join(root, 'beta'), path.join(root, 'gamma/deep')],
    'rows by location',
  );
  await screenshot(page, 'results-same-names-list.png');
  await page.getByRole('button', { name: 'Back to relevance order' }).click();

  // Numbers in names sort as numbers; the chip takes the list back to relevance.
  await search(page, 'report');
  const relevance = await names(page, 'file-row');
  await page.getByRole('button', { name: 'Sort' }).click();
  await page.getByRole('menuitem', { name: 'Name' }).click();
  checkEqual((await names(page, 'file-row')).filter((n) => n.startsWith('report-')), ['report-1.txt', 'report-2.txt', 'report-10.txt'], 'natural name order');
  await page.getByTestId('chip-sort').waitFor();
  await page.getByRole('button', { name: 'Back to relevance order' }).click();
  checkEqual(await names(page, 'file-row'), relevance, 'relevance order again');
  checkEqual(await page.getByTestId('chips').count(), 0, 'no chips left');

  // A filter that hides every result says so and the chip clears it.
  await page.getByRole('button', { name: 'Filter' }).click();
  await page.getByRole('menuitemradio', { name: 'Images' }).click();
  await page.getByTestId('no-files').waitFor();
  check((await page.getByTestId('filter-hint').textContent()).includes(`${relevance.length} entries are hidden by the filter "Images"`), 'filter hint');
  await page.getByRole('button', { name: 'Clear filter' }).click();
  checkEqual((await names(page, 'file-row')).length, relevance.length, 'entries after clearing the filter');

  // A search that finds nothing says so.
  await search(page, 'zzqqxx');
  await page.getByTestId('no-files').waitFor();
  checkEqual(page.errors, [], 'errors in the page');
});

test('keyboard only: search, arrows, F2 rename, Delete with confirmation, Escape', async () => {
  const root = workTree();
  const backend = await startBackend({ roots: [root] });
  const page = await openExplorer(backend);
  const builtIn = [];
  page.on('dialog', (d) => {
    builtIn.push(d.message());
    void d.dismiss();
  });

  await page.locator('body').press('/');
  check(await page.getByPlaceholder('Enter the file name').evaluate((el) => el === document.activeElement), '"/" focuses the search bar');
  const answered = page.waitForResponse(isCall('SearchFiles'));
  await page.keyboard.type('report');
  await page.keyboard.press('Enter');
  await answered;
  await settled(page);
  await page.getByRole('button', { name: 'Sort' }).click();
  await page.getByRole('menuitem', { name: 'Name' }).click();
  await page.getByPlaceholder('Enter the file name').focus();

  const focusedName = () => page.evaluate(() => document.activeElement?.querySelector('[data-testid="entry-name"]')?.textContent ?? null);
  const selectedNames = () => page.locator('[data-testid="file-card"].selected [data-testid="entry-name"]').allTextContents();
  // By name: big-draft.txt, draft-notes.txt, report-1.txt, report-2.txt, report-10.txt, reports (one row).
  const shown = await names(page);
  checkEqual(shown.filter((n) => n.startsWith('report-')), ['report-1.txt', 'report-2.txt', 'report-10.txt'], 'order');
  await page.keyboard.press('ArrowDown');
  checkEqual(await focusedName(), shown[0], 'Down from the search bar');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  checkEqual(await focusedName(), shown[3], 'three to the right');
  checkEqual(await selectedNames(), [shown[3]], 'selection follows');
  await page.keyboard.press('Home');
  checkEqual(await focusedName(), shown[0], 'Home');
  await page.keyboard.press('End');
  checkEqual(await focusedName(), shown.at(-1), 'End');
  await page.keyboard.press('Shift+ArrowLeft');
  checkEqual((await selectedNames()).sort(), [shown.at(-2), shown.at(-1)].sort(), 'Shift extends');
  await page.keyboard.press('ArrowLeft');
  checkEqual(await focusedName(), 'report-2.txt', 'back to report-2.txt');
  checkEqual(await selectedNames(), ['report-2.txt'], 'a plain arrow selects one');
  await page.mouse.move(5, 5);
  await screenshot(page, 'results-keyboard-focus.png');

  // F2 renames in the page's own dialog.
  await page.keyboard.press('F2');
  const field = page.getByLabel('Enter new name:');
  await field.waitFor();
  checkEqual(await field.inputValue(), 'report-2.txt', 'name offered');
  await page.keyboard.press('Control+a');
  await page.keyboard.type('report-two.txt');
  await page.keyboard.press('Enter');
  await waitFor(() => existsSync(path.join(root, 'reports/report-two.txt')), 'the renamed file on disk');
  check(!existsSync(path.join(root, 'reports/report-2.txt')), 'old name gone');
  await entry(page, 'report-two.txt').waitFor();

  // Delete asks in the page; Escape keeps the file, Enter deletes it.
  await page.keyboard.press('Delete');
  await page.getByRole('dialog', { name: 'Delete report-two.txt?' }).waitFor();
  await screenshot(page, 'results-delete-dialog.png');
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  check(existsSync(path.join(root, 'reports/report-two.txt')), 'Escape kept the file');
  await page.keyboard.press('Delete');
  await page.getByRole('dialog', { name: 'Delete report-two.txt?' }).waitFor();
  await page.keyboard.press('Enter');
  await waitFor(() => !existsSync(path.join(root, 'reports/report-two.txt')), 'the file deleted on disk');
  await entry(page, 'report-two.txt').waitFor({ state: 'detached' });

  // Escape closes the expanded preview.
  await search(page, 'sunset');
  await page.getByRole('button', { name: 'Toggle Preview' }).click();
  await page.getByPlaceholder('Enter the file name').focus();
  await page.keyboard.press('ArrowDown');
  await page.getByTestId('preview-image').waitFor();
  await page.getByRole('button', { name: 'Expand Preview' }).click();
  await page.getByTestId('expanded-preview').waitFor();
  await page.keyboard.press('Escape');
  await page.getByTestId('expanded-preview').waitFor({ state: 'detached' });
  checkEqual(builtIn, [], 'built-in dialogs');
  checkEqual(page.errors, [], 'errors in the page');
});

test('the context menu opens, reveals, copies the path, renames, deletes and bookmarks real files', async () => {
  const root = workTree();
  const desktop = privateDesktop();
  const backend = await startBackend({ roots: [root], env: desktop.env });
  const page = await openExplorer(backend);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(backend.url).origin });
  await search(page, 'draft');
  const notes = path.join(root, 'reports/draft-notes.txt');
  const menuItem = (name) => page.getByTestId('context-menu').getByRole('menuitem', { name, exact: true });
  const openMenu = async (name) => {
    await entry(page, name).click({ button: 'right' });
    await page.getByTestId('context-menu').waitFor();
  };

  await openMenu('draft-notes.txt');
  checkEqual(
    await page.getByTestId('context-menu').getByRole('menuitem').allTextContents(),
    ['Open', 'Open with…', 'Show in folder', 'Copy path', 'Rename…', 'Delete…', 'New group…'],
    'menu items',
  );
  await screenshot(page, 'results-context-menu.png');
  await menuItem('Open').click();
  await waitFor(() => desktop.read('file').includes(notes), 'the file opened by its program');

  await openMenu('draft-notes.txt');
  await menuItem('Show in folder').click();
  await waitFor(() => desktop.read('dir').some((d) => d.startsWith(path.join(root, 'reports'))), 'the folder shown');

  await openMenu('draft-notes.txt');
  await menuItem('Copy path').click();
  await waitFor(async () => (await page.evaluate(() => navigator.clipboard.readText())) === notes, 'the path on the clipboard');

  // Escape closes the menu without doing anything.
  await openMenu('draft-notes.txt');
  await page.keyboard.press('Escape');
  await page.getByTestId('context-menu').waitFor({ state: 'detached' });

  await openMenu('draft-notes.txt');
  await menuItem('New group…').click();
  await page.getByLabel('Group name...').fill('Drafts');
  await page.keyboard.press('Enter');
  const bookmarks = path.join(backend.home, '.kestrova/bookmarks.json');
  await waitFor(() => existsSync(bookmarks) && readFileSync(bookmarks, 'utf8').includes('draft-notes.txt'), 'the bookmark saved');
  checkEqual(JSON.parse(readFileSync(bookmarks, 'utf8')).map((g) => [g.name, g.files.map((f) => f.path)]), [['Drafts', [notes]]], 'bookmark file');

  await openMenu('draft-notes.txt');
  await menuItem('Rename…').click();
  await page.getByLabel('Enter new name:').fill('final-notes.txt');
  await page.keyboard.press('Enter');
  await waitFor(() => existsSync(path.join(root, 'reports/final-notes.txt')), 'renamed on disk');

  await openMenu('final-notes.txt');
  await menuItem('Delete…').click();
  await page.getByRole('dialog', { name: 'Delete final-notes.txt?' }).getByRole('button', { name: 'Delete' }).click();
  await waitFor(() => !existsSync(path.join(root, 'reports/final-notes.txt')), 'deleted on disk');

  // Folders of the tree have the same menu.
  const reports = page.locator(`[data-tree-path="${path.join(root, 'reports')}"] button[title]`);
  await reports.waitFor();
  await reports.click({ button: 'right' });
  await menuItem('Show in folder').click();
  await waitFor(() => desktop.read('dir').length >= 2, 'the tree folder shown');
  checkEqual(page.errors, [], 'errors in the page');
});

test('several files selected with Ctrl-click are copied and pasted into another folder', async () => {
  const root = workTree();
  const backend = await startBackend({ roots: [root] });
  const page = await openExplorer(backend);

  // Paste is off while search results are shown: they are no folder.
  await search(page, 'one');
  await entry(page, 'one.txt').click();
  await page.keyboard.press('Control+c');
  check(await page.getByRole('button', { name: 'Paste' }).isDisabled(), 'Paste disabled over search results');

  await goTo(page, path.join(root, 'inbox'));
  await entry(page, 'one.txt').click();
  await entry(page, 'two.txt').click({ modifiers: ['Control'] });
  checkEqual((await page.locator('[data-testid="file-card"].selected [data-testid="entry-name"]').allTextContents()).sort(), ['one.txt', 'two.txt'], 'selected');
  await page.getByTestId('selection-count').waitFor();
  await page.keyboard.press('Control+c');

  // The tree follows the folder shown.
  check(await page.locator(`[data-tree-path="${path.join(root, 'inbox')}"] [aria-current="location"]`).count() === 1, 'tree marks the folder');
  await page.locator(`[data-tree-path="${path.join(root, 'archive')}"] button[title]`).click();
  await settled(page);
  await page.getByTestId('result-box').click({ position: { x: 200, y: 200 } });
  await page.getByRole('button', { name: 'Paste' }).click();
  await waitFor(
    () => existsSync(path.join(root, 'archive/one.txt')) && existsSync(path.join(root, 'archive/two.txt')),
    'both files pasted',
  );
  checkEqual(statSync(path.join(root, 'archive/two.txt')).size, 3, 'copied bytes');
  await entry(page, 'two.txt').waitFor();
  check(existsSync(path.join(root, 'inbox/one.txt')), 'copy kept the source');

  // The pasted entries read like listed ones: their size and kind, not "0 B" and "file".
  await chooseView(page, 'List View');
  const row = await entry(page, 'two.txt', 'file-row').textContent();
  check(row.includes('TXT File') && row.includes('3 B') && /\d{4}-\d{2}-\d{2} \d{2}:\d{2}/.test(row), `pasted row: ${row}`);
  await screenshot(page, 'results-pasted.png');
  checkEqual(page.errors, [], 'errors in the page');
});

test('a mistyped path says so, Go Up stops at the drive root, and the preview pane resizes', async () => {
  const root = workTree();
  const backend = await startBackend({ roots: [root] });
  const page = await openExplorer(backend);

  await goTo(page, path.join(root, 'no-such-folder'));
  await page.getByText(`Cannot open "${path.join(root, 'no-such-folder')}"`).waitFor();
  check((await page.getByRole('alert').textContent()).includes('No such file or directory'), 'the reason shown');
  // The failed listing is also logged, as it should be.
  page.errors.splice(0, page.errors.length, ...page.errors.filter((e) => !e.includes('Navigation error:')));

  await goTo(page, path.join(root, 'reports'));
  const up = page.getByRole('button', { name: 'Go Up' });
  await up.click();
  await page.waitForFunction((r) => document.querySelector('[data-testid="path-text"]')?.textContent === r, root);
  await settled(page);
  check(await up.isDisabled(), 'Go Up disabled at the drive root');

  // The pane's width follows the handle and stays for the session.
  await page.getByRole('button', { name: 'Toggle Preview' }).click();
  const pane = page.getByTestId('preview-column');
  const before = (await pane.boundingBox()).width;
  const handle = await page.getByTestId('preview-resizer').boundingBox();
  await page.mouse.move(handle.x + 2, handle.y + 100);
  await page.mouse.down();
  await page.mouse.move(handle.x - 300, handle.y + 100, { steps: 5 });
  await page.mouse.up();
  const after = (await pane.boundingBox()).width;
  check(after > before + 250, `pane widened: ${before} -> ${after}`);
  await page.getByRole('button', { name: 'Toggle Preview' }).click();
  await page.getByRole('button', { name: 'Toggle Preview' }).click();
  check(Math.abs((await pane.boundingBox()).width - after) < 2, 'width kept');

  // A text cut at the preview's size says so; a file without a preview says why.
  await search(page, 'big-draft');
  await entry(page, 'big-draft.txt').click();
  await page.getByTestId('preview-cut-note').waitFor();
  await goTo(page, root);
  await entry(page, 'archive').click();
  checkEqual(await page.getByTestId('preview-reason').textContent(), 'Folders have no preview.', 'reason');
  await screenshot(page, 'results-preview-wide.png');
  checkEqual(page.errors, [], 'errors in the page');
});

test('"Rebuild index" asks, then shows the loading screen until the index is built again', async () => {
  const root = workTree();
  const backend = await startBackend({ roots: [root] });
  const page = await openExplorer(backend);
  const calls = [];
  page.on('request', (r) => {
    if (r.url().includes('/bridge/call')) calls.push(JSON.parse(r.postData() ?? '{}').method);
  });
  await page.getByRole('button', { name: 'More commands' }).click();
  await page.getByRole('menuitem', { name: 'Rebuild index' }).click();
  const ask = page.getByRole('dialog', { name: 'Rebuild index?' });
  await ask.getByRole('button', { name: 'Cancel' }).click();
  check(!calls.includes('ForceRescan'), 'nothing rebuilt after Cancel');

  await page.getByRole('button', { name: 'More commands' }).click();
  await page.getByRole('menuitem', { name: 'Rebuild index' }).click();
  await ask.getByRole('button', { name: 'Rebuild' }).click();
  await waitFor(() => calls.includes('ForceRescan'), 'ForceRescan called');
  // The loading screen shows, then the explorer comes back once the scan is done.
  await page.locator('[data-screen="explorer"]').waitFor({ timeout: 30000 });
  await search(page, 'readme');
  checkEqual((await names(page)).length, 3, 'results after the rebuild');

  await page.getByRole('button', { name: 'More commands' }).click();
  await page.getByRole('menuitem', { name: 'Check for updates' }).click();
  const told = page.getByRole('dialog', { name: 'Check for updates' });
  await told.waitFor();
  // The release list is a closed loopback port here: the check says it failed, not "up to date".
  check((await told.textContent()).includes('Could not check for updates'), 'the check says it could not reach the release list');
  checkEqual(page.errors, [], 'errors in the page');
});

test('axe-core finds no serious or critical violations on the dashboard, the results and the preview', async () => {
  const root = workTree();
  const backend = await startBackend({ roots: [root] });
  const page = await newPage();
  await page.goto(backend.url);
  await page.locator('[data-screen="dashboard"]').waitFor({ timeout: 30000 });
  const seen = {};
  seen.dashboard = await seriousA11yViolations(page);

  await page.getByRole('button', { name: 'Explore' }).click();
  await page.locator('[data-screen="explorer"]').waitFor();
  await search(page, 'report');
  seen.grid = await seriousA11yViolations(page);
  await chooseView(page, 'List View');
  await entry(page, 'report-2.txt', 'file-row').click();
  seen.list = await seriousA11yViolations(page);

  await page.getByRole('button', { name: 'Toggle Preview' }).click();
  await page.getByTestId('preview-pane').getByTestId('preview-name').waitFor();
  seen.preview = await seriousA11yViolations(page);
  await page.getByRole('button', { name: 'Expand Preview' }).click();
  await page.getByTestId('expanded-preview').waitFor();
  await page.waitForTimeout(400);
  seen.expanded = await seriousA11yViolations(page);
  checkEqual(seen, { dashboard: [], grid: [], list: [], preview: [], expanded: [] }, 'serious or critical violations');

  // Hidden buttons are no tab stops: Tab from the search bar never lands on an invisible control.
  await page.keyboard.press('Escape');
  await page.getByPlaceholder('Enter the file name').focus();
  const invisible = [];
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    const v = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const r = el.getBoundingClientRect();
      let o = 1;
      for (let n = el; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity);
      return o < 0.05 || r.width === 0 ? el.outerHTML.slice(0, 80) : null;
    });
    if (v) invisible.push(v);
  }
  checkEqual(invisible, [], 'invisible tab stops');
});

await run();

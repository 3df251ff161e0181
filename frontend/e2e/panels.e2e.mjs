#!/usr/bin/env node
// End-to-end tests of the side panels against the real backend: bookmark
// groups kept in the backend's bookmark file, the dashboard's recently opened
// files, and the sidebar's folder tree following the file system.
//
//   node e2e/panels.e2e.mjs           (E2E_FILTER=text runs only matching tests)
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { check, checkEqual, newPage, run, screenshot, startBackend, tempDir, test, writeTree, bridgeCall, waitForScreen } from './harness.mjs';

function fixtureTree() {
  const root = tempDir('root');
  return writeTree(root, {
    'Documents/report.pdf': '%PDF-1.4\n',
    'Documents/notes.txt': 'meeting notes\n',
    'Documents/Archive/old.txt': 'old\n',
    'Pictures/holiday.png': 'png',
    'Projects/kestrova/main.go': 'package main\n',
    'Projects/site/index.html': '<p>hi</p>\n',
    'readme.md': '# hello\n',
  });
}

/** The answer of a bridge call, failing on an error answer. */
async function result(page, method, ...args) {
  const answer = await bridgeCall(page, method, ...args);
  check(!answer?.error, `${method} failed: ${JSON.stringify(answer)}`);
  return answer?.result;
}

async function openDashboard(backend) {
  const page = await newPage();
  await page.goto(backend.url);
  await waitForScreen(page, 'dashboard');
  return page;
}

test('a bookmark group is created, kept by the backend across a reload, and removed', async () => {
  const root = fixtureTree();
  const backend = await startBackend({ roots: [root] });
  const page = await openDashboard(backend);
  const strip = page.getByTestId('bookmarks');
  await strip.getByText('Create groups to organize your bookmarked files & folders').waitFor();

  await strip.getByRole('button', { name: 'New Group' }).click();
  const dialog = page.getByRole('dialog', { name: 'New Bookmark Group' });
  const input = dialog.getByPlaceholder('Group name...');
  check(await input.evaluate((el) => el === document.activeElement), 'the name input has the focus');
  check(await dialog.getByRole('button', { name: 'Create' }).isDisabled(), 'Create is disabled while the name is blank');
  await input.fill('   ');
  check(await dialog.getByRole('button', { name: 'Create' }).isDisabled(), 'Create is disabled for spaces only');
  await input.fill('  Work  ');
  await input.press('Enter');
  await dialog.waitFor({ state: 'detached' });

  const card = strip.getByTestId('group-card');
  await card.waitFor();
  checkEqual(await card.innerText().then((t) => t.split('\n')), ['WORK', '0 items'], 'card text');

  // The backend holds the whole list: one group, trimmed name, no files.
  let saved = await result(page, 'GetBookmarks');
  check(Array.isArray(saved) && saved.length === 1, `one group saved: ${JSON.stringify(saved)}`);
  checkEqual([saved[0].name, saved[0].files, Object.keys(saved[0]).sort()], ['Work', [], ['createdAt', 'files', 'id', 'name']], 'saved group');
  check(new RegExp(`^${saved[0].createdAt}-[0-9a-z]{1,5}$`).test(saved[0].id), `id from the creation time: ${saved[0].id}`);

  // Entries added by another writer of the same file show up after a reload.
  const notes = path.join(root, 'Documents', 'notes.txt');
  saved[0].files = [
    { name: 'notes.txt', path: notes, isDir: false, type: 'TXT File', size: 14, sizeStr: '14 B', modTimeStr: '' },
    { name: 'Projects', path: path.join(root, 'Projects'), isDir: true, type: 'Folder', size: 0, sizeStr: '', modTimeStr: '' },
  ];
  await result(page, 'SaveBookmarks', saved);
  await page.reload();
  await waitForScreen(page, 'dashboard');
  await card.waitFor();
  checkEqual(await card.innerText().then((t) => t.split('\n')), ['WORK', '2 items'], 'card text after reload');

  // A single click opens the group's dialog after a short pause.
  await card.click();
  const groupDialog = page.getByRole('dialog', { name: 'Work' });
  await groupDialog.waitFor();
  checkEqual(await groupDialog.getByTestId('group-entry').allInnerTexts().then((t) => t.map((s) => s.split('\n')[0])), ['notes.txt', 'Projects'], 'group entries');
  // Removing one entry saves at once.
  await groupDialog.getByTestId('group-entry').first().hover();
  await screenshot(page, 'group-dialog.png');
  await groupDialog.getByRole('button', { name: 'Remove from group' }).first().click();
  await groupDialog.getByText('1 item', { exact: true }).waitFor();
  saved = await result(page, 'GetBookmarks');
  checkEqual(saved[0].files.map((f) => f.name), ['Projects'], 'files after removal');

  // Deleting asks first, in the page; a cancelled question keeps the group.
  const question = page.getByRole('dialog', { name: 'Are you sure you want to delete the bookmark group "Work"?' });
  await groupDialog.getByRole('button', { name: 'Delete group' }).click();
  await question.getByRole('button', { name: 'Cancel' }).click();
  await question.waitFor({ state: 'detached' });
  checkEqual((await result(page, 'GetBookmarks')).length, 1, 'groups after a dismissed delete');
  await groupDialog.getByRole('button', { name: 'Delete group' }).click();
  await question.getByRole('button', { name: 'Delete' }).click();
  await groupDialog.waitFor({ state: 'detached' });
  await card.waitFor({ state: 'detached' });
  checkEqual(await result(page, 'GetBookmarks'), [], 'bookmark file after delete');

  await page.reload();
  await waitForScreen(page, 'dashboard');
  await strip.getByText('Create groups to organize your bookmarked files & folders').waitFor();
  checkEqual(await strip.getByTestId('group-card').count(), 0, 'groups after reload');
  checkEqual(page.errors, [], 'page errors');
});

test('the dashboard lists recently opened files and a double-clicked group opens in the explorer', async () => {
  const root = fixtureTree();
  const backend = await startBackend({ roots: [root] });
  const page = await openDashboard(backend);
  const recent = page.getByTestId('recent-files');
  await recent.getByText('No recent files').waitFor();

  const opened = ['Documents/report.pdf', 'readme.md', 'Projects/kestrova/main.go'].map((p) => path.join(root, p));
  for (const p of opened) await result(page, 'TrackFileOpened', p);
  // Each open is announced, and the list reloads without a page reload.
  const rows = recent.getByTestId('recent-entry');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="recent-entry"]').length === 3);
  checkEqual((await rows.allInnerTexts()).map((t) => t.split('\n')[0]), ['main.go', 'readme.md', 'report.pdf'], 'recent names, newest first');
  // Every row shows a picture that actually loaded.
  const pictures = await rows.locator('img').evaluateAll((imgs) => imgs.map((i) => i.complete && i.naturalWidth > 0));
  checkEqual(pictures, [true, true, true], 'recent icons loaded');
  await rows.nth(1).click();
  checkEqual(await recent.locator('.file-item.selected').allInnerTexts().then((t) => t.map((s) => s.split('\n')[0])), ['readme.md'], 'selected row');

  await result(page, 'SaveBookmarks', [
    {
      id: '1700000000000-abcde',
      name: 'Reading',
      createdAt: 1700000000000,
      files: [
        { name: 'report.pdf', path: opened[0], isDir: false, type: 'PDF File', size: 9, sizeStr: '9 B', modTimeStr: '' },
        { name: 'readme.md', path: opened[1], isDir: false, type: 'MD File', size: 8, sizeStr: '8 B', modTimeStr: '' },
        { name: 'Documents', path: path.join(root, 'Documents'), isDir: true, type: 'Folder', size: 0, sizeStr: '', modTimeStr: '' },
      ],
    },
  ]);
  await page.reload();
  await waitForScreen(page, 'dashboard');
  await page.getByTestId('group-card').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="recent-entry"]').length === 3);
  await page.waitForTimeout(300);
  await screenshot(page, 'dashboard.png');

  // A double-click goes straight to the explorer, without the group dialog.
  await page.getByTestId('group-card').dblclick();
  await waitForScreen(page, 'explorer');
  checkEqual(await page.getByRole('dialog').count(), 0, 'dialogs after a double-click');
  const sidebar = page.getByTestId('side-panel');
  await sidebar.getByTestId('group-tree').waitFor();
  await sidebar.getByTestId('tree-file').first().waitFor();
  checkEqual(await sidebar.getByTestId('tree-file').allInnerTexts(), ['report.pdf', 'readme.md'], 'file rows of the group');
  // The result box lists the group's entries.
  await page.locator('[data-testid="file-card"]', { hasText: 'Documents' }).waitFor();
  checkEqual((await page.locator('[data-testid="file-card"]').allInnerTexts()).map((t) => t.trim()), ['report.pdf', 'readme.md', 'Documents'], 'group listed');
  // Opening the group's folder shows what is inside it, below the bookmarked entries.
  await sidebar.getByRole('button', { name: 'Expand Documents' }).click();
  await sidebar.getByRole('button', { name: 'Archive', exact: true }).waitFor();
  checkEqual(await sidebar.getByTestId('tree-file').allInnerTexts(), ['report.pdf', 'readme.md', 'notes.txt', 'report.pdf'], 'file rows with Documents open');
  // A file inside the group's folder while another folder is shown: its own
  // folder is listed and the file selected.
  await sidebar.getByRole('button', { name: 'Archive', exact: true }).click();
  await page.locator('[data-testid="file-card"]', { hasText: 'old.txt' }).waitFor();
  await sidebar.getByTestId('tree-file').filter({ hasText: 'notes.txt' }).click();
  await page.locator('[data-testid="file-card"].selected', { hasText: 'notes.txt' }).waitFor();
  await page.waitForTimeout(300);
  await screenshot(page, 'explorer-group.png');
  // "Close group" goes back to the drives tree and the home folder.
  await sidebar.getByRole('button', { name: 'Close group' }).click();
  await sidebar.getByText('Drives').waitFor();
  checkEqual(page.errors, [], 'page errors');
});

test('the folder tree follows a folder created on disk; tree rows navigate', async () => {
  const root = fixtureTree();
  const backend = await startBackend({ roots: [root] });
  const page = await openDashboard(backend);
  await page.getByRole('button', { name: 'Explore' }).click();
  await waitForScreen(page, 'explorer');
  const tree = page.getByTestId('folder-tree');
  const rowNames = () => tree.getByTestId('tree-folder').allInnerTexts();
  await tree.getByRole('button', { name: 'Documents', exact: true }).waitFor();
  checkEqual(await rowNames(), [root, 'Documents', 'Pictures', 'Projects'], 'folders under the opened root');

  // The name button lists the folder in the result box.
  await tree.getByRole('button', { name: 'Projects', exact: true }).click();
  await page.locator('[data-testid="file-card"]', { hasText: 'kestrova' }).waitFor();
  const shown = async () => (await page.locator('[data-testid="file-card"]').allInnerTexts()).map((t) => t.trim()).sort();
  checkEqual(await shown(), ['kestrova', 'site'], 'Projects listed');

  // The chevron opens a folder lazily: folders only, files never.
  await tree.getByRole('button', { name: 'Expand Documents' }).click();
  await tree.getByRole('button', { name: 'Archive', exact: true }).waitFor();
  checkEqual(await rowNames(), [root, 'Documents', 'Archive', 'Pictures', 'Projects'], 'after expanding Documents');
  await page.waitForTimeout(400);
  await screenshot(page, 'explorer-sidebar.png');

  // A folder made on disk inside the watched root appears after the backend's event.
  mkdirSync(path.join(root, 'Music'));
  await tree.getByRole('button', { name: 'Music', exact: true }).waitFor({ timeout: 15000 });
  checkEqual(await rowNames(), [root, 'Documents', 'Archive', 'Music', 'Pictures', 'Projects'], 'after the event');
  // The result box is left as it was.
  checkEqual(await shown(), ['kestrova', 'site'], 'result box after the event');

  // Collapsing hides the children after the slide.
  await tree.getByRole('button', { name: 'Collapse Documents' }).click();
  await tree.getByRole('button', { name: 'Archive', exact: true }).waitFor({ state: 'detached' });
  checkEqual(page.errors, [], 'page errors');
});

test('a search result is bookmarked into a new group from its bookmark button, then taken out again', async () => {
  const root = fixtureTree();
  const backend = await startBackend({ roots: [root] });
  const page = await openDashboard(backend);
  await page.getByRole('button', { name: 'Explore' }).click();
  await waitForScreen(page, 'explorer');
  const input = page.getByPlaceholder('Enter the file name');
  await input.fill('notes');
  await input.press('Enter');
  const card = page.locator('[data-testid="file-card"]', { hasText: 'notes.txt' });
  await card.waitFor({ timeout: 20000 });

  const button = card.getByTestId('bookmark-button');
  checkEqual(await button.getAttribute('title'), 'Add to bookmark group', 'tooltip before');
  await button.click();
  // No groups yet: only "New group"; the click did not select the card behind.
  checkEqual(await page.getByText('Add to group').count(), 0, 'group caption without groups');
  checkEqual(await page.locator('[data-testid="file-card"].selected').count(), 0, 'cards selected by the bookmark click');
  await page.getByRole('button', { name: 'New group' }).click();
  const name = page.getByPlaceholder('Group name...');
  // Escape goes back to "New group" without closing.
  await name.press('Escape');
  await page.getByRole('button', { name: 'New group' }).click();
  await name.fill(' Work ');
  await name.press('Enter');
  await name.waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.querySelector('[data-testid="file-card"] [title="Bookmarked"]'));

  const saved = await result(page, 'GetBookmarks');
  check(Array.isArray(saved) && saved.length === 1, `one group: ${JSON.stringify(saved)}`);
  checkEqual([saved[0].name, saved[0].files.length], ['Work', 1], 'group and entry count');
  const entry = saved[0].files[0];
  checkEqual(entry.path, path.join(root, 'Documents', 'notes.txt'), 'bookmarked path');
  checkEqual(
    Object.keys(entry).sort(),
    ['icon', 'isDir', 'modTimeStr', 'name', 'path', 'size', 'sizeStr', 'snippet', 'type'],
    'keys of the bookmarked search result',
  );

  // The popover now lists the group with a tick; a click takes the entry out.
  await button.click();
  await page.getByText('Add to group').waitFor();
  const row = page.getByRole('button', { name: /Work/ });
  checkEqual(await row.innerText().then((t) => t.replace(/\s+/g, ' ').trim()), 'Work ✓', 'group row');
  await row.click();
  await page.waitForFunction(() => document.querySelector('[data-testid="file-card"] [title="Add to bookmark group"]'));
  checkEqual((await result(page, 'GetBookmarks'))[0].files, [], 'files after taking the entry out');
  checkEqual(page.errors, [], 'page errors');
});

await run();

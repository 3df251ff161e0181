#!/usr/bin/env node
// End-to-end tests of the Windows build: `wine kestrova.exe --serve` on a tree
// under the Wine prefix's C: drive, driven by Linux Chromium; and the same
// queries answered by the Linux build on the same tree.
//
// Environment (scripts/test-windows sets them):
//   KESTROVA_EXE        the Windows program (build-win/kestrova.exe)
//   KESTROVA_BIN        the Linux program, for the table of queries both answer
//   WINEPREFIX          the Wine prefix (created by scripts/test-windows)
//   E2E_FILTER          run only the tests whose name contains this text
import { existsSync } from 'node:fs';
import path from 'node:path';
import {
  bridgeCall as pageCall,
  check,
  checkEqual,
  openExplorer,
  run,
  search,
  startBackend,
  test,
  waitFor,
  writeTree,
} from '../harness.mjs';
import { freePort, startWine, step, winTree } from './wine.mjs';

// A bound method's call with a time limit (a page's evaluate has none), so a
// call that never answers fails naming itself.
function bridgeCall(page, method, ...args) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${method}(${JSON.stringify(args)}) did not answer within 30 s`)), 30000);
  });
  return Promise.race([pageCall(page, method, ...args), limit]).finally(() => clearTimeout(timer));
}

const names = (answer) => (answer.result ?? []).map((f) => f.name).sort();

/** Waits until the index holds a finished first scan (the status says so). */
async function indexed(page, expectName) {
  await waitFor(
    async () => names(await bridgeCall(page, 'SearchFiles', '', expectName, '', false)).includes(expectName),
    `${expectName} in the index`,
    60000,
  );
}

const TREE = {
  'Documents/quarterly-report.txt': 'The quarterly budget line for the harbour project.\n',
  'Documents/report-draft.txt': 'draft text about lighthouses\n',
  'Documents/minutes.txt': 'nothing to see\n',
  'Pictures/report-cover.png': 'png',
  'Pictures/beach.jpg': 'jpg',
  'Projects/tools/report_builder.go': 'package main\n',
  'Projects/tools/main.go': 'package main\n',
  'Music/theme.mp3': 'mp3',
  'Deep/a/b/c/d/e/needle-deep.txt': 'deep\n',
};

test('kestrova.exe indexes a Wine drive: search with filters, preview, a file action, the search service', async () => {
  const [unix, win] = winTree(TREE);
  const servicePort = await freePort();
  const backend = await startWine([win], { servicePort });
  try {
    step('first index');
    const page = await openExplorer(backend);
    await indexed(page, 'needle-deep.txt');

    step('search box and filter');
    // The search box and its type filter.
    await search(page, 'report');
    const shown = () => page.locator('[data-testid="file-card"] [data-testid="entry-name"]').allTextContents();
    checkEqual((await shown()).sort(), ['quarterly-report.txt', 'report-cover.png', 'report-draft.txt', 'report_builder.go'], 'cards');
    await page.getByRole('button', { name: 'Filter' }).click();
    await page.getByRole('menuitemradio', { name: 'Images' }).click();
    checkEqual(await shown(), ['report-cover.png'], 'images only');

    // Rows carry the Windows path in the index's slash form.
    const found = await bridgeCall(page, 'SearchFiles', '', 'quarterly', '', false);
    checkEqual(found.result.map((f) => f.path), [`${win.replaceAll('\\', '/')}/Documents/quarterly-report.txt`], 'stored path');

    step('content search');
    // Content search, once the background pass has read the text files.
    await waitFor(
      async () => names(await bridgeCall(page, 'SearchFiles', '', 'harbour', '', true)).includes('quarterly-report.txt'),
      'content search for "harbour"',
      60000,
    );

    step('preview');
    // The preview of a text file, asked with the Windows path.
    const preview = await bridgeCall(page, 'GetFilePreview', `${win}\\Documents\\report-draft.txt`);
    checkEqual([preview.result.type, preview.result.content], ['text', 'draft text about lighthouses\n'], 'preview');

    step('rename');
    // A file action: the rename lands on the drive and in the index.
    const renamed = await bridgeCall(page, 'RenameFile', `${win}\\Documents\\minutes.txt`, `${win}\\Documents\\agenda.txt`);
    check(!/error|fail/i.test(JSON.stringify(renamed)), `rename answered ${JSON.stringify(renamed)}`);
    check(existsSync(path.join(unix, 'Documents', 'agenda.txt')), 'agenda.txt on the drive');
    check(!existsSync(path.join(unix, 'Documents', 'minutes.txt')), 'minutes.txt gone from the drive');
    await waitFor(
      async () => names(await bridgeCall(page, 'SearchFiles', '', 'agenda', '', false)).includes('agenda.txt'),
      'agenda.txt in the index',
      20000,
    );

    step('watcher');
    // The watcher: a file created deep in the tree while the program runs.
    writeTree(unix, { 'Deep/a/b/c/d/e/fresh-zebra.txt': 'new' });
    await waitFor(
      async () => names(await bridgeCall(page, 'SearchFiles', '', 'zebra', '', false)).includes('fresh-zebra.txt'),
      'the watcher indexing fresh-zebra.txt',
      20000,
    );

    step('search service');
    // The local search service on its loopback port.
    const res = await fetch(`http://127.0.0.1:${servicePort}/api/search`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ query: 'report' }),
    });
    checkEqual(res.status, 200, 'service status');
    const body = await res.json();
    checkEqual(body.results.map((r) => r.filename).sort(), ['quarterly-report.txt', 'report-cover.png', 'report-draft.txt', 'report_builder.go'], 'service results');
    checkEqual(page.errors, [], 'errors in the page');
  } finally {
    await backend.stop();
  }
}, { timeout: 240000 });

// The same tree indexed by both builds answers each query with the same names.
const QUERIES = ['report', 'pdf files', 'txt', 'tools', 'needle', 'main.go', 'beach', 'quarterly report', 'ext:go', 'zzzz-nothing'];

test('the Windows and the Linux build answer a table of queries alike on one tree', async () => {
  const [unix, win] = winTree(TREE);
  const wine = await startWine([win], { servicePort: await freePort() });
  const linux = await startBackend({ roots: [unix] });
  try {
    const winPage = await openExplorer(wine);
    const linuxPage = await openExplorer(linux);
    step('both first indexes');
    await indexed(winPage, 'needle-deep.txt');
    await indexed(linuxPage, 'needle-deep.txt');
    step('the table of queries');
    for (const q of QUERIES) {
      const a = names(await bridgeCall(winPage, 'SearchFiles', '', q, '', false));
      const b = names(await bridgeCall(linuxPage, 'SearchFiles', '', q, '', false));
      checkEqual(a, b, `names for "${q}" (Windows, Linux)`);
    }
  } finally {
    await wine.stop();
    await linux.stop();
  }
}, { timeout: 240000 });

await run();

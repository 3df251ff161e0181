#!/usr/bin/env node
// End-to-end tests of the preview pane and the toolbar's file actions against
// the real backend: `kestrova --serve` on a fixture tree with its own HOME,
// in Chromium. The file actions change the real files and the real index.
//
//   node e2e/preview.e2e.mjs         (E2E_FILTER=text runs only matching tests)
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { deflateSync } from 'node:zlib';
import {
  bridgeCall as rawBridgeCall,
  check,
  checkEqual,
  newPage,
  openExplorer,
  privateDesktop,
  recordCalls,
  run,
  screenshot,
  search,
  startBackend,
  tempDir,
  test,
  waitFor,
  writeTree,
} from './harness.mjs';

// The answer's value, as the tests here compare it.
const bridgeCall = async (page, method, ...args) => (await rawBridgeCall(page, method, ...args)).result;

// ---- fixtures -------------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
/** A real PNG: a 96x64 colour gradient. */
function gradientPng(w = 96, h = 64) {
  const rows = [];
  for (let y = 0; y < h; y++) {
    const row = Buffer.alloc(1 + w * 3);
    for (let x = 0; x < w; x++) row.set([Math.round((x / w) * 255), Math.round((y / h) * 255), 200], 1 + x * 3);
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const JS_SOURCE = `// Greets people by name.
export function greet(name) {
  const count = 42;
  if (name === "") return "nobody";
  return "hello " + name + count;
}

class Greeter {
  constructor(prefix) {
    this.prefix = prefix;
  }
}
`;

const PDF = `%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj
trailer << /Root 1 0 R >>
%%EOF
`;

function previewTree() {
  return writeTree(tempDir('root'), {
    'Project/greeter.js': JS_SOURCE,
    'Project/settings.toml': '[server]\nport = 8080\n',
    'Pictures/gradient.png': gradientPng(),
    'Docs/manual.pdf': PDF,
    'Docs/plain.txt': 'just some <b>text</b>\n',
    'Folders/preview-folder/': null,
  });
}

// ---- page helpers -----------------------------------------------------------------

/** The window size these tests draw the preview pane in. */
const PANE_SIZE = { width: 1400, height: 860 };

const card = (page, name) => page.locator('[data-testid="file-card"]', { hasText: name }).first();

/** Selects an entry and waits for the pane's answer to it. */
async function select(page, name) {
  const answered = page.waitForResponse(
    (r) => r.url().includes('/bridge/call') && (r.request().postData() ?? '').includes('"GetFilePreview"'),
  );
  await card(page, name).click();
  await answered;
  await page.waitForFunction(() => !document.querySelector('[data-testid="preview-loading"]'));
}

async function goTo(page, folder) {
  await page.getByTestId('path-text').click();
  const input = page.getByLabel('Path');
  await input.fill(folder);
  await input.press('Enter');
  await page.waitForFunction((f) => document.querySelector('[data-testid="path-text"]')?.textContent === f, folder);
  await page.waitForFunction(
    () => !document.querySelector('[data-testid="grid-placeholders"], [data-testid="list-placeholders"]'),
  );
}

/**
 * Answers the page's own dialogs in order and records what they asked, as
 * [kind, text]: "prompt" with the field's label for a dialog with a text
 * field, "confirm" with the title for one with a choice, "alert" with the
 * title for a message with one button. An answer of false cancels (Escape),
 * true takes the first button, a text fills the field and takes the first button.
 * Dialogs that come while no answer is waiting are left to the test.
 */
function dialogs(page) {
  const asked = [];
  const answers = [];
  let closed = 0;
  (async () => {
    const box = page.locator('[role="dialog"][aria-modal="true"]');
    while (!page.isClosed()) {
      try {
        await box.waitFor({ timeout: 1000 });
      } catch {
        continue;
      }
      try {
        // This dialog's own element: the next one may open before this one is gone.
        const handle = await box.elementHandle();
        // A dialog with no answer waiting is the test's own to handle.
        if (answers.length === 0) {
          await handle.waitForElementState('hidden', { timeout: 120000 });
          continue;
        }
        const info = await handle.evaluate((el) => ({
          title: el.querySelector('h2')?.textContent ?? '',
          field: el.querySelector('input')?.getAttribute('aria-label') ?? null,
          buttons: el.querySelectorAll('button').length,
        }));
        asked.push(info.field !== null ? ['prompt', info.field] : [info.buttons > 1 ? 'confirm' : 'alert', info.title]);
        const a = answers.shift();
        if (a === false) {
          await page.keyboard.press('Escape');
        } else {
          if (typeof a === 'string') await (await handle.$('input')).fill(a);
          await (await handle.$('button')).click();
        }
        await handle.waitForElementState('hidden');
        closed++;
      } catch {
        /* the page went away */
      }
    }
  })();
  return {
    asked,
    answer: (...a) => answers.push(...a),
    /** Resolves once `n` dialogs in all were answered and the page went on
     *  past the last: what ran after it in the same task has run. */
    async answered(n) {
      await waitFor(() => closed >= n, `${n} dialogs to be answered`);
      await page.evaluate(() => 0);
    },
  };
}

const names = (page) => page.locator('[data-testid="file-card"] [data-testid="entry-name"]').allTextContents();

// ---- tests ---------------------------------------------------------------------------

test('the preview pane shows code, images, PDFs and icons, and expands', async () => {
  const root = previewTree();
  const backend = await startBackend({ roots: [root] });
  const page = await openExplorer(backend, PANE_SIZE);

  await page.getByRole('button', { name: 'Toggle Preview' }).click();
  await page.getByText('No file selected !!').waitFor();

  // A JavaScript file: highlighted code with line numbers, in the editor palette.
  await search(page, 'greeter');
  await select(page, 'greeter.js');
  const code = page.getByTestId('code-view');
  await code.waitFor();
  checkEqual(await code.getAttribute('data-language'), 'javascript', 'language of greeter.js');
  const colours = await code.evaluate((el) => {
    const colourOf = (text) =>
      [...el.querySelectorAll('span')].find((s) => s.children.length === 0 && s.textContent === text)?.style.color;
    return {
      comment: colourOf('// Greets people by name.'),
      fn: colourOf('greet'),
      keyword: colourOf('const'),
      control: colourOf('return'),
      string: colourOf('"nobody"'),
      number: colourOf('42'),
      className: colourOf('Greeter'),
      lines: el.querySelectorAll('[aria-hidden="true"]').length,
    };
  });
  checkEqual(
    colours,
    {
      comment: 'rgb(106, 153, 85)',
      fn: 'rgb(220, 220, 170)',
      keyword: 'rgb(86, 156, 214)',
      control: 'rgb(197, 134, 192)',
      string: 'rgb(206, 145, 120)',
      number: 'rgb(181, 206, 168)',
      className: 'rgb(78, 201, 176)',
      lines: JS_SOURCE.split('\n').length,
    },
    'code colours and line numbers',
  );
  checkEqual(await page.getByTestId('preview-name').textContent(), 'greeter.js', 'pane heading');
  checkEqual(await page.getByTestId('detail-location').textContent(), path.join(root, 'Project', 'greeter.js'), 'location');
  await page.waitForTimeout(300);
  await screenshot(page, 'preview-code.png');

  // The overlay shows the same preview with the language as its badge.
  await page.getByRole('button', { name: 'Expand Preview' }).click();
  const overlay = page.getByTestId('expanded-preview');
  await overlay.waitFor();
  checkEqual((await overlay.getByTestId('preview-badge').textContent()).trim(), 'javascript', 'badge');
  await overlay.getByTestId('code-view').waitFor();
  await page.waitForTimeout(400);
  await screenshot(page, 'preview-expanded.png');
  await page.getByRole('button', { name: 'Close preview' }).click();
  await overlay.waitFor({ state: 'detached' });

  // A .toml file is code without colouring.
  await search(page, 'settings');
  await select(page, 'settings.toml');
  checkEqual(await page.getByTestId('code-view').getAttribute('data-language'), 'plaintext', 'language of .toml');

  // Plain text stays text, and markup in it stays text.
  await search(page, 'plain');
  await select(page, 'plain.txt');
  checkEqual(await page.getByTestId('preview-text').textContent(), 'just some <b>text</b>\n', 'text preview');

  // An image is drawn from its data URL.
  await search(page, 'gradient');
  await select(page, 'gradient.png');
  const img = page.getByTestId('preview-image');
  await page.waitForFunction(() => document.querySelector('[data-testid="preview-image"]')?.complete);
  const picture = await img.evaluate((el) => ({ src: el.src.slice(0, 22), w: el.naturalWidth, h: el.naturalHeight }));
  checkEqual(picture, { src: 'data:image/png;base64,', w: 96, h: 64 }, 'image preview');
  await page.waitForTimeout(200);
  await screenshot(page, 'preview-image.png');

  // A PDF goes to the viewer from the file route, which serves the file itself.
  await search(page, 'manual');
  await select(page, 'manual.pdf');
  const frame = page.getByTestId('preview-pdf');
  const src = await frame.getAttribute('src');
  check(src.startsWith('/bridge/file?path='), `PDF source ${src}`);
  const served = await page.evaluate(async (u) => {
    const r = await fetch(u);
    return { status: r.status, type: r.headers.get('content-type'), head: (await r.text()).slice(0, 8) };
  }, src);
  checkEqual(served, { status: 200, type: 'application/pdf', head: '%PDF-1.4' }, 'PDF served to the viewer');
  await page.getByRole('button', { name: 'Expand Preview' }).waitFor();
  // Chromium's own viewer took the document.
  const pdfFrame = await frame.elementHandle().then((h) => h.contentFrame());
  checkEqual(await pdfFrame.evaluate(() => document.contentType), 'application/pdf', 'document type in the viewer');
  await page.waitForTimeout(800);
  await screenshot(page, 'preview-pdf.png');

  // A folder has no preview: its icon, and nothing to expand.
  await search(page, 'preview-folder');
  await select(page, 'preview-folder');
  await page.getByTestId('preview-icon').waitFor();
  checkEqual(await page.getByRole('button', { name: 'Expand Preview' }).count(), 0, 'expand buttons for a folder');
  checkEqual(page.errors, [], 'errors in the page');
});

test('rename, copy-paste, cut-paste and delete change the files and the index', async () => {
  const root = writeTree(tempDir('root'), {
    'work/ren/wombat.txt': 'rename me\n',
    'work/src/quokka.txt': 'copy me\n',
    'work/dst/': null,
    'work/moved/': null,
    'work/del/victim.txt': 'delete me\n',
    'work/del/keeper.txt': 'keep me\n',
  });
  const at = (...p) => path.join(root, 'work', ...p);
  const backend = await startBackend({ roots: [root] });
  const page = await openExplorer(backend, PANE_SIZE);
  const talk = dialogs(page);
  const calls = recordCalls(page);
  const indexed = async (q) => ((await bridgeCall(page, 'SearchFiles', '', q, '', false)) ?? []).map((f) => f.path).sort();

  // Rename, with the dialog prefilled with the old name.
  await goTo(page, at('ren'));
  await card(page, 'wombat.txt').click();
  talk.answer('platypus.txt');
  await page.getByRole('button', { name: 'Rename' }).click();
  await page.waitForFunction(() =>
    [...document.querySelectorAll('[data-testid="entry-name"]')].some((e) => e.textContent === 'platypus.txt'),
  );
  checkEqual(talk.asked.at(-1), ['prompt', 'Enter new name:'], 'rename dialog');
  check(existsSync(at('ren', 'platypus.txt')) && !existsSync(at('ren', 'wombat.txt')), 'file renamed on disk');
  checkEqual(readFileSync(at('ren', 'platypus.txt'), 'utf8'), 'rename me\n', 'renamed content');
  checkEqual(await indexed('platypus'), [at('ren', 'platypus.txt')], 'index after rename');
  checkEqual(await indexed('wombat'), [], 'old name in the index');
  checkEqual(await names(page), ['platypus.txt'], 'list after rename');

  // Copy, then Paste into an empty folder.
  await goTo(page, at('src'));
  await card(page, 'quokka.txt').click();
  await page.getByRole('button', { name: 'Copy' }).click();
  await goTo(page, at('dst'));
  await page.getByRole('button', { name: 'Paste' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="file-card"]').length === 1);
  checkEqual(readFileSync(at('dst', 'quokka.txt'), 'utf8'), 'copy me\n', 'copied content');
  check(existsSync(at('src', 'quokka.txt')), 'source kept after copy');
  checkEqual(await indexed('quokka'), [at('dst', 'quokka.txt'), at('src', 'quokka.txt')], 'index after copy');
  check(await page.getByRole('button', { name: 'Paste' }).isEnabled(), 'Paste stays enabled after a copy');

  // Cut: the entry is drawn as cut until the move is pasted.
  await goTo(page, at('src'));
  await card(page, 'quokka.txt').click();
  await page.getByRole('button', { name: 'Cut' }).click();
  check(await card(page, 'quokka.txt').evaluate((el) => el.matches('.file-cut, .file-cut *') || !!el.querySelector('.file-cut')), 'cut style');
  await goTo(page, at('moved'));
  await page.getByRole('button', { name: 'Paste' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="file-card"]').length === 1);
  check(!existsSync(at('src', 'quokka.txt')), 'source gone after the move');
  checkEqual(readFileSync(at('moved', 'quokka.txt'), 'utf8'), 'copy me\n', 'moved content');
  checkEqual(await indexed('quokka'), [at('dst', 'quokka.txt'), at('moved', 'quokka.txt')], 'index after the move');
  check(await page.getByRole('button', { name: 'Paste' }).isDisabled(), 'Paste disabled after a move');
  checkEqual(await page.locator('.file-cut').count(), 0, 'entries drawn as cut after the move');

  // Delete, declined first, then accepted. The page records a call when it
  // sends it, and a declined delete would send it before the page could ask
  // again: after the accepted delete, exactly one delete has gone out.
  await goTo(page, at('del'));
  await card(page, 'victim.txt').click();
  talk.answer(false);
  const asked = talk.asked.length;
  await page.getByRole('button', { name: 'Delete' }).click();
  await talk.answered(asked + 1);
  check(existsSync(at('del', 'victim.txt')), 'file kept when the delete was declined');
  talk.answer(true);
  await page.getByRole('button', { name: 'Delete' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="file-card"]').length === 1);
  checkEqual(talk.asked.slice(-2), [['confirm', 'Delete victim.txt?'], ['confirm', 'Delete victim.txt?']], 'delete dialogs');
  checkEqual(calls.filter(([m]) => m === 'DeleteFile'), [['DeleteFile', [at('del', 'victim.txt')]]], 'deletes sent');
  check(!existsSync(at('del', 'victim.txt')), 'file gone after delete');
  checkEqual(await indexed('victim'), [], 'index after delete');
  checkEqual(await names(page), ['keeper.txt'], 'list after delete');

  // A delete the backend refuses leaves the list alone and says so.
  await card(page, 'keeper.txt').click();
  await page.route('**/bridge/call', async (route) => {
    if ((route.request().postData() ?? '').includes('"DeleteFile"')) {
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ result: 'permission denied' }) });
    } else {
      await route.continue();
    }
  });
  talk.answer(true, true);
  const before = talk.asked.length;
  await page.getByRole('button', { name: 'Delete' }).click();
  // The message comes last: once it is answered the action is over.
  await talk.answered(before + 2);
  checkEqual(talk.asked.at(-1), ['alert', 'Failed to delete file.'], 'refused delete message');
  checkEqual(await names(page), ['keeper.txt'], 'list after a refused delete');
  check(existsSync(at('del', 'keeper.txt')), 'file kept after a refused delete');
  checkEqual(page.errors.filter((e) => !e.includes('Delete failed')), [], 'errors in the page');
});

test('rename and paste onto a taken name ask in the page: cancel, keep both, replace', async () => {
  const root = writeTree(tempDir('root'), {
    'work/c/a.txt': 'new\n',
    'work/c/b.txt': 'old b\n',
    'work/d/a.txt': 'old a\n',
  });
  const at = (...p) => path.join(root, 'work', ...p);
  const read = (...p) => readFileSync(at(...p), 'utf8');
  const backend = await startBackend({ roots: [root] });
  const page = await openExplorer(backend, PANE_SIZE);
  const talk = dialogs(page);
  const calls = recordCalls(page);
  // The conflict question (the name is asked in a dialog of its own first).
  const dialog = page.getByRole('dialog', { name: /already exists$/ });
  const listed = async (n) => {
    await page.waitForFunction((k) => document.querySelectorAll('[data-testid="file-card"]').length === k, n);
    return (await names(page)).sort();
  };

  // Rename onto b.txt, cancelled: the backend was asked once and refused.
  await goTo(page, at('c'));
  await card(page, 'a.txt').click();
  talk.answer('b.txt');
  await page.getByRole('button', { name: 'Rename' }).click();
  await dialog.waitFor();
  checkEqual(await dialog.getByRole('heading').textContent(), '"b.txt" already exists', 'conflict title');
  checkEqual(await page.evaluate(() => document.activeElement?.textContent), 'Keep both', 'focused choice');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  checkEqual([read('c', 'a.txt'), read('c', 'b.txt')], ['new\n', 'old b\n'], 'files after a cancelled rename');
  checkEqual(await listed(2), ['a.txt', 'b.txt'], 'list after a cancelled rename');
  checkEqual(calls.filter(([m]) => m.startsWith('Rename')), [['RenameFileWith', [at('c', 'a.txt'), at('c', 'b.txt'), 'ask']]], 'renames sent');

  // Paste a copy onto d/a.txt: keep both, then Escape (cancel), then replace.
  await card(page, 'a.txt').click();
  await page.getByRole('button', { name: 'Copy' }).click();
  await goTo(page, at('d'));
  await page.getByRole('button', { name: 'Paste' }).click();
  await dialog.getByRole('button', { name: 'Keep both' }).click();
  checkEqual(await listed(2), ['a (2).txt', 'a.txt'], 'list after keep both');
  checkEqual([read('d', 'a.txt'), read('d', 'a (2).txt')], ['old a\n', 'new\n'], 'files after keep both');

  await page.getByRole('button', { name: 'Paste' }).click();
  await dialog.waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  check(!existsSync(at('d', 'a (3).txt')), 'nothing pasted after Escape');

  await page.getByRole('button', { name: 'Paste' }).click();
  await dialog.getByRole('button', { name: 'Replace' }).click();
  await dialog.waitFor({ state: 'detached' });
  await waitFor(() => read('d', 'a.txt') === 'new\n', 'the copy to replace d/a.txt');
  checkEqual(await listed(2), ['a (2).txt', 'a.txt'], 'list after replace');
  checkEqual(read('c', 'a.txt'), 'new\n', 'source kept after the copies');

  // Rename onto b.txt, replaced (once the list shows c's entries, not d's).
  await goTo(page, at('c'));
  await waitFor(async () => (await names(page)).includes('b.txt'), "c's entries");
  await card(page, 'a.txt').click();
  talk.answer('b.txt');
  await page.getByRole('button', { name: 'Rename' }).click();
  await dialog.getByRole('button', { name: 'Replace' }).click();
  checkEqual(await listed(1), ['b.txt'], 'list after a replacing rename');
  checkEqual(read('c', 'b.txt'), 'new\n', 'b.txt after a replacing rename');
  check(!existsSync(at('c', 'a.txt')), 'a.txt gone after a replacing rename');
  checkEqual(talk.asked.filter(([kind]) => kind !== 'prompt'), [], 'browser dialogs other than the name prompt');
  checkEqual(page.errors, [], 'errors in the page');
});

test('a double-click opens a file with its program and records it, else offers Open With', async () => {
  // A private desktop: a recorder is the only program known, for text files.
  const desktop = privateDesktop({ systemPrograms: false });
  const root = writeTree(tempDir('root'), { 'Docs/openme.txt': 'x\n', 'Docs/mystery.qqz': '\u0000\u0001\u0002\u0003binary' });
  const backend = await startBackend({ roots: [root], env: desktop.env });
  const page = await openExplorer(backend, PANE_SIZE);
  const talk = dialogs(page);
  const calls = recordCalls(page);
  const tracked = () => calls.filter(([m]) => m === 'TrackFileOpened').map(([, args]) => args[0]);

  await search(page, 'openme');
  const recorded = page.waitForResponse((r) => (r.request().postData() ?? '').includes('"TrackFileOpened"'));
  await card(page, 'openme.txt').dblclick();
  await recorded;
  const opened = await waitFor(() => desktop.read('file').length > 0 && desktop.read('file'), 'the program to be started');
  checkEqual(opened, [path.join(root, 'Docs', 'openme.txt')], 'files handed to the program');
  checkEqual((await bridgeCall(page, 'GetRecentlyOpenedFiles', 10)).map((f) => f.name), ['openme.txt'], 'recently opened');

  // No program for this kind: the user is asked, and the chooser cannot start
  // here. The failure message ends the action; nothing is recorded after it.
  await search(page, 'mystery');
  talk.answer(true, true);
  await card(page, 'mystery.qqz').dblclick();
  await talk.answered(2);
  checkEqual(
    talk.asked,
    [
      ['confirm', 'No default application found. Do you want to choose an application to open this file?'],
      ['alert', 'Failed to open file. Please try again.'],
    ],
    'dialogs when no program is known',
  );
  checkEqual(tracked(), [path.join(root, 'Docs', 'openme.txt')], 'opens recorded by the page');
  checkEqual((await bridgeCall(page, 'GetRecentlyOpenedFiles', 10)).map((f) => f.name), ['openme.txt'], 'recently opened after a failed open');
  checkEqual(desktop.read('file').length, 1, 'programs started');
});

run();

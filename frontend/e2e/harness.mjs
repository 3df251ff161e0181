// A small end-to-end harness: the real backend in browser mode on a fixture
// tree with its own HOME, and Debian's Chromium driven by playwright-core.
//
// Environment:
//   KESTROVA_BIN        the program to test (default: <repo>/build/kestrova)
//   KESTROVA_ARTIFACTS  where screenshots go (default: <repo>/build/artifacts)
//   CHROMIUM            the browser (default: /usr/bin/chromium)
//   E2E_FILTER          run only the tests whose name contains this text (a
//                       filter that matches no test fails the run)
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const kestrovaBin = path.resolve(process.env.KESTROVA_BIN || path.join(repoRoot, 'build', 'kestrova'));
export const artifactsDir = path.resolve(process.env.KESTROVA_ARTIFACTS || path.join(repoRoot, 'build', 'artifacts'));
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// ---- fixtures ---------------------------------------------------------------

const cleanups = [];

export function tempDir(prefix) {
  const dir = mkdtempSync(path.join(tmpdir(), `kestrova-e2e-${prefix}-`));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

/** Writes a tree: { 'docs/a.txt': 'text', 'empty/': null }. */
export function writeTree(root, files) {
  for (const [rel, content] of Object.entries(files)) {
    const full = path.join(root, rel);
    if (rel.endsWith('/')) {
      mkdirSync(full, { recursive: true });
      continue;
    }
    mkdirSync(path.dirname(full), { recursive: true });
    writeFileSync(full, content ?? '');
  }
  return root;
}

/**
 * A private desktop for the backend's open and reveal actions: two recorder
 * programs are the default handlers for text files and for folders, so nothing
 * real is launched and `read('file' | 'dir')` tells what would have been
 * opened. The session bus points at nothing, so revealing falls back to
 * opening the containing folder. With `systemPrograms` false no program of
 * the machine is known either (every other kind has no handler). Pass `env`
 * to startBackend.
 */
export function privateDesktop({ systemPrograms = true } = {}) {
  const root = tempDir('desktop');
  const fileLog = path.join(root, 'opened-files.log');
  const dirLog = path.join(root, 'opened-dirs.log');
  const recorder = (log) => `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${log}'; done\n`;
  writeTree(root, {
    'bin/record-file': recorder(fileLog),
    'bin/record-dir': recorder(dirLog),
    'data/applications/kestrova-test-file.desktop':
      `[Desktop Entry]\nType=Application\nName=File Recorder\nExec=${root}/bin/record-file %f\nMimeType=text/plain;\n`,
    'data/applications/kestrova-test-dir.desktop':
      `[Desktop Entry]\nType=Application\nName=Folder Recorder\nExec=${root}/bin/record-dir %f\nMimeType=inode/directory;\nNoDisplay=true\n`,
    'config/mimeapps.list':
      '[Default Applications]\ntext/plain=kestrova-test-file.desktop\ninode/directory=kestrova-test-dir.desktop\n',
    'system/': null,
  });
  chmodSync(path.join(root, 'bin/record-file'), 0o755);
  chmodSync(path.join(root, 'bin/record-dir'), 0o755);
  return {
    env: {
      XDG_DATA_HOME: path.join(root, 'data'),
      XDG_CONFIG_HOME: path.join(root, 'config'),
      XDG_DATA_DIRS: systemPrograms ? '/usr/share' : path.join(root, 'system'),
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(root, 'no-bus')}`,
      DISPLAY: '',
      WAYLAND_DISPLAY: '',
    },
    read(which) {
      const f = which === 'dir' ? dirLog : fileLog;
      return existsSync(f) ? readFileSync(f, 'utf8').split('\n').filter(Boolean) : [];
    },
  };
}

// ---- backend ----------------------------------------------------------------

/**
 * Starts `kestrova --serve` with HOME and the index in a fresh folder and
 * KESTROVA_ROOTS set to the given folders; resolves once it printed its address.
 */
/**
 * The browser-mode address a `--serve` process prints on its standard output;
 * rejects when none comes within `timeoutMs` or the process exits first (with
 * its log so far, from `log()`).
 */
export function printedAddress(child, name, timeoutMs, log) {
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(
      () => reject(new Error(`no address printed within ${timeoutMs / 1000} s\n${log()}`)),
      timeoutMs,
    );
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${name} exited with ${code} before printing its address\n${log()}`));
    });
  });
}

/** Ends a started program: SIGTERM, SIGKILL after 5 s; resolves once it has exited. */
export async function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

export async function startBackend({ roots, env = {}, copyBinary = false }) {
  if (!existsSync(kestrovaBin)) throw new Error(`no program at ${kestrovaBin}; build it first`);
  const home = tempDir('home');
  let bin = kestrovaBin;
  if (copyBinary) {
    // For tests that may make the program replace its own executable.
    bin = path.join(tempDir('bin'), 'kestrova');
    copyFileSync(kestrovaBin, bin);
  }
  const child = spawn(bin, ['--serve'], {
    cwd: home,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      KESTROVA_ROOTS: roots.join(':'),
      // Keep the local search service off the fixed port other runs may hold,
      // and the release check on loopback (a closed port) unless a test
      // brings its own release server.
      KESTROVA_SERVICE_PORT: '0',
      KESTROVA_RELEASES_API: 'http://127.0.0.1:9',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (d) => {
    log += d;
  });
  const url = await printedAddress(child, 'kestrova', 20000, () => log);
  const backend = {
    url,
    home,
    log: () => log,
    /** Sends a signal to the program (SIGSTOP and SIGCONT stall and resume it). */
    signal: (sig) => child.kill(sig),
    stop: () => stopProcess(child),
  };
  cleanups.push(() => backend.stop());
  return backend;
}

// ---- release server -----------------------------------------------------------

/**
 * A loopback stand-in for the releases API (point KESTROVA_RELEASES_API at
 * `http://127.0.0.1:<server.address().port>`) with one newer release. With an
 * `asset` (the bytes of the archive named `assetName`, the Linux one unless
 * given) the release carries it and its checksum file, whose line for it holds
 * `digest` when given (a wrong one, to see a download refused); without an
 * asset, the download is missing. `server.downloads` counts the asset's
 * downloads.
 */
export async function releaseServer(version, notes, asset = null, { assetName, digest } = {}) {
  assetName ??= `kestrova-${version}-linux-x86_64.tar.gz`;
  digest ??= asset ? createHash('sha256').update(asset).digest('hex') : null;
  const sums = asset ? `${digest}  ${assetName}\n` : null;
  const server = http.createServer((req, res) => {
    const base = `http://127.0.0.1:${server.address().port}`;
    if (req.url.startsWith('/repos/torvenik/Kestrova/releases')) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(
        JSON.stringify([
          {
            tag_name: `v${version}`,
            draft: false,
            prerelease: false,
            body: notes,
            assets: [
              { name: assetName, browser_download_url: `${base}/download/${assetName}` },
              { name: 'SHA256SUMS', browser_download_url: `${base}/download/SHA256SUMS` },
            ],
          },
        ]),
      );
    } else if (asset && req.url === `/download/${assetName}`) {
      server.downloads++;
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': asset.length });
      res.end(asset);
    } else if (sums && req.url === '/download/SHA256SUMS') {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end(sums);
    } else {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not here');
    }
  });
  server.downloads = 0;
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return server;
}

// ---- browser ----------------------------------------------------------------

let browser = null;

export async function newPage({ width = 1280, height = 800 } = {}) {
  if (!browser) {
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: CHROMIUM_FLAGS });
  }
  const context = await browser.newContext({ viewport: { width, height }, locale: 'en-US' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console error: ${m.text()}`);
  });
  page.errors = errors;
  cleanups.push(() => context.close().catch(() => {}));
  return page;
}

/** Calls a bound method from inside the page, with the token of its address. */
export function bridgeCall(page, method, ...args) {
  return page.evaluate(
    async ({ method, args }) => {
      const token = new URLSearchParams(location.search).get('token');
      const res = await fetch('/bridge/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Kestrova-Token': token },
        body: JSON.stringify({ method, args }),
      });
      return res.json();
    },
    { method, args },
  );
}

/** Records the bridge calls the page makes, as [method, args], in the order it makes them. */
export function recordCalls(page) {
  const calls = [];
  page.on('request', (r) => {
    if (!r.url().includes('/bridge/call')) return;
    try {
      const body = JSON.parse(r.postData() ?? '{}');
      calls.push([body.method, body.args]);
    } catch {
      /* not a call */
    }
  });
  return calls;
}

/** Polls `fn` until it answers something truthy, which it resolves with. */
export async function waitFor(fn, what, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function waitForScreen(page, name, timeout = 30000) {
  await page.locator(`[data-screen="${name}"]`).waitFor({ state: 'visible', timeout });
}

export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name);
  await page.screenshot({ path: file });
  return file;
}

/**
 * Runs axe-core in the page (on `selector`'s element, default the document)
 * and answers its serious and critical violations as "rule: target" lines.
 */
export async function seriousA11yViolations(page, selector = null) {
  if (!(await page.evaluate(() => Boolean(window.axe)))) {
    await page.addScriptTag({ path: path.join(here, '..', 'node_modules', 'axe-core', 'axe.min.js') });
  }
  const violations = await page.evaluate(async (sel) => {
    const r = await window.axe.run(sel ? document.querySelector(sel) : document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')) }));
  }, selector);
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.targets.map((t) => `${v.id}: ${t}`));
}

// ---- explorer helpers ---------------------------------------------------------

/** Opens the page, waits for the dashboard and goes to the explorer. */
export async function openExplorer(backend, size) {
  const page = await newPage(size);
  await page.goto(backend.url);
  await page.locator('[data-screen="dashboard"]').waitFor({ timeout: 30000 });
  await page.getByRole('button', { name: 'Explore' }).click();
  await page.locator('[data-screen="explorer"]').waitFor();
  return page;
}

/** Waits until the result box shows an answer (no placeholders). */
export async function settled(page) {
  await page.waitForFunction(
    () => !document.querySelector('[data-testid="grid-placeholders"], [data-testid="list-placeholders"]'),
  );
}

/** A response matcher for one bridge method's call. */
export const isCall = (method) => (r) =>
  r.url().includes('/bridge/call') && (r.request().postData() ?? '').includes(`"${method}"`);

/** Types a query and presses Enter; resolves once the answer is drawn. */
export async function search(page, query) {
  const input = page.getByPlaceholder('Enter the file name');
  await input.fill(query);
  const answered = page.waitForResponse(isCall('SearchFiles'));
  await input.press('Enter');
  await answered;
  await settled(page);
}

/** Picks a view ("Grid View", "List View") from the toolbar's menu. */
export async function chooseView(page, label) {
  await page.getByRole('button', { name: 'Switch View' }).click();
  await page.getByRole('menuitem', { name: label }).click();
}

// ---- assertions -------------------------------------------------------------

export function check(cond, message) {
  if (!cond) throw new Error(message);
}

export function checkEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

// ---- runner -----------------------------------------------------------------

const tests = [];

export function test(name, fn, { timeout = 90000 } = {}) {
  tests.push({ name, fn, timeout });
}

async function runCleanups() {
  while (cleanups.length) {
    const fn = cleanups.pop();
    try {
      await fn();
    } catch {
      /* best effort */
    }
  }
}

export async function run() {
  const filter = process.env.E2E_FILTER || '';
  let passed = 0;
  let failed = 0;
  for (const t of tests) {
    if (filter && !t.name.includes(filter)) continue;
    const started = Date.now();
    let timer;
    try {
      await Promise.race([
        t.fn(),
        new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error(`timed out after ${t.timeout} ms`)), t.timeout);
        }),
      ]);
      passed++;
      console.log(`  ok   ${t.name} (${Date.now() - started} ms)`);
    } catch (err) {
      failed++;
      console.log(`  FAIL ${t.name}\n       ${String(err?.stack || err).split('\n').join('\n       ')}`);
    } finally {
      clearTimeout(timer);
      await runCleanups();
    }
  }
  if (browser) await browser.close();
  console.log(`e2e: ${passed} passed, ${failed} failed`);
  // Under run.mjs the other files may hold the matching tests; it judges the total.
  if (passed + failed === 0 && !process.env.KESTROVA_E2E_RUNNER) {
    console.log(filter ? `no test matches E2E_FILTER="${filter}"` : 'no test ran');
    process.exit(1);
  }
  process.exit(failed ? 1 : 0);
}

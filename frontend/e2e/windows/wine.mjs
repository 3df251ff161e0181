// What the end-to-end files of the Windows build share: the Wine prefix's C:
// drive, fixture trees on it, and `wine kestrova.exe --serve` started as the
// harness starts the Linux program.
//
// Environment (scripts/test-windows sets them):
//   KESTROVA_EXE        the Windows program (build-win/kestrova.exe)
//   WINEPREFIX          the Wine prefix (created by scripts/test-windows)
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';
import { printedAddress, stopProcess, writeTree } from '../harness.mjs';

export const exe = process.env.KESTROVA_EXE;
const prefix = process.env.WINEPREFIX;
if (!exe || !existsSync(exe)) throw new Error(`KESTROVA_EXE names no program: ${exe}`);
if (!prefix || !existsSync(path.join(prefix, 'drive_c'))) throw new Error(`no Wine prefix at ${prefix}`);

export const driveC = path.join(prefix, 'drive_c');
// The Wine user's profile: Wine sets USERPROFILE and APPDATA itself, so the
// program's data and index folders are the prefix's; each start clears them.
const userDirs = () => {
  const users = path.join(driveC, 'users');
  return readdirSync(users)
    .filter((u) => u !== 'Public')
    .flatMap((u) => [path.join(users, u, '.kestrova'), path.join(users, u, 'AppData', 'Roaming', 'Kestrova')]);
};

/** A fresh folder on C: as [its Linux path, its Windows path]. */
let trees = 0;
export function winTree(files) {
  const name = `kestrova-e2e-${process.pid}-${++trees}`;
  const unix = path.join(driveC, 'users', 'Public', name);
  rmSync(unix, { recursive: true, force: true });
  mkdirSync(unix, { recursive: true });
  writeTree(unix, files);
  process.on('exit', () => rmSync(unix, { recursive: true, force: true }));
  return [unix, `C:\\users\\Public\\${name}`];
}

export function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/**
 * Starts a Windows program (`program`, default KESTROVA_EXE) in browser mode
 * on `roots` (Windows paths), with its search service on `servicePort` and
 * the release check at `env`'s KESTROVA_RELEASES_API (default a closed port).
 */
export async function startWine(roots, { servicePort, program = exe, env = {} }) {
  for (const d of userDirs()) rmSync(d, { recursive: true, force: true });
  const child = spawn('wine', [program, '--serve'], {
    env: {
      ...process.env,
      WINEDEBUG: '-all',
      WINEDLLOVERRIDES: 'mscoree=;mshtml=',
      KESTROVA_ROOTS: roots.join(';'),
      KESTROVA_SERVICE_PORT: String(servicePort),
      KESTROVA_RELEASES_API: 'http://127.0.0.1:9',
      DISPLAY: '',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  const url = await printedAddress(child, path.basename(program), 60000, () => log);
  const backend = {
    url,
    log: () => log,
    /** Resolves once the log holds `text`; rejects after `timeout` ms with the log. */
    waitForLog(text, timeout = 30000) {
      return new Promise((resolve, reject) => {
        const seen = () => log.includes(text);
        if (seen()) return resolve();
        const timer = setTimeout(() => {
          child.stderr.off('data', onData);
          reject(new Error(`"${text}" not logged within ${timeout / 1000} s\n${log}`));
        }, timeout);
        const onData = () => {
          if (!seen()) return;
          clearTimeout(timer);
          child.stderr.off('data', onData);
          resolve();
        };
        child.stderr.on('data', onData);
      });
    },
    stop: () => stopProcess(child),
  };
  process.on('exit', () => child.kill('SIGKILL'));
  return backend;
}

/**
 * A bound method's call straight to a Wine program's bridge, with the token of
 * its address and a time limit; answers the call's JSON answer.
 */
export async function callBridge(backend, method, ...args) {
  const address = new URL(backend.url);
  const res = await fetch(new URL('/bridge/call', address), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Kestrova-Token': address.searchParams.get('token') },
    body: JSON.stringify({ method, args }),
    signal: AbortSignal.timeout(60000),
  });
  if (!res.ok) throw new Error(`${method}: HTTP ${res.status} ${await res.text()}`);
  return res.json();
}

// Steps are logged as they begin, so a run that times out shows where.
export const step = (what) => console.log(`       ${new Date().toISOString().slice(11, 19)} ${what}`);

#!/usr/bin/env node
// The self-update of the Windows build under Wine: a copy of kestrova.exe on
// the prefix's C: drive, running in browser mode, finds the release asset that
// scripts/release built on a loopback release server, downloads and verifies
// it, and swaps itself for the program inside; the new program reports the
// release's version and does not offer that release again. A release whose
// checksum does not match leaves the installed program as it was.
//
// Environment (scripts/test-windows sets them):
//   KESTROVA_EXE            the installed program (build-win/kestrova.exe, the default version)
//   KESTROVA_UPDATE_ASSET   the release's kestrova-<version>-windows-amd64.zip
//   WINEPREFIX              the Wine prefix
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { check, checkEqual, releaseServer, run, test } from '../harness.mjs';
import { callBridge, exe, freePort, startWine, step, winTree } from './wine.mjs';

const assetPath = process.env.KESTROVA_UPDATE_ASSET;
if (!assetPath || !existsSync(assetPath)) throw new Error(`KESTROVA_UPDATE_ASSET names no file: ${assetPath}`);
const assetName = path.basename(assetPath);
const version = assetName.match(/^kestrova-(.+)-windows-amd64\.zip$/)?.[1];
if (!version) throw new Error(`${assetName} is not a Windows release asset's name`);
const asset = readFileSync(assetPath);

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/** What a Windows program says to `--version`. */
function reportedVersion(program) {
  const out = execFileSync('wine', [program, '--version'], {
    env: { ...process.env, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree=;mshtml=', DISPLAY: '' },
    stdio: ['ignore', 'pipe', 'ignore'],
    timeout: 60000,
  });
  return out.toString().trim();
}

/**
 * The installed program: a copy of KESTROVA_EXE alone in a folder on C:, and
 * a tiny tree for it to index. Answers the Linux paths and the Windows root.
 */
function installation() {
  const [dir] = winTree({});
  const [, root] = winTree({ 'Documents/notes.txt': 'notes\n' });
  const program = path.join(dir, 'kestrova.exe');
  copyFileSync(exe, program);
  return { dir, program, root };
}

/** Starts the installed program against `server`, asks for a check and installs what it offered. */
async function checkAndInstall(program, root, server) {
  const backend = await startWine([root], {
    servicePort: await freePort(),
    program,
    env: { KESTROVA_RELEASES_API: `http://127.0.0.1:${server.address().port}` },
  });
  step('check');
  // The start-up check may have run already; this one answers from its record.
  checkEqual(await callBridge(backend, 'CheckForUpdates'), { result: null }, 'CheckForUpdates answer');
  await backend.waitForLog(`New version available: ${version}`);
  step('install');
  checkEqual(await callBridge(backend, 'InstallUpdate'), { result: null }, 'InstallUpdate answer');
  return backend;
}

test('kestrova.exe installs the release asset over itself and the new program reports its version', async () => {
  const { dir, program, root } = installation();
  const before = readFileSync(program);
  const oldVersion = reportedVersion(program);
  check(oldVersion !== `kestrova ${version}`, `the installed program already reports ${oldVersion}`);
  const server = await releaseServer(version, 'Notes of the release', asset, { assetName });
  try {
    const running = await checkAndInstall(program, root, server);
    try {
      await running.waitForLog('[INFO] Updating to');
      check(!running.log().includes('Update failed'), `the update failed:\n${running.log()}`);
      checkEqual(server.downloads, 1, 'downloads of the asset');
      // The running program was moved aside and the new one put in its place,
      // with no temporary file left in the folder.
      checkEqual(readdirSync(dir).sort(), ['kestrova.exe', 'kestrova.exe.old'], 'the folder after the update');
      checkEqual(sha256(readFileSync(path.join(dir, 'kestrova.exe.old'))), sha256(before), 'the kept program');
      check(sha256(readFileSync(program)) !== sha256(before), 'kestrova.exe was not replaced');
      // Still running from its old file: its bridge answers.
      checkEqual(Object.keys(await callBridge(running, 'GetCacheStatus')), ['result'], 'the old program answers');
    } finally {
      await running.stop();
    }
    checkEqual(reportedVersion(program), `kestrova ${version}`, 'the new program');

    // Started, the new program removes the old one and finds nothing newer
    // than itself on the same server.
    step('start the new program');
    const fresh = await startWine([root], {
      servicePort: await freePort(),
      program,
      env: { KESTROVA_RELEASES_API: `http://127.0.0.1:${server.address().port}` },
    });
    try {
      await fresh.waitForLog('[INFO] Application is up to date.');
      await fresh.waitForLog('[INFO] Cleaning up old executable:');
      checkEqual(readdirSync(dir), ['kestrova.exe'], 'the folder after the next start');
      check(!fresh.log().includes('New version available'), `the new program offered its own release:\n${fresh.log()}`);
    } finally {
      await fresh.stop();
    }
  } finally {
    server.close();
  }
}, { timeout: 240000 });

test('a release whose checksum does not match leaves the installed program untouched', async () => {
  const { dir, program, root } = installation();
  const before = sha256(readFileSync(program));
  const server = await releaseServer(version, '', asset, { assetName, digest: sha256(Buffer.from('another file')) });
  try {
    const running = await checkAndInstall(program, root, server);
    try {
      await running.waitForLog(`[ERROR] Update failed: checksum mismatch for ${assetName}`);
      checkEqual(server.downloads, 1, 'downloads of the asset');
      checkEqual(readdirSync(dir), ['kestrova.exe'], 'the folder after the refused update');
      checkEqual(sha256(readFileSync(program)), before, 'the installed program');
    } finally {
      await running.stop();
    }
    check(reportedVersion(program) !== `kestrova ${version}`, 'the installed program reports the refused version');
  } finally {
    server.close();
  }
}, { timeout: 180000 });

await run();

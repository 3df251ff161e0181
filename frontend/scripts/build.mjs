#!/usr/bin/env node
// Builds the UI into frontend/dist for the executable to embed.
//
// Installs the packages first with `npm ci` when node_modules is missing or
// the lock file changed since the last install (the lock's hash is kept in
// node_modules), then runs the Vite build. Called by the CMake build.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const lockFile = path.join(root, 'package-lock.json');
const modules = path.join(root, 'node_modules');
const marker = path.join(modules, '.kestrova-lock.sha256');

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.error) {
    console.error(`ui build: cannot run ${cmd}: ${r.error.message}`);
    process.exit(1);
  }
  if (r.status !== 0) process.exit(r.status ?? 1);
}

const lockHash = createHash('sha256').update(readFileSync(lockFile)).digest('hex');
const installed = existsSync(marker) ? readFileSync(marker, 'utf8').trim() : '';
if (!existsSync(modules) || installed !== lockHash) {
  console.log('ui build: installing packages (npm ci)');
  run('npm', ['ci', '--no-audit', '--no-fund', '--loglevel=error']);
  writeFileSync(marker, lockHash + '\n');
}

// Vite refuses to start while another build of this project runs (it would
// write the same dist/); wait for that one instead of failing.
const vite = [path.join(modules, 'vite', 'bin', 'vite.js'), 'build', '--logLevel', 'warn'];
for (let attempt = 1; ; attempt++) {
  const r = spawnSync(process.execPath, vite, { cwd: root, stdio: ['ignore', 'inherit', 'pipe'], encoding: 'utf8' });
  if (r.status === 0) {
    process.stderr.write(r.stderr ?? '');
    break;
  }
  const locked = /Found another Vite build process/.test(r.stderr ?? '');
  if (!locked || attempt >= 60) {
    process.stderr.write(r.stderr ?? '');
    process.exit(r.status ?? 1);
  }
  if (attempt === 1) console.log('ui build: waiting for another build of the UI to finish');
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 2000);
}
console.log('ui build: frontend/dist is up to date');

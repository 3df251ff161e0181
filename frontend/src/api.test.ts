import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from './test/fakeBridge';

const fake = createFakeBridge();
vi.mock('./bridge', () => fake.module);

const { api, METHOD_NAMES, on } = await import('./api');

describe('api', () => {
  it('sends every method under its own name with its arguments and answers what the backend answered', async () => {
    for (const name of METHOD_NAMES) fake.respond(name, (...args) => ({ name, args }));
    for (const name of METHOD_NAMES) {
      const send = api[name] as (...args: unknown[]) => Promise<unknown>;
      await expect(send('x', 2, false)).resolves.toEqual({ name, args: ['x', 2, false] });
    }
    expect(fake.calls.map((c) => c.method)).toEqual(METHOD_NAMES);
    expect(new Set(METHOD_NAMES).size).toBe(METHOD_NAMES.length);
  });

  it('delivers an event to its subscriber until it unsubscribes', () => {
    const seen: unknown[] = [];
    const off = on('fsEvent', (change) => seen.push(change));
    fake.emit('fsEvent', { path: '/a', op: 'CREATE' });
    fake.emit('fileOpened', { path: '/b' });
    off();
    fake.emit('fsEvent', { path: '/c', op: 'REMOVE' });
    expect(seen).toEqual([{ path: '/a', op: 'CREATE' }]);
    expect(fake.subscribers('fsEvent')).toBe(0);
  });
});

// Checked by `tsc --noEmit`, never run: each marked line must fail to compile,
// or the compiler reports the unused marker.
export function typeChecks() {
  // @ts-expect-error an unknown method
  void api.SearchFile('', 'q', '', false);
  // @ts-expect-error the content flag is a boolean
  void api.SearchFiles('', 'q', '', 'true');
  // @ts-expect-error a rename needs both paths
  void api.RenameFile('/a');
  // @ts-expect-error an unknown event
  on('cache:load', () => {});
  // @ts-expect-error "update:status" carries a bare string
  on('update:status', (status: { state: string }) => status);
  const answer: Promise<string> = api.DeleteFile('/a');
  return answer;
}

describe('module boundaries', () => {
  const src = path.dirname(fileURLToPath(import.meta.url));
  const sources = (readdirSync(src, { recursive: true }) as string[])
    .filter((f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f) && !f.startsWith('test' + path.sep))
    .map((f) => ({ file: f.split(path.sep).join('/'), text: readFileSync(path.join(src, f), 'utf8') }));
  const imports = (text: string) => Array.from(text.matchAll(/\bfrom\s+'([^']+)'/g), (m) => m[1]);

  it('lets only the stores (and api.ts over the bridge) reach the backend', () => {
    const reaching = sources
      .filter(({ text }) => imports(text).some((spec) => /(^|\/)(bridge|api)$/.test(spec)))
      .map(({ file }) => file)
      .filter((file) => !file.startsWith('stores/'));
    expect(reaching).toEqual(['api.ts']);
  });

  it('keeps screens out of the stores', () => {
    const stores = sources.filter(({ file }) => file.startsWith('stores/'));
    expect(stores.length).toBeGreaterThan(5);
    expect(stores.filter(({ text }) => imports(text).some((spec) => spec.includes('screens/'))).map((s) => s.file)).toEqual([]);
  });
});

import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../test/fakeBridge';

const fake = createFakeBridge();
vi.mock('../bridge', () => fake.module);

const { FileIcon } = await import('./FileIcon');
const { iconCache } = await import('../stores/icons');

const PNG = 'data:image/png;base64,AAAA';
const PNG2 = 'data:image/png;base64,BBBB';

function entry(name: string, isDir = false, icon = '') {
  return { name, isDir, icon, path: `/data/${name}` };
}

function img(container: HTMLElement) {
  return container.querySelector('img')!;
}

function extractCalls() {
  return fake.calls.filter((c) => c.method === 'ExtractFileIcon').map((c) => c.args[0]);
}

/** Lets the next frame pass (icon calls start after it) and pending promise callbacks run. */
async function settle() {
  await act(async () => {
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    await new Promise((r) => setTimeout(r, 0));
  });
}

beforeEach(() => {
  fake.reset();
  iconCache.clear();
});
afterEach(() => vi.restoreAllMocks());

describe('FileIcon', () => {
  it.each([
    ['a folder named like a picture', entry('holiday.png', true), '/svgs/folder.svg'],
    ['a file without a dot', entry('Makefile'), '/icons/file.svg'],
    ['an entry that carries a data URL', entry('report.pdf', false, PNG), PNG],
  ])('shows %s at once and never asks the backend', async (_what, e, src) => {
    const { container } = render(<FileIcon entry={e} />);
    await settle();
    expect(img(container).getAttribute('src')).toBe(src);
    expect(extractCalls()).toEqual([]);
  });

  it.each([
    ['BACKUP.ZIP', '/icons/zip.svg'],
    ['notes.txt', '/icons/file.svg'],
    ['cover.webp', '/icons/image.svg'],
  ])('shows the table icon of %s, loads lazily, then upgrades to the shell icon', async (name, first) => {
    let answer: (v: string) => void = () => {};
    fake.respond('ExtractFileIcon', () => new Promise<string>((r) => (answer = r)));
    const { container } = render(<FileIcon entry={entry(name)} />);
    expect(img(container).getAttribute('src')).toBe(first);
    expect(img(container).getAttribute('loading')).toBe('lazy');
    await settle();
    expect(extractCalls()).toEqual([`/data/${name}`]);
    await act(async () => answer(PNG));
    expect(img(container).getAttribute('src')).toBe(PNG);
    expect(iconCache.get(`/data/${name}`)).toBe(PNG);
  });

  it('uses the cached picture on the next drawing without asking again', async () => {
    fake.respond('ExtractFileIcon', () => PNG);
    const first = render(<FileIcon entry={entry('a.txt')} />);
    await settle();
    first.unmount();
    const { container } = render(<FileIcon entry={entry('a.txt')} />);
    expect(img(container).getAttribute('src')).toBe(PNG);
    await settle();
    expect(extractCalls()).toEqual(['/data/a.txt']);
  });

  it('drops an answer that arrives after the image went away, and never asks for one gone before asking', async () => {
    let answer: (v: string) => void = () => {};
    fake.respond('ExtractFileIcon', () => new Promise<string>((r) => (answer = r)));
    const late = render(<FileIcon entry={entry('late.pdf')} />);
    await settle();
    late.unmount();
    await act(async () => answer(PNG));
    expect(iconCache.has('/data/late.pdf')).toBe(false);

    render(<FileIcon entry={entry('gone.pdf')} />).unmount();
    await settle();
    expect(extractCalls()).toEqual(['/data/late.pdf']);
  });

  it('keeps the table icon and stores nothing for an empty answer, so the next drawing asks again', async () => {
    fake.respond('ExtractFileIcon', () => '');
    const first = render(<FileIcon entry={entry('doc.pdf')} />);
    await settle();
    expect(img(first.container).getAttribute('src')).toBe('/icons/pdf.svg');
    expect(iconCache.size).toBe(0);
    first.unmount();
    render(<FileIcon entry={entry('doc.pdf')} />);
    await settle();
    expect(extractCalls()).toEqual(['/data/doc.pdf', '/data/doc.pdf']);
  });

  it('logs a failed extraction and keeps the first picture', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.respond('ExtractFileIcon', () => {
      throw new Error('no icon theme');
    });
    const { container } = render(<FileIcon entry={entry('a.json')} />);
    await settle();
    expect(img(container).getAttribute('src')).toBe('/icons/json.svg');
    expect(log).toHaveBeenCalledWith('Failed to extract icon for', '/data/a.json', expect.any(Error));
  });

  it('follows a change of entry and ignores the old entry\'s late answer', async () => {
    const pending = new Map<string, (v: string) => void>();
    fake.respond('ExtractFileIcon', (p) => new Promise<string>((r) => pending.set(String(p), r)));
    const { container, rerender } = render(<FileIcon entry={entry('one.txt')} />);
    await settle();
    rerender(<FileIcon entry={entry('two.zip')} />);
    await settle();
    expect(img(container).getAttribute('src')).toBe('/icons/zip.svg');
    await act(async () => pending.get('/data/one.txt')!(PNG));
    expect(img(container).getAttribute('src')).toBe('/icons/zip.svg');
    await act(async () => pending.get('/data/two.zip')!(PNG2));
    expect(img(container).getAttribute('src')).toBe(PNG2);
    // A folder in its place shows the folder icon and asks nothing.
    rerender(<FileIcon entry={entry('three.png', true)} />);
    await settle();
    expect(img(container).getAttribute('src')).toBe('/svgs/folder.svg');
    expect(extractCalls()).toEqual(['/data/one.txt', '/data/two.zip']);
  });

  it('asks only after the frame is drawn, a few calls at a time, once per path', async () => {
    const pending: Array<() => void> = [];
    fake.respond('ExtractFileIcon', () => new Promise<string>((r) => pending.push(() => r(''))));
    const names = ['a.txt', 'b.txt', 'c.txt', 'd.txt', 'e.txt', 'f.txt', 'a.txt'];
    render(
      <>
        {names.map((n, i) => (
          <FileIcon key={i} entry={entry(n)} />
        ))}
      </>,
    );
    expect(extractCalls()).toEqual([]);
    await settle();
    expect(extractCalls()).toEqual(['/data/a.txt', '/data/b.txt', '/data/c.txt', '/data/d.txt']);
    await act(async () => pending[0]());
    await settle();
    expect(extractCalls()).toEqual(['/data/a.txt', '/data/b.txt', '/data/c.txt', '/data/d.txt', '/data/e.txt']);
    await act(async () => pending.splice(1).forEach((p) => p()));
    await settle();
    await act(async () => pending.splice(0).forEach((p) => p()));
    expect(extractCalls()).toEqual(['/data/a.txt', '/data/b.txt', '/data/c.txt', '/data/d.txt', '/data/e.txt', '/data/f.txt']);
  });
});

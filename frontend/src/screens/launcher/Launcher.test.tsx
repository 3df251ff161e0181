import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { FileInfo } from '../../lib/types';

const call = vi.hoisted(() => vi.fn());
const handlers = vi.hoisted(() => new Map<string, () => void>());
vi.mock('../../bridge', () => ({
  call,
  on: (name: string, fn: () => void) => {
    handlers.set(name, fn);
    return () => handlers.delete(name);
  },
  fileUrl: (p: string) => p,
}));

import { Launcher } from './Launcher';
import { nextIndex } from './keys';

const file = (name: string, over: Partial<FileInfo> = {}): FileInfo => ({
  name, path: `/r/${name}`, size: 1, sizeStr: '1 B', modTimeStr: '', type: 'File', isDir: false, icon: '', snippet: '', ...over,
});

let table: Record<string, unknown>;
beforeEach(() => {
  // jsdom lays nothing out and has no scrolling.
  Element.prototype.scrollIntoView = () => {};
  vi.useFakeTimers();
  call.mockReset();
  table = { GetDrives: ['/r'], GetRecentlyOpenedFiles: [], GetRecentFiles: [] };
  call.mockImplementation(async (method: string, ...args: unknown[]) => {
    const a = table[method];
    if (a instanceof Error) throw a;
    if (typeof a === 'function') return a(...args);
    return a ?? null;
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function mount() {
  const onClose = vi.fn();
  const onOpenFull = vi.fn();
  render(<Launcher onClose={onClose} onOpenFull={onOpenFull} />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(60);
  });
  return { onClose, onOpenFull, input: screen.getByLabelText('Search query') };
}
const searches = () => call.mock.calls.filter((c) => c[0] === 'SearchFiles').map((c) => c.slice(1));

describe('Launcher', () => {
  it('falls back to recent files and shows the empty state when both lists are empty', async () => {
    await mount();
    expect(call.mock.calls.map((c) => c[0])).toEqual(['GetDrives', 'GetRecentlyOpenedFiles', 'GetRecentFiles']);
    expect(screen.getByText('Type a keyword to start searching')).toBeTruthy();

    table.GetRecentFiles = [file('changed.txt')];
    await act(async () => {
      handlers.get('launcher:open')?.();
      await vi.advanceTimersByTimeAsync(60);
    });
    expect(screen.getByText('changed.txt')).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByLabelText('Search query'));
  });

  it('sends one search per pause in typing and none for blanks', async () => {
    table.SearchFiles = [file('abc.txt')];
    const { input } = await mount();
    fireEvent.change(input, { target: { value: '  ' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(500);
    });
    expect(searches()).toEqual([]);
    for (const v of ['a', 'ab', 'abc ']) {
      fireEvent.change(input, { target: { value: v } });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(100);
      });
    }
    expect(searches()).toEqual([]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20);
    });
    expect(searches()).toEqual([['', 'abc', '', false]]);
    expect(screen.getByText('Search Results (1)')).toBeTruthy();
  });

  it('stays open when the default open fails, and records the open of a file but not of a folder', async () => {
    table.GetRecentlyOpenedFiles = [file('a.txt'), file('dir', { isDir: true })];
    table.OpenFileDefault = new Error('no handler');
    const { onClose } = await mount();
    const opens = () => call.mock.calls.filter((c) => c[0] === 'OpenFileDefault' || c[0] === 'TrackFileOpened');
    const enter = async () => {
      fireEvent.keyDown(window, { key: 'Enter' });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(0);
      });
    };

    await enter();
    expect(opens()).toEqual([['OpenFileDefault', '/r/a.txt']]);
    expect(onClose).not.toHaveBeenCalled();

    table.OpenFileDefault = null;
    await enter();
    expect(opens().slice(1)).toEqual([
      ['OpenFileDefault', '/r/a.txt'],
      ['TrackFileOpened', '/r/a.txt'],
    ]);
    expect(onClose).toHaveBeenCalledTimes(1);

    fireEvent.keyDown(window, { key: 'ArrowDown' });
    await enter();
    expect(opens().slice(3)).toEqual([['OpenFileDefault', '/r/dir']]);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('reveals with Shift+Enter and opens the full window with Alt+F', async () => {
    table.GetRecentlyOpenedFiles = [file('a.txt')];
    const { onClose, onOpenFull } = await mount();
    fireEvent.keyDown(window, { key: 'Enter', shiftKey: true });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(call).toHaveBeenLastCalledWith('ShowFileInFolder', '/r/a.txt');
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(window, { key: 'F', altKey: true });
    expect(onOpenFull).toHaveBeenCalledTimes(1);
  });
});

describe('Launcher selection', () => {
  const selectedName = () => document.querySelector('[aria-selected="true"] .truncate')?.textContent;

  it('follows a moving pointer but not rows passing under a resting one', async () => {
    table.GetRecentlyOpenedFiles = [file('a.txt'), file('b.txt'), file('c.txt')];
    await mount();
    const rows = within(screen.getByRole('listbox')).getAllByRole('option');
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(selectedName()).toBe('c.txt');
    // The first position seen, then the same position over another row (the
    // list scrolled under the pointer): the keyboard's choice stays.
    fireEvent.mouseMove(rows[0], { clientX: 40, clientY: 10 });
    fireEvent.mouseMove(rows[1], { clientX: 40, clientY: 10 });
    fireEvent.mouseOver(rows[1], { clientX: 40, clientY: 10 });
    expect(selectedName()).toBe('c.txt');
    // A real move picks the row under the pointer.
    fireEvent.mouseMove(rows[1], { clientX: 41, clientY: 12 });
    expect(selectedName()).toBe('b.txt');
  });

  it('ties the input to its list and names the selected option', async () => {
    table.GetRecentlyOpenedFiles = [file('a.txt'), file('b.txt')];
    const { input } = await mount();
    const list = screen.getByRole('listbox');
    expect(input.getAttribute('role')).toBe('combobox');
    expect(input.getAttribute('aria-controls')).toBe(list.id);
    expect(input.getAttribute('aria-expanded')).toBe('true');
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    const active = document.getElementById(input.getAttribute('aria-activedescendant') ?? '');
    expect(active?.getAttribute('aria-selected')).toBe('true');
    expect(active?.textContent).toContain('b.txt');

    fireEvent.change(input, { target: { value: 'zz' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(input.getAttribute('aria-expanded')).toBe('false');
    expect(input.hasAttribute('aria-activedescendant')).toBe(false);
  });
});

describe('Launcher with answers that take their time', () => {
  /** SearchFiles answers held until released, by query. */
  function holdSearches() {
    const held = new Map<string, (list: FileInfo[]) => void>();
    table.SearchFiles = (_scope: string, query: string) => new Promise((resolve) => held.set(query, resolve));
    return async (query: string, list: FileInfo[]) => {
      await act(async () => {
        held.get(query)!(list);
        await vi.advanceTimersByTimeAsync(0);
      });
    };
  }
  const type = async (input: HTMLElement, value: string, ms = 0) => {
    fireEvent.change(input, { target: { value } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  };
  const rows = () => Array.from(document.querySelectorAll('li[role="option"]'), (o) => o.querySelector('.truncate')?.textContent);
  const acted = () => call.mock.calls.filter((c) => ['OpenFileDefault', 'ShowFileInFolder'].includes(c[0]));

  it('draws the first rows of a long answer at once and the rest after that frame, keeping the selected row drawn', async () => {
    const many = Array.from({ length: 300 }, (_, i) => file(`n${String(i).padStart(3, '0')}.txt`));
    table.SearchFiles = many;
    const { input } = await mount();
    await type(input, 'n', 120);
    expect(screen.getByTestId('launcher-caption').textContent).toBe('Search Results (300)');
    const first = rows();
    expect(first.length).toBeGreaterThan(10);
    expect(first.length).toBeLessThan(300);
    expect(first).toEqual(many.slice(0, first.length).map((f) => f.name));
    // The arrow wraps to the last entry before the rest is drawn: that row is there and selected.
    fireEvent.keyDown(window, { key: 'ArrowUp' });
    expect(document.querySelector('[role="option"][aria-selected="true"]')?.querySelector('.truncate')?.textContent).toBe('n299.txt');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(rows()).toEqual(many.map((f) => f.name));
  });

  it('applies only the answer to the latest search, and says "No files matching" only for it', async () => {
    const release = holdSearches();
    const { input } = await mount();
    await type(input, 'zeph', 150);
    await type(input, 'zephyr', 150);
    expect(searches().map((a) => a[1])).toEqual(['zeph', 'zephyr']);
    expect(screen.queryByText(/No files matching/)).toBeNull();
    await release('zephyr', [file('zephyr.txt')]);
    await release('zeph', [file('zeph-old.txt')]);
    expect(rows()).toEqual(['zephyr.txt']);

    // While the next search is pending, the earlier list stays and nothing
    // claims there is no match.
    await type(input, 'zephyrqq', 50);
    expect(screen.queryByText(/No files matching/)).toBeNull();
    await type(input, 'zephyrqq', 100);
    expect(screen.queryByText(/No files matching/)).toBeNull();
    await release('zephyrqq', []);
    expect(screen.getByText('No files matching "zephyrqq"')).toBeTruthy();
  });

  it.each([
    ['Enter', {}, 'OpenFileDefault'],
    ['Ctrl+Enter', { ctrlKey: true }, 'ShowFileInFolder'],
  ])('%s right after typing sends the search at once and acts on its first result', async (_k, mods, method) => {
    table.GetRecentlyOpenedFiles = [file('recent.txt')];
    const release = holdSearches();
    const { input } = await mount();
    await type(input, 'new');
    fireEvent.keyDown(window, { key: 'Enter', ...mods });
    fireEvent.keyDown(window, { key: 'Enter', ...mods });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(searches()).toEqual([['', 'new', '', false]]);
    expect(acted()).toEqual([]);
    await release('new', [file('new-1.txt'), file('new-2.txt')]);
    expect(acted()).toEqual([[method, '/r/new-1.txt']]);
    // The timer of the pause does not send the same search again.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(500);
    });
    expect(searches()).toHaveLength(1);
  });

  it('waits for a search already sent, not for the shown list of an earlier query', async () => {
    const release = holdSearches();
    const { input } = await mount();
    await type(input, 'a', 150);
    await release('a', [file('a-1.txt')]);
    await type(input, 'ab', 150);
    fireEvent.keyDown(window, { key: 'Enter' });
    await release('ab', [file('ab-1.txt')]);
    expect(acted()).toEqual([['OpenFileDefault', '/r/ab-1.txt']]);
    expect(searches()).toHaveLength(2);
  });

  it('keeps an Enter pressed before the recent list has loaded', async () => {
    let loadRecent: (l: FileInfo[]) => void = () => {};
    table.GetRecentlyOpenedFiles = () => new Promise((resolve) => (loadRecent = resolve));
    render(<Launcher onClose={vi.fn()} onOpenFull={vi.fn()} />);
    fireEvent.keyDown(window, { key: 'Enter' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
      loadRecent([file('first.txt'), file('second.txt')]);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(acted()).toEqual([['OpenFileDefault', '/r/first.txt']]);
  });

  it('draws a statistics card as a card: not a row, never opened, its buttons search', async () => {
    table.SearchFiles = [
      file('stats', { type: 'Aggregate Card:Stats', path: 'query:stats', sizeStr: '{"total":9,"image":4}' }),
    ];
    const { input } = await mount();
    await type(input, 'stats', 150);
    expect(screen.getByTestId('launcher-card').textContent).toContain('Index Breakdown');
    expect(rows()).toEqual([]);
    expect(screen.queryByText(/No files matching/)).toBeNull();
    expect(screen.queryByText(/"total"/)).toBeNull();
    fireEvent.keyDown(window, { key: 'Enter' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(acted()).toEqual([]);
    table.SearchFiles = [file('pic.png')];
    fireEvent.click(screen.getByRole('button', { name: /Images/ }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(150);
    });
    expect(searches().at(-1)).toEqual(['', 'images', '', false]);
    expect(rows()).toEqual(['pic.png']);
  });
});

describe('nextIndex', () => {
  it('wraps at both ends', () => {
    expect(nextIndex(0, 3, -1)).toBe(2);
    expect(nextIndex(2, 3, 1)).toBe(0);
    expect(nextIndex(1, 3, 1)).toBe(2);
    expect(nextIndex(0, 1, 1)).toBe(0);
  });
});

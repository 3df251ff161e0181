import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../test/fakeBridge';
import type { FileInfo } from '../lib/types';

const fake = createFakeBridge();
vi.mock('../bridge', () => fake.module);

const { navigateTo, useAppStatusStore, useFileStore, useSearchStore, useViewStore } = await import('./index');
const { appStatusInitial, checkForUpdatesNow } = await import('./appStatusStore');
const { fileInitial } = await import('./fileStore');
const { searchInitial } = await import('./searchStore');
const { viewInitial } = await import('./viewStore');

function file(name: string, extra: Partial<FileInfo> = {}): FileInfo {
  return { name, path: `/d/${name}`, size: 1, sizeStr: '1 Bytes', modTimeStr: '', type: 'File', isDir: false, icon: '', snippet: '', ...extra };
}

beforeEach(() => {
  fake.reset();
  useAppStatusStore.setState(appStatusInitial);
  useFileStore.setState(fileInitial);
  useSearchStore.setState(searchInitial);
  useViewStore.setState(viewInitial);
});

describe('a freshly loaded page', () => {
  it('starts every store from its initial values, which the resets in these tests also use', async () => {
    // New store modules, untouched by the resets above.
    vi.resetModules();
    const fresh = await import('./index');
    const a = fresh.useAppStatusStore.getState();
    expect([a.isCacheLoading, a.cacheStatus, a.scanProgress, a.updateStatus, a.updateCurrentVersion, a.updateVersion, a.updateNotes]).toEqual([
      true, '', { filesFound: 0, currentRoot: '' }, 'idle', '', '', '',
    ]);
    const v = fresh.useViewStore.getState();
    expect([v.view, v.zoomLevel, v.sort, v.sortOrder, v.filter, v.isPreviewVisible, v.expandMode]).toEqual(['grid', 1, 'relevance', 'asc', 'all', false, false]);
    const s = fresh.useSearchStore.getState();
    expect([s.query, s.keyword, s.root, s.drives, s.loading, s.searchContent]).toEqual(['', '', '', [], false, false]);
    const f = fresh.useFileStore.getState();
    expect([f.files, f.currentFile, f.clipboard, f.currentPath, f.fileTree]).toEqual([[], null, null, '', []]);

    for (const [store, initial] of [
      [fresh.useAppStatusStore, appStatusInitial],
      [fresh.useViewStore, viewInitial],
      [fresh.useSearchStore, searchInitial],
      [fresh.useFileStore, fileInitial],
    ] as const) {
      expect(store.getState()).toMatchObject(initial);
    }
  });
});

describe('ViewStore.setSort', () => {
  it.each([
    // [steps, expected sort, expected order]
    [['name'], 'name', 'asc'],
    [['name', 'name'], 'name', 'desc'],
    [['name', 'name', 'name'], 'name', 'asc'],
    [['name', 'name', 'size'], 'size', 'asc'],
    [['relevance'], 'relevance', 'desc'],
  ] as const)('after %j sorts by %s %s', (steps, sort, order) => {
    for (const key of steps) useViewStore.getState().setSort(key);
    expect(useViewStore.getState()).toMatchObject({ sort, sortOrder: order });
  });

  it('keeps the zoom between 0.2 and 2', () => {
    const v = useViewStore.getState();
    v.setZoomLevel(0.05);
    expect(useViewStore.getState().zoomLevel).toBe(0.2);
    v.setZoomLevel(7);
    expect(useViewStore.getState().zoomLevel).toBe(2);
  });
});

describe('FileStore', () => {
  it('removeFile drops every entry with the path and clears a matching selection only', () => {
    const a = file('a.txt');
    const b = file('b.txt');
    useFileStore.setState({ files: [a, b, { ...a }], currentFile: a });
    useFileStore.getState().removeFile('/d/b.txt');
    expect(useFileStore.getState().currentFile).toBe(a);
    useFileStore.getState().removeFile('/d/a.txt');
    expect(useFileStore.getState().files).toEqual([]);
    expect(useFileStore.getState().currentFile).toBeNull();
  });

  it('updateFile merges into the entry and into the selection', () => {
    const a = file('a.txt');
    useFileStore.setState({ files: [a, file('b.txt')], currentFile: a });
    useFileStore.getState().updateFile('/d/a.txt', { name: 'c.txt', path: '/d/c.txt' });
    const s = useFileStore.getState();
    expect(s.files.map((f) => f.path)).toEqual(['/d/c.txt', '/d/b.txt']);
    expect(s.currentFile?.name).toBe('c.txt');
    expect(s.files[1].name).toBe('b.txt');
  });

  it('clearFiles empties the list and the selection; isCutFile holds only for a move', () => {
    const s = useFileStore.getState();
    s.addFile(file('a.txt'));
    s.setCurrentFile(file('a.txt'));
    s.clearFiles();
    expect([useFileStore.getState().files, useFileStore.getState().currentFile]).toEqual([[], null]);
    s.setClipboard({ path: '/d/a.txt', operation: 'copy' });
    expect(useFileStore.getState().isCutFile('/d/a.txt')).toBe(false);
    s.setClipboard({ path: '/d/a.txt', operation: 'move' });
    expect(useFileStore.getState().isCutFile('/d/a.txt')).toBe(true);
    expect(useFileStore.getState().isCutFile('/d/b.txt')).toBe(false);
    s.clearClipboard();
    expect(useFileStore.getState().isCutFile('/d/a.txt')).toBe(false);
  });
});

describe('SearchStore.searchFile', () => {
  it('sends the query as typed with scope, empty keyword and content flag, and shows the answer', async () => {
    const found = [file('x.go')];
    fake.respond('SearchFiles', () => found);
    useFileStore.setState({ currentPath: '/home', currentFile: file('kept') });
    const s = useSearchStore.getState();
    s.setQuery('  go files');
    s.setRoot('/home');
    s.setSearchContent(true);
    const running = s.searchFile();
    expect(useSearchStore.getState().loading).toBe(true);
    await running;
    expect(fake.calls).toEqual([{ method: 'SearchFiles', args: ['/home', '  go files', '', true] }]);
    expect(useFileStore.getState().files).toEqual(found);
    expect(useFileStore.getState().currentPath).toBe('/home');
    expect(useFileStore.getState().currentFile?.name).toBe('kept');
    expect(useSearchStore.getState().loading).toBe(false);
  });

  it('treats an absent answer as an empty list', async () => {
    useFileStore.setState({ files: [file('old')] });
    fake.respond('SearchFiles', () => null);
    await useSearchStore.getState().searchFile();
    expect(useFileStore.getState().files).toEqual([]);
  });

  it('keeps the previous entries and logs when the search fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    useFileStore.setState({ files: [file('old')] });
    fake.respond('SearchFiles', () => {
      throw new Error('database is locked');
    });
    await useSearchStore.getState().searchFile();
    expect(useFileStore.getState().files.map((f) => f.name)).toEqual(['old']);
    expect(useSearchStore.getState().loading).toBe(false);
    expect(log).toHaveBeenCalledWith('Search failed:', expect.any(Error));
    log.mockRestore();
  });

  it('lets only the latest search or listing set the list, and stays loading until the latest search answers', async () => {
    const pending: ((v: unknown) => void)[] = [];
    const later = () => new Promise((resolve) => pending.push(resolve));
    fake.respond('SearchFiles', later);
    fake.respond('ListDirectory', later);
    const s = useSearchStore.getState();
    s.setQuery('old');
    const older = s.searchFile();
    s.setQuery('new');
    const newer = s.searchFile();

    pending[1]([file('new.txt')]);
    await Promise.resolve();
    pending[0]([file('old.txt')]);
    await Promise.all([older, newer]);
    expect(useFileStore.getState().files.map((f) => f.name)).toEqual(['new.txt']);
    expect(useSearchStore.getState().loading).toBe(false);

    // The older search answering first leaves the newer one loading.
    const third = s.searchFile();
    const fourth = s.searchFile();
    pending[2]([file('third.txt')]);
    await third;
    expect(useSearchStore.getState().loading).toBe(true);
    expect(useFileStore.getState().files.map((f) => f.name)).toEqual(['new.txt']);
    pending[3]([file('fourth.txt')]);
    await fourth;
    expect(useSearchStore.getState().loading).toBe(false);

    // A folder opened while a search runs keeps its listing.
    const search = s.searchFile();
    const listing = navigateTo('/home');
    pending[5]([{ name: 'in-home.txt', isDir: false, size: 1, modTime: '', path: '/home/in-home.txt' }]);
    await listing;
    pending[4]([file('late.txt')]);
    await search;
    expect(useFileStore.getState().files.map((f) => f.name)).toEqual(['in-home.txt']);
    expect(useSearchStore.getState().loading).toBe(false);
  });
});

describe('checkForUpdatesNow', () => {
  it.each([
    ['a check that could not reach the release list', () => { throw new Error('CheckForUpdates failed: Could not detect latest release: HTTP 500'); }, null, false, /^Could not check for updates: .*HTTP 500/],
    ['a newer release offered during the check', () => null, '9.9.9', true, /^Version 9\.9\.9 is available\./],
    ['a check that found nothing newer', () => null, null, false, /^No newer version was found\./],
  ])('answers %s in words', async (_name, responder, offer, found, text) => {
    vi.useFakeTimers();
    try {
      fake.respond('CheckForUpdates', () => {
        const answer = responder();
        if (offer) fake.emit('update:available', { currentVersion: '1.0.0', latestVersion: offer, releaseNotes: '' });
        return answer;
      });
      const pending = checkForUpdatesNow();
      await vi.advanceTimersByTimeAsync(1000);
      const result = await pending;
      expect(result.found).toBe(found);
      expect(result.text).toMatch(text);
    } finally {
      vi.useRealTimers();
    }
  });
});

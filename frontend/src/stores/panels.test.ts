import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../test/fakeBridge';

const fake = createFakeBridge();
vi.mock('../bridge', () => fake.module);

const { useBookmarkStore, bookmarkInitial, newGroupId, bookmarksSaved } = await import('./bookmarkStore');
const { useFileStore, fileInitial } = await import('./fileStore');
const { navigateTo, navigateUp } = await import('./navigation');

const saves = () => fake.calls.filter((c) => c.method === 'SaveBookmarks').map((c) => c.args[0]);

beforeEach(() => {
  fake.reset();
  useBookmarkStore.setState(bookmarkInitial);
  useFileStore.setState(fileInitial);
});

describe('BookmarkStore', () => {
  it('makes ids from the creation time and base-36 digits of a random fraction', () => {
    expect(newGroupId(1700000000000, 0.5)).toBe('1700000000000-i');
    expect(newGroupId(1, 0.123456789)).toMatch(/^1-[0-9a-z]{1,5}$/);
  });

  it('addGroup appends a trimmed group, saves the whole list and returns the id', async () => {
    const s = useBookmarkStore.getState();
    const a = s.addGroup('  Work ');
    const b = s.addGroup('Home');
    const groups = useBookmarkStore.getState().groups;
    expect(groups.map((g) => [g.id, g.name, g.files])).toEqual([
      [a, 'Work', []],
      [b, 'Home', []],
    ]);
    expect(a).not.toBe(b);
    await bookmarksSaved();
    expect(typeof groups[0].createdAt).toBe('number');
    expect(a.startsWith(`${groups[0].createdAt}-`)).toBe(true);
    expect(saves()).toEqual([[groups[0]], groups]);
  });

  it('keeps one entry per path in a group but still saves', async () => {
    const s = useBookmarkStore.getState();
    const id = s.addGroup('Work');
    const entry = { name: 'a.txt', path: '/d/a.txt', isDir: false, snippet: 'x <mark>y</mark>', extra: 7 };
    s.addFileToGroup(id, entry);
    s.addFileToGroup(id, { ...entry, name: 'other' });
    const group = useBookmarkStore.getState().groups[0];
    expect(group.files).toEqual([entry]);
    await bookmarksSaved();
    expect(saves()).toHaveLength(3);
    expect(saves()[2]).toEqual([group]);
  });

  type Step = [string, (s: ReturnType<typeof useBookmarkStore.getState>, ids: string[]) => void, string[][]];
  it.each<Step>([
    ['removeFileFromGroup drops only that path from only that group', (s, [a]) => s.removeFileFromGroup(a, '/x'), [['/y'], ['/x']]],
    ['removeGroup drops the group', (s, [a]) => s.removeGroup(a), [['/x']]],
    ['an unknown group id changes nothing', (s) => s.addFileToGroup('nope', { path: '/z' }), [['/x', '/y'], ['/x']]],
  ])('%s', async (_name, act, expected) => {
    const s = useBookmarkStore.getState();
    const a = s.addGroup('A');
    const b = s.addGroup('B');
    s.addFileToGroup(a, { path: '/x' });
    s.addFileToGroup(a, { path: '/y' });
    s.addFileToGroup(b, { path: '/x' });
    await bookmarksSaved();
    const before = saves().length;
    act(useBookmarkStore.getState(), [a, b]);
    await bookmarksSaved();
    const groups = useBookmarkStore.getState().groups;
    expect(groups.map((g) => g.files.map((f) => f.path))).toEqual(expected);
    expect(saves()).toHaveLength(before + 1);
    expect(saves()[before]).toEqual(groups);
  });

  it('answers membership per group and across groups', () => {
    const s = useBookmarkStore.getState();
    const a = s.addGroup('A');
    const b = s.addGroup('B');
    s.addFileToGroup(b, { path: '/x' });
    const t = useBookmarkStore.getState();
    expect([t.isFileInGroup(a, '/x'), t.isFileInGroup(b, '/x'), t.isFileBookmarked('/x'), t.isFileBookmarked('/y')]).toEqual([
      false,
      true,
      true,
      false,
    ]);
  });

  it('sends saves one after another, so the last change is the last list received', async () => {
    const order: string[] = [];
    let release = () => {};
    fake.respond('SaveBookmarks', (groups) => {
      const names = (groups as { name: string; files: unknown[] }[]).map((g) => `${g.name}:${g.files.length}`).join(',');
      order.push(`start ${names}`);
      if (order.length === 1) return new Promise<void>((r) => (release = () => (order.push('end first'), r())));
      return null;
    });
    const s = useBookmarkStore.getState();
    const id = s.addGroup('Work');
    s.addFileToGroup(id, { path: '/x' });
    await new Promise((r) => setTimeout(r, 0));
    expect(order).toEqual(['start Work:0']);
    release();
    await bookmarksSaved();
    expect(order).toEqual(['start Work:0', 'end first', 'start Work:1']);
  });

  it('keeps a change in the page when the save fails', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.respond('SaveBookmarks', () => {
      throw new Error('disk full');
    });
    useBookmarkStore.getState().addGroup('Work');
    await bookmarksSaved();
    expect(useBookmarkStore.getState().groups.map((g) => g.name)).toEqual(['Work']);
    expect(err).toHaveBeenCalledWith('Failed to sync bookmarks with backend:', expect.any(Error));
    err.mockRestore();
  });

  it.each([
    ['a list', [{ id: '1-a', name: 'W', files: [], createdAt: 1 }], ['W']],
    ['no list', { groups: [] }, ['kept']],
    ['null', null, ['kept']],
  ])('initialize takes the answer only when it is a list (%s)', async (_n, answer, names) => {
    useBookmarkStore.setState({ groups: [{ id: 'k', name: 'kept', files: [], createdAt: 0 }] });
    fake.respond('GetBookmarks', () => answer);
    await useBookmarkStore.getState().initialize();
    await bookmarksSaved();
    expect(useBookmarkStore.getState().groups.map((g) => g.name)).toEqual(names);
    expect(saves()).toEqual([]);
  });
});

describe('navigation', () => {
  it('navigateTo converts the listing in order and clears the selection', async () => {
    useFileStore.setState({ currentFile: { path: '/old' } as never });
    fake.respond('ListDirectory', (p) =>
      p === '/home/ann'
        ? [
            { name: 'b.pdf', isDir: false, size: 1536, modTime: '', path: '' },
            { name: 'Docs', isDir: true, size: 4096, modTime: '', path: '' },
          ]
        : [],
    );
    await navigateTo('/home/ann');
    const f = useFileStore.getState();
    expect(f.currentPath).toBe('/home/ann');
    expect(f.currentFile).toBeNull();
    expect(f.files.map((e) => [e.name, e.path, e.isDir, e.type, e.sizeStr])).toEqual([
      ['b.pdf', '/home/ann/b.pdf', false, 'PDF File', '1.5 KB'],
      ['Docs', '/home/ann/Docs', true, 'Folder', ''],
    ]);
  });

  it('navigateTo empties the list on a failure or an absent answer', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    useFileStore.setState({ files: [{ path: '/x' } as never] });
    fake.respond('ListDirectory', () => {
      throw new Error('denied');
    });
    await navigateTo('/root');
    expect(useFileStore.getState().files).toEqual([]);
    expect(err).toHaveBeenCalledWith('Navigation error:', expect.any(Error));
    useFileStore.setState({ files: [{ path: '/x' } as never] });
    fake.respond('ListDirectory', () => null);
    await navigateTo('/root');
    expect(useFileStore.getState().files).toEqual([]);
    err.mockRestore();
  });

  it('navigateTo the group pseudo-path lists the active group without asking the backend', async () => {
    const id = useBookmarkStore.getState().addGroup('W');
    useBookmarkStore.getState().addFileToGroup(id, { name: 'a.txt', path: '/d/a.txt', custom: 1 });
    await navigateTo('bookmark-group-root');
    expect(useFileStore.getState().files).toEqual([]);
    useBookmarkStore.getState().setActiveGroupId(id);
    await navigateTo('bookmark-group-root');
    const files = useFileStore.getState().files;
    expect(files.map((e) => [e.name, e.path, e.isDir, e.type, e.icon])).toEqual([['a.txt', '/d/a.txt', false, 'TXT File', '']]);
    expect(fake.calls.some((c) => c.method === 'ListDirectory')).toBe(false);
  });

  // Drive roots /, /srv/data and C:\ ; the home folder /home/ann lies outside /srv/data.
  const roots = [
    { name: 'Home', path: '/home/ann', isDir: true, size: 0, modTime: '' },
    { name: '/', path: '/', isDir: true, size: 0, modTime: '' },
    { name: '/srv/data', path: '/srv/data', isDir: true, size: 0, modTime: '' },
    { name: 'C:\\', path: 'C:\\', isDir: true, size: 0, modTime: '' },
  ];
  it.each([
    ['/home/ann', '/home'],
    ['/home', '/'],
    ['/srv/data/x/y', '/srv/data/x'],
    ['/srv/data/x', '/srv/data'],
    ['C:/Users', 'C:/'],
    ['C:\\Users\\ann', 'C:/Users'],
  ])('navigateUp from %s lists %s', async (from, to) => {
    fake.respond('ListDirectory', () => []);
    useFileStore.setState({ currentPath: from, fileTree: roots });
    await navigateUp();
    expect(useFileStore.getState().currentPath).toBe(to);
    expect(fake.calls.filter((c) => c.method === 'ListDirectory').map((c) => c.args[0])).toEqual([to]);
  });

  it.each(['/', '/srv/data', '/srv/data/', 'C:/', 'C:\\'])('navigateUp stops at the drive root %s', async (root) => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    useFileStore.setState({ currentPath: root, fileTree: roots });
    await navigateUp();
    expect(useFileStore.getState().currentPath).toBe(root);
    expect(fake.calls).toEqual([]);
    log.mockRestore();
  });

  it('navigateUp without a current folder does nothing', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    await navigateUp();
    expect(fake.calls).toEqual([]);
    expect(log).toHaveBeenCalledWith('Already at root, cannot go up.');
    log.mockRestore();
  });
});

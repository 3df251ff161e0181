import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { createFakeBridge } from '../../test/fakeBridge';

const fake = createFakeBridge();
vi.mock('../../bridge', () => fake.module);

const { useBookmarkStore, useFileStore, useFolderTreeStore, refreshForEvent } = await import('../../stores');
const { bookmarkInitial } = await import('../../stores/bookmarkStore');
const { fileInitial } = await import('../../stores/fileStore');
const { folderTreeInitial } = await import('../../stores/folderTreeStore');
const { revealBookmarkedFile, BookmarkButton, Sidebar } = await import('./index');

const dir = (name: string, isDir = true) => ({ name, isDir, size: 0, modTime: '', path: '' });
const listCalls = () => fake.calls.filter((c) => c.method === 'ListDirectory').map((c) => c.args[0]);

beforeEach(() => {
  fake.reset();
  useBookmarkStore.setState(bookmarkInitial);
  useFileStore.setState(fileInitial);
  useFolderTreeStore.setState(folderTreeInitial());
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('refreshForEvent', () => {
  it.each([
    ['a loaded folder, same separators', 'C:/Users', { path: 'C:/Users/new.txt', op: 'create' }, ['C:/Users']],
    ['a loaded folder named with backslashes', 'C:\\Users', { path: 'C:/Users/new', op: 'create' }, ['C:\\Users']],
    ['a folder the tree never loaded', '/home', { path: '/srv/x', op: 'create' }, []],
    ['a payload without a path', '/home', { op: 'create' }, []],
  ])('%s', async (_n, loaded, payload, expected) => {
    useFolderTreeStore.getState().setChildren(loaded, []);
    fake.respond('ListDirectory', () => [dir('new')]);
    await refreshForEvent(payload);
    expect(listCalls()).toEqual(expected);
    if (expected.length) expect(useFolderTreeStore.getState().childrenMap.get(loaded)).toEqual([dir('new')]);
  });

  it('keeps the old listing when the reload fails', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    useFolderTreeStore.getState().setChildren('/home', [dir('a')]);
    fake.respond('ListDirectory', () => {
      throw new Error('gone');
    });
    await refreshForEvent({ path: '/home/b' });
    expect(useFolderTreeStore.getState().childrenMap.get('/home')).toEqual([dir('a')]);
    expect(err).toHaveBeenCalledWith('Failed to refresh folder /home:', expect.any(Error));
  });
});

describe('revealBookmarkedFile', () => {
  it('lists the folder and selects the file 100 ms later, across separator styles', async () => {
    vi.useFakeTimers();
    try {
      fake.respond('ListDirectory', () => [dir('a.txt', false), dir('b.txt', false)]);
      useFileStore.setState({ currentPath: 'D:/other' });
      await revealBookmarkedFile('C:\\Work\\b.txt');
      expect(listCalls()).toEqual(['C:/Work']);
      expect(useFileStore.getState().currentFile).toBeNull();
      vi.advanceTimersByTime(99);
      expect(useFileStore.getState().currentFile).toBeNull();
      vi.advanceTimersByTime(1);
      expect(useFileStore.getState().currentFile?.path).toBe('C:/Work/b.txt');
    } finally {
      vi.useRealTimers();
    }
  });

  it('selects in place while the group itself is shown', async () => {
    const entry = { name: 'b.txt', path: '/w/b.txt' } as never;
    useFileStore.setState({ currentPath: 'bookmark-group-root', files: [entry] });
    await revealBookmarkedFile('/w/b.txt');
    expect(listCalls()).toEqual([]);
    expect(useFileStore.getState().currentFile).toBe(entry);
  });
});

describe('Sidebar', () => {
  it('shows the drives without Home, opens them, and follows fsEvent until closed', async () => {
    fake.respond('GetFileTree', () => [
      { name: 'Home', isDir: true, size: 0, modTime: '', path: '/home/ann' },
      { name: '/', isDir: true, size: 0, modTime: '', path: '/' },
    ]);
    fake.respond('ListDirectory', (p) => (p === '/' ? [dir('etc'), dir('file.txt', false)] : []));
    const view = render(<Sidebar onShowDashboard={() => {}} />);
    await screen.findByRole('button', { name: 'etc' });
    expect(screen.queryByRole('button', { name: 'Home' })).toBeNull();
    expect(screen.queryByText('file.txt')).toBeNull();
    expect(listCalls()).toEqual(['/']);

    fake.respond('ListDirectory', () => [dir('etc'), dir('srv')]);
    await act(async () => fake.emit('fsEvent', { path: '/srv', op: 'create' }));
    await screen.findByRole('button', { name: 'srv' });
    view.unmount();
    expect(fake.subscribers('fsEvent')).toBe(0);
  });

  it('shows the active group and "Close group" returns to the home folder', async () => {
    fake.respond('GetFileTree', () => [{ name: 'Home', isDir: true, size: 0, modTime: '', path: '/home/ann' }]);
    fake.respond('ListDirectory', () => []);
    const id = useBookmarkStore.getState().addGroup('Work');
    useBookmarkStore.getState().addFileToGroup(id, { name: 'a.txt', path: '/w/a.txt', isDir: false });
    useBookmarkStore.getState().setActiveGroupId(id);
    render(<Sidebar onShowDashboard={() => {}} />);
    expect((await screen.findByTestId('tree-file')).textContent).toBe('a.txt');
    expect(useFileStore.getState().currentPath).toBe('bookmark-group-root');
    expect(useFileStore.getState().files.map((f) => f.path)).toEqual(['/w/a.txt']);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    fireEvent.click(screen.getByRole('button', { name: 'Close group' }));
    await screen.findByText('Drives');
    expect(useBookmarkStore.getState().activeGroupId).toBeNull();
    expect(listCalls()).toContain('/home/ann');
  });
});

describe('BookmarkButton', () => {
  it('is disabled without an entry and shows whether the entry is bookmarked', () => {
    const entry = { name: 'a.txt', path: '/w/a.txt', isDir: false } as never;
    const { rerender } = render(<BookmarkButton entry={undefined as never} />);
    expect(screen.getByTestId('bookmark-button')).toHaveProperty('disabled', true);
    rerender(<BookmarkButton entry={entry} />);
    expect(screen.getByTitle('Add to bookmark group')).toBeTruthy();
    act(() => {
      const id = useBookmarkStore.getState().addGroup('W');
      useBookmarkStore.getState().addFileToGroup(id, entry);
    });
    expect(screen.getByTitle('Bookmarked')).toBeTruthy();
  });
});

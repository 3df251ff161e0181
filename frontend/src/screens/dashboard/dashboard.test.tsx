import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createFakeBridge } from '../../test/fakeBridge';

const fake = createFakeBridge();
vi.mock('../../bridge', () => fake.module);

const { useBookmarkStore } = await import('../../stores');
const { bookmarkInitial } = await import('../../stores/bookmarkStore');
const { Dashboard } = await import('./index');

const recent = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ name: `f${i}.txt`, path: `/d/f${i}.txt`, isDir: false, modTimeStr: '', size: 1, sizeStr: '', type: '', icon: '', snippet: '' }));

beforeEach(() => {
  fake.reset();
  useBookmarkStore.setState(bookmarkInitial);
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('Dashboard recent files', () => {
  it('shows at most 10 entries, each with the icon the backend extracted, and reloads on fileOpened', async () => {
    fake.respond('GetRecentlyOpenedFiles', () => recent(12));
    fake.respond('ExtractFileIcon', (p) => `data:image/png;base64,${btoa(String(p))}`);
    const view = render(<Dashboard onExplore={() => {}} />);
    expect(screen.getByText('(Loading...)')).toBeTruthy();
    await waitFor(() => expect(screen.getAllByTestId('recent-entry')).toHaveLength(10));
    expect(screen.queryByText('(Loading...)')).toBeNull();
    expect(fake.calls.find((c) => c.method === 'GetRecentlyOpenedFiles')?.args).toEqual([10]);
    const srcs = screen.getAllByTestId('recent-entry').map((row) => row.querySelector('img')?.getAttribute('src'));
    expect(srcs[3]).toBe(`data:image/png;base64,${btoa('/d/f3.txt')}`);

    fake.respond('GetRecentlyOpenedFiles', () => recent(2));
    await act(async () => fake.emit('fileOpened', { path: '/d/f1.txt' }));
    await waitFor(() => expect(screen.getAllByTestId('recent-entry')).toHaveLength(2));
    view.unmount();
    expect(fake.subscribers('fileOpened')).toBe(0);
  });

  it('shows "No recent files" after a failed load', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.respond('GetRecentlyOpenedFiles', () => {
      throw new Error('broken');
    });
    render(<Dashboard onExplore={() => {}} />);
    await screen.findByText('No recent files');
    expect(err).toHaveBeenCalledWith('Failed to load recently opened files:', expect.any(Error));
  });
});

describe('Dashboard bookmark groups', () => {
  it('a single click opens the group dialog after 200 ms; a double click opens the explorer instead', async () => {
    vi.useFakeTimers();
    try {
      const onExplore = vi.fn();
      const id = useBookmarkStore.getState().addGroup('Work');
      render(<Dashboard onExplore={onExplore} />);
      const card = screen.getByTestId('group-card');
      expect(card.textContent).toBe('Work0 items');

      fireEvent.click(card);
      act(() => vi.advanceTimersByTime(199));
      expect(screen.queryByRole('dialog')).toBeNull();
      act(() => vi.advanceTimersByTime(1));
      expect(screen.getByRole('dialog', { name: 'Work' })).toBeTruthy();
      expect(screen.getByText('No files in this group')).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { name: 'Close' }));

      fireEvent.click(card);
      act(() => vi.advanceTimersByTime(100));
      fireEvent.click(card);
      act(() => vi.advanceTimersByTime(500));
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(onExplore).toHaveBeenCalledTimes(1);
      expect(useBookmarkStore.getState().activeGroupId).toBe(id);
    } finally {
      vi.useRealTimers();
    }
  });

  it('the new group dialog creates a trimmed group on Enter and closes on Escape', () => {
    render(<Dashboard onExplore={() => {}} />);
    expect(screen.getByText('Create groups to organize your bookmarked files & folders')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'New Group' }));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'New Group' }));
    const input = screen.getByPlaceholderText('Group name...');
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: '  Photos ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useBookmarkStore.getState().groups.map((g) => g.name)).toEqual(['Photos']);
    expect(screen.getByTestId('group-card').textContent).toBe('Photos0 items');
  });
});

import type { ListKind } from '../../stores';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import type { FileInfo } from '../../lib/types';
import { useFileStore, useSearchStore, useViewStore } from '../../stores';
import { fileInitial } from '../../stores/fileStore';
import { searchInitial } from '../../stores/searchStore';
import { viewInitial } from '../../stores/viewStore';

const call = vi.hoisted(() => vi.fn());
vi.mock('../../bridge', () => ({
  call,
  on: () => () => {},
  fileUrl: (p: string) => p,
}));

import { ResultBox } from './ResultBox';
import { SearchBar } from './SearchBar';

function entry(name: string, over: Partial<FileInfo> = {}): FileInfo {
  return {
    name,
    path: `/fixture/${name}`,
    size: 1,
    sizeStr: '1 Bytes',
    modTimeStr: '2024-01-01 00:00',
    type: 'File',
    isDir: false,
    icon: '',
    snippet: '',
    ...over,
  };
}

function searchCalls(): unknown[][] {
  return call.mock.calls.filter((c) => c[0] === 'SearchFiles').map((c) => c.slice(1));
}

beforeEach(() => {
  call.mockReset();
  call.mockImplementation(async (method: string) => (method === 'GetDrives' ? ['/fixture'] : []));
  useFileStore.setState(fileInitial);
  useSearchStore.setState(searchInitial);
  useViewStore.setState(viewInitial);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('search bar', () => {
  it('does not search a blank query and sends a padded one as typed', async () => {
    render(<SearchBar />);
    const input = screen.getByPlaceholderText('Enter the file name');

    for (const blank of ['', '   ', '\t']) {
      fireEvent.change(input, { target: { value: blank } });
      await act(async () => {
        fireEvent.keyDown(input, { key: 'Enter' });
      });
      fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    }
    expect(searchCalls()).toEqual([]);

    fireEvent.change(input, { target: { value: '  report' } });
    await act(async () => {
      fireEvent.keyDown(input, { key: 'Enter' });
    });
    expect(searchCalls()).toEqual([['', '  report', '', false]]);
  });

  it('sends the chosen scope and the content flag, and tells the caller when done', async () => {
    const done = vi.fn();
    useSearchStore.setState({ root: '/fixture', query: 'budget' });
    render(<SearchBar onSearchDone={done} />);
    fireEvent.click(screen.getByTitle('Search inside file contents (full-text index)'));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    });
    expect(searchCalls()).toEqual([['/fixture', 'budget', '', true]]);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('keeps the drive list when asking for it fails', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    useSearchStore.setState({ drives: ['/kept'] });
    call.mockImplementation(async (method: string) => {
      if (method === 'GetDrives') throw new Error('boom');
      return [];
    });
    await act(async () => {
      render(<SearchBar />);
    });
    expect(useSearchStore.getState().drives).toEqual(['/kept']);
    expect(err).toHaveBeenCalledWith('Failed to fetch Drives:', expect.any(Error));
    err.mockRestore();
  });
});

describe('result box content', () => {
  it.each([
    ['folders only', [entry('pics.png', { isDir: true }), entry('docs', { isDir: true })]],
    ['a count card', [entry('3 pdf files', { type: 'Aggregate Card:Count', path: 'query:how many pdf' })]],
  ])('with the images filter, %s shows "No files found" and 0 items', (_name, files) => {
    useFileStore.setState({ files });
    useViewStore.setState({ filter: 'images' });
    render(<ResultBox />);
    expect(screen.getByText('No files found')).toBeTruthy();
    expect(screen.getByTestId('status-items').textContent).toBe('View: grid | Items: 0');
    expect(screen.queryByTestId('count-card')).toBeNull();
  });

  it('shows placeholders and no status count while a search runs', () => {
    useFileStore.setState({ files: [entry('a.txt')] });
    useSearchStore.setState({ loading: true });
    const { rerender } = render(<ResultBox />);
    expect(screen.getByTestId('grid-placeholders')).toBeTruthy();
    expect(screen.queryByTestId('status-items')).toBeNull();
    act(() => useViewStore.setState({ view: 'list' }));
    rerender(<ResultBox />);
    expect(screen.getByTestId('list-placeholders')).toBeTruthy();
    expect(screen.getByTestId('placeholder-status').textContent).toContain('View: list');
  });
});

describe('summary cards', () => {
  const stats = entry('Kestrova Breakdown Statistics', {
    type: 'Aggregate Card:Stats',
    path: 'query:stats',
    sizeStr: '{"total":12345,"code":3,"image":9,"document":1,"audio":0,"video":0,"folder":4}',
  });

  it('runs a row query on click and reads the totals', async () => {
    useFileStore.setState({ files: [stats] });
    render(<ResultBox />);
    expect(screen.getByTestId('stats-total').textContent).toBe((12345).toLocaleString());
    expect(screen.getByTestId('stats-root').textContent).toBe('Root: stats');
    await act(async () => {
      fireEvent.click(screen.getByTitle('Click to view all images'));
    });
    expect(useSearchStore.getState().query).toBe('images');
    expect(searchCalls()).toEqual([['', 'images', '', false]]);
    // The answer (empty here) replaced the card.
    expect(screen.getByText('No files found')).toBeTruthy();
  });

  it('falls back to the count card when the payload is not JSON', () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    useFileStore.setState({ files: [{ ...stats, sizeStr: '7 files' }] });
    render(<ResultBox />);
    expect(screen.getByTestId('count-card')).toBeTruthy();
    expect(screen.queryByTestId('stats-card')).toBeNull();
    expect(err).toHaveBeenCalledWith('Failed to parse statistics payload', '7 files');
    err.mockRestore();
  });

  it('searches the counted files from "View Matching Files"', async () => {
    useFileStore.setState({
      files: [
        entry('PDF files', {
          type: 'Aggregate Card:Count',
          path: 'query:how many pdf files',
          sizeStr: '4 files',
          icon: 'Extension: pdf',
        }),
      ],
    });
    render(<ResultBox />);
    expect(screen.getByText('Extension: pdf')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'View Matching Files' }));
    });
    expect(searchCalls()).toEqual([['', 'pdf files', '', false]]);
  });
});

describe('Ctrl+wheel zoom', () => {
  function wheel(target: Element, deltaY: number, ctrlKey = true) {
    const ev = new WheelEvent('wheel', { deltaY, ctrlKey, bubbles: true, cancelable: true });
    target.dispatchEvent(ev);
    return ev;
  }

  it('steps the zoom once per burst, follows it with the view and stays in range', () => {
    vi.useFakeTimers();
    useFileStore.setState({ files: [entry('a.txt')] });
    useViewStore.setState({ zoomLevel: 0.5, view: 'grid' });
    render(<ResultBox />);
    const box = screen.getByTestId('result-box');

    // A burst of notches within the settle time is one step from the zoom at the last notch.
    let ev!: WheelEvent;
    act(() => {
      ev = wheel(box, 100);
      wheel(box, 100);
      wheel(box, 100);
      vi.advanceTimersByTime(16);
    });
    expect(ev.defaultPrevented).toBe(true);
    expect(useViewStore.getState().zoomLevel).toBe(0.4);
    expect(useViewStore.getState().view).toBe('list');
    expect(screen.getByTestId('zoom-level').textContent).toBe('40%');

    for (let i = 0; i < 5; i++) {
      act(() => {
        wheel(box, 100);
        vi.advanceTimersByTime(16);
      });
    }
    expect(useViewStore.getState().zoomLevel).toBe(0.2);

    for (let i = 0; i < 3; i++) {
      act(() => {
        wheel(box, -100);
        vi.advanceTimersByTime(16);
      });
    }
    // 0.2 + 3 steps lands on 0.5 exactly, which is grid again.
    expect(useViewStore.getState().zoomLevel).toBe(0.5);
    expect(useViewStore.getState().view).toBe('grid');

    useViewStore.setState({ zoomLevel: 1.95 });
    act(() => {
      wheel(box, -100);
      vi.advanceTimersByTime(16);
    });
    expect(useViewStore.getState().zoomLevel).toBe(2);
  });

  it('leaves the wheel alone without Ctrl', () => {
    vi.useFakeTimers();
    useFileStore.setState({ files: [entry('a.txt')] });
    render(<ResultBox />);
    let ev!: WheelEvent;
    act(() => {
      ev = wheel(screen.getByTestId('result-box'), 100, false);
      vi.advanceTimersByTime(50);
    });
    expect(ev.defaultPrevented).toBe(false);
    expect(useViewStore.getState().zoomLevel).toBe(1);
  });
});

describe('explorer page controls', () => {
  async function renderPage(actions: Record<string, unknown> = {}) {
    const { ExplorerPage } = await import('./ExplorerPage');
    const navigateTo = vi.fn();
    const navigateUp = vi.fn();
    render(<ExplorerPage onShowDashboard={() => {}} actions={{ navigateTo, navigateUp, ...actions }} />);
    return { navigateTo, navigateUp };
  }

  it('edits the path in place: Enter navigates, Escape and leaving do not', async () => {
    useFileStore.setState({ currentPath: 'C:\\Users\\ann' });
    const { navigateTo } = await renderPage();
    const open = () => fireEvent.click(screen.getByTestId('path-text'));

    open();
    let input = screen.getByLabelText('Path') as HTMLInputElement;
    expect(input.value).toBe('C:\\Users\\ann');
    fireEvent.change(input, { target: { value: 'C:/Temp' } });
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(screen.queryByLabelText('Path')).toBeNull();

    open();
    fireEvent.blur(screen.getByLabelText('Path'));
    expect(screen.queryByLabelText('Path')).toBeNull();
    expect(navigateTo).not.toHaveBeenCalled();

    open();
    input = screen.getByLabelText('Path') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'C:/Temp' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(navigateTo).toHaveBeenCalledWith('C:/Temp');
    expect(screen.queryByLabelText('Path')).toBeNull();
  });

  it('shows "Bookmarks" for a bookmark group', async () => {
    useFileStore.setState({ currentPath: 'bookmark-group-root' });
    await renderPage();
    expect(screen.getByTestId('path-text').textContent).toBe('Bookmarks');
  });

  it('goes up from the button and from the mouse back button only', async () => {
    useFileStore.setState({ currentPath: '/data/x' });
    const { navigateUp } = await renderPage();
    fireEvent.click(screen.getByRole('button', { name: 'Go Up' }));
    expect(navigateUp).toHaveBeenCalledTimes(1);

    const back = new MouseEvent('mouseup', { button: 3, bubbles: true, cancelable: true });
    window.dispatchEvent(back);
    expect(back.defaultPrevented).toBe(true);
    window.dispatchEvent(new MouseEvent('mouseup', { button: 0, bubbles: true }));
    expect(navigateUp).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['nothing selected, empty clipboard', false, false, []],
    ['a selection', true, false, ['Cut', 'Copy', 'Rename', 'Delete']],
    ['a clipboard entry only', false, true, ['Paste']],
    ['both', true, true, ['Cut', 'Copy', 'Paste', 'Rename', 'Delete']],
    // Search results are no folder to paste into.
    ['both, over search results', true, true, ['Cut', 'Copy', 'Rename', 'Delete'], 'search'],
  ] as const)('with %s the enabled file actions are %j', async (_name, selected, clipboard, enabled, kind: ListKind = 'folder') => {
    useFileStore.setState({
      currentFile: selected ? entry('a.txt') : null,
      clipboard: clipboard ? { path: '/fixture/b.txt', operation: 'copy' } : null,
      currentPath: '/fixture',
      listKind: kind,
    });
    await renderPage();
    const actions = ['Cut', 'Copy', 'Paste', 'Rename', 'Delete'];
    const on = actions.filter((name) => !(screen.getByRole('button', { name }) as HTMLButtonElement).disabled);
    expect(on).toEqual(enabled);
    // A disabled button is faint and carries no label box.
    for (const name of actions.filter((a) => !(enabled as readonly string[]).includes(a))) {
      const button = screen.getByRole('button', { name });
      expect(button.style.opacity).toBe('0.3');
      expect(button.querySelector('[role="tooltip"]')).toBeNull();
    }
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FileInfo } from '../lib/types';
import { useDialogStore, useFileStore, usePreviewStore } from './index';
import { fileInitial } from './fileStore';
import { previewInitial } from './previewStore';

const call = vi.hoisted(() => vi.fn());
vi.mock('../bridge', () => ({ call, on: () => () => {}, fileUrl: (p: string) => p }));

import { copyFile, cutFile, deleteFile, openFile, pasteFile, renameFile } from './fileActions';

function entry(path: string, over: Partial<FileInfo> = {}): FileInfo {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return { name, path, size: 3, sizeStr: '3 Bytes', modTimeStr: '2024-01-01 00:00', type: 'File', isDir: false, icon: '', snippet: '', ...over };
}

/** Answers calls by method; an Error answer rejects, a function answers per call. */
function answer(table: Record<string, unknown>) {
  call.mockImplementation(async (method: string, ...args: unknown[]) => {
    const a = table[method];
    if (a instanceof Error) throw a;
    if (typeof a === 'function') return a(...args);
    return a ?? null;
  });
}
/** A conflict-aware action's answer. */
const done = (message: string, path = '', conflict = false) => ({ message, path, conflict });
/** A conflict-aware action that succeeds where it was told to write. */
const writes = (message: string) => (_from: string, to: string) => done(message, to);
const methods = () => call.mock.calls.map((c) => c[0]);

type Reply = string | [choice: string, value: string];

/** Answers the page's own dialogs in order from `replies` (a choice id, or a
 *  choice and the text field's value; the cancel choice once they run out)
 *  and records each question asked. */
function answerDialogs(replies: Reply[] = []) {
  const asked: { title: string; message?: string; input?: string }[] = [];
  const seen = new Set<number>();
  const stop = useDialogStore.subscribe((s) => {
    const head = s.queue[0];
    if (!head || seen.has(head.key)) return;
    seen.add(head.key);
    asked.push({ title: head.title, message: head.message, input: head.input?.value });
    const r = replies.shift() ?? head.cancelChoice;
    const [choice, value] = Array.isArray(r) ? r : [r, head.input?.value ?? ''];
    queueMicrotask(() => useDialogStore.getState().answer(head.key, { choice, value }));
  });
  stops.push(stop);
  return { asked, replies };
}
const stops: (() => void)[] = [];

beforeEach(() => {
  call.mockReset();
  useFileStore.setState(fileInitial);
  usePreviewStore.setState(previewInitial);
  useDialogStore.setState({ queue: [] });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  stops.splice(0).forEach((stop) => stop());
  vi.restoreAllMocks();
});

/** The built-in dialogs are never used. */
function noBuiltInDialogs() {
  const spies = (['alert', 'confirm', 'prompt'] as const).map((m) => vi.spyOn(window, m));
  return () => spies.forEach((spy) => expect(spy).not.toHaveBeenCalled());
}

describe('openFile', () => {
  it('opens and records a file without asking anything', async () => {
    answer({});
    const { asked } = answerDialogs();
    await openFile(entry('/a/b.txt'));
    expect(call.mock.calls).toEqual([
      ['OpenFileDefault', '/a/b.txt'],
      ['TrackFileOpened', '/a/b.txt'],
    ]);
    expect(asked).toEqual([]);
  });

  it('offers Open With in the page when the default open fails, and records only a successful one', async () => {
    const builtIn = noBuiltInDialogs();
    answer({ OpenFileDefault: new Error('no handler') });
    const { asked, replies } = answerDialogs(['cancel']);
    await openFile(entry('/a/b.xyz'));
    expect(asked.map((q) => q.title)).toEqual(['No default application found. Do you want to choose an application to open this file?']);
    expect(methods()).toEqual(['OpenFileDefault']);

    call.mockClear();
    replies.push('choose');
    await openFile(entry('/a/b.xyz'));
    expect(methods()).toEqual(['OpenFileDefault', 'OpenFileWithDialog', 'TrackFileOpened']);

    call.mockClear();
    answer({ OpenFileDefault: new Error('no handler'), OpenFileWithDialog: new Error('cancelled') });
    replies.push('choose', 'ok');
    await openFile(entry('/a/b.xyz'));
    expect(methods()).toEqual(['OpenFileDefault', 'OpenFileWithDialog']);
    expect(asked.at(-1)?.title).toBe('Failed to open file. Please try again.');
    builtIn();
  });
});

describe('file actions', () => {
  it('pastes a copy twice, keeps the clipboard, and lists each copy where the backend put it, as its source', async () => {
    answer({
      CopyFileWith: (_from: string, to: string) =>
        call.mock.calls.length === 1 ? done('File copied successfully', to) : done('File copied successfully', '/dst/a (2).txt'),
    });
    const source = entry('/src/a.txt', { size: 1536 });
    useFileStore.setState({ files: [source], currentFile: source, selected: new Set([source.path]) });
    copyFile();
    useFileStore.setState({ files: [], currentPath: '/dst', listKind: 'folder' });
    await pasteFile();
    await pasteFile();
    expect(call.mock.calls).toEqual([
      ['CopyFileWith', '/src/a.txt', '/dst/a.txt', 'ask'],
      ['CopyFileWith', '/src/a.txt', '/dst/a.txt', 'ask'],
    ]);
    const s = useFileStore.getState();
    expect(s.files.map((f) => [f.path, f.name, f.size, f.sizeStr, f.type, f.isDir])).toEqual([
      ['/dst/a.txt', 'a.txt', 1536, '1.5 KB', 'TXT File', false],
      ['/dst/a (2).txt', 'a (2).txt', 1536, '1.5 KB', 'TXT File', false],
    ]);
    expect(s.files[0].modTimeStr).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
    expect(s.clipboard).not.toBeNull();
  });

  it('copies and moves every selected entry, empties the clipboard after a move, and keeps it after a refused paste', async () => {
    answer({ MoveFileWith: writes('File moved successfully') });
    const a = entry('C:\\src\\a.txt');
    const b = entry('C:\\src\\b.txt', { modTimeStr: '2020-05-06 07:08' });
    useFileStore.setState({ files: [a, b], currentFile: a, selected: new Set([a.path, b.path]) });
    cutFile();
    expect(useFileStore.getState().isCutFile(b.path)).toBe(true);
    useFileStore.setState({ files: [], currentPath: 'C:/dst', listKind: 'folder' });
    await pasteFile();
    expect(call.mock.calls).toEqual([
      ['MoveFileWith', 'C:\\src\\a.txt', 'C:/dst\\a.txt', 'ask'],
      ['MoveFileWith', 'C:\\src\\b.txt', 'C:/dst\\b.txt', 'ask'],
    ]);
    // A moved file keeps its time.
    expect(useFileStore.getState().files[1].modTimeStr).toBe('2020-05-06 07:08');
    expect(useFileStore.getState().clipboard).toBeNull();

    answer({ MoveFileWith: done('cannot delete system or read-only file') });
    const { asked } = answerDialogs(['ok']);
    useFileStore.setState({ files: [], clipboard: { path: '/src/b.txt', operation: 'move' } });
    await pasteFile();
    expect(asked.map((q) => q.title)).toEqual(['Failed to paste: cannot delete system or read-only file']);
    expect(useFileStore.getState().files).toEqual([]);
    expect(useFileStore.getState().clipboard).toEqual({ path: '/src/b.txt', operation: 'move' });
  });

  it.each([
    ['without a current folder', { currentPath: '', listKind: 'folder' as const }],
    ['over search results', { currentPath: '/dst', listKind: 'search' as const }],
    ['over a bookmark group', { currentPath: 'bookmark-group-root', listKind: 'bookmarks' as const }],
  ])('does not paste %s', async (_name, state) => {
    useFileStore.setState({ ...state, clipboard: { path: '/src/a.txt', operation: 'copy' } });
    await pasteFile();
    expect(call).not.toHaveBeenCalled();
  });

  it('renames in the page keeping the selection, and skips cancelled or unchanged names', async () => {
    const builtIn = noBuiltInDialogs();
    const file = entry('C:\\Users\\Ann\\a.txt');
    useFileStore.setState({ files: [file] });
    useFileStore.getState().setCurrentFile(file);
    const { asked, replies } = answerDialogs(['cancel', ['rename', ''], ['rename', 'a.txt'], ['rename', '  ']]);
    for (let i = 0; i < 4; i++) await renameFile();
    expect(call).not.toHaveBeenCalled();
    expect(asked[0]).toMatchObject({ title: 'Rename', input: 'a.txt' });

    answer({ RenameFileWith: writes('File renamed successfully') });
    replies.push(['rename', 'b.md']);
    await renameFile();
    expect(call).toHaveBeenCalledWith('RenameFileWith', 'C:\\Users\\Ann\\a.txt', 'C:\\Users\\Ann\\b.md', 'ask');
    const s = useFileStore.getState();
    expect(s.currentFile).toMatchObject({ path: 'C:\\Users\\Ann\\b.md', name: 'b.md', type: 'MD File', size: 3 });
    expect(s.files[0].name).toBe('b.md');
    expect([...s.selected]).toEqual(['C:\\Users\\Ann\\b.md']);

    answer({ RenameFileWith: new Error('busy') });
    replies.push(['rename', 'c.txt'], 'ok');
    await renameFile();
    expect(asked.at(-1)).toMatchObject({ title: 'Failed to rename file.', message: 'busy' });
    expect(useFileStore.getState().currentFile?.name).toBe('b.md');
    builtIn();
  });

  it('deletes only after the confirmation and only on the success text', async () => {
    const builtIn = noBuiltInDialogs();
    const file = entry('/a/x.txt');
    useFileStore.setState({ files: [file], currentFile: file, selected: new Set([file.path]) });
    const { asked, replies } = answerDialogs(['cancel']);
    await deleteFile();
    expect(call).not.toHaveBeenCalled();
    expect(asked[0].title).toBe('Delete x.txt?');

    answer({ DeleteFile: 'permission denied' });
    replies.push('delete', 'ok');
    await deleteFile();
    expect(asked.at(-1)).toMatchObject({ title: 'Failed to delete file.', message: 'permission denied' });
    expect(useFileStore.getState().files).toHaveLength(1);

    answer({ DeleteFile: 'File deleted successfully' });
    replies.push('delete');
    await deleteFile();
    expect(useFileStore.getState().files).toEqual([]);
    expect(useFileStore.getState().currentFile).toBeNull();
    builtIn();
  });

  it('deletes every selected entry after one question, keeping those the backend refused', async () => {
    const [a, b, c] = ['/d/a.txt', '/d/b.txt', '/d/c.txt'].map((p) => entry(p));
    useFileStore.setState({ files: [a, b, c], currentFile: a, selected: new Set([a.path, c.path]) });
    call.mockImplementation(async (_m: string, path: string) => (path === c.path ? 'in use' : 'File deleted successfully'));
    const { asked } = answerDialogs(['delete', 'ok']);
    await deleteFile();
    expect(call.mock.calls).toEqual([
      ['DeleteFile', a.path],
      ['DeleteFile', c.path],
    ]);
    expect(asked.map((q) => q.title)).toEqual(['Delete 2 items?', 'Failed to delete file.']);
    expect(asked[1].message).toBe('c.txt: in use');
    expect(useFileStore.getState().files.map((f) => f.name)).toEqual(['b.txt', 'c.txt']);
  });
});

describe('a rename or paste onto a name that exists', () => {
  /** The backend: refuses an existing destination unless told what to do. */
  function backend(method: string, success: string) {
    answer({
      [method]: (_from: string, to: string, onConflict: string) =>
        onConflict === 'ask'
          ? done(`open ${to}: file exists`, '', true)
          : done(success, onConflict === 'keepBoth' ? to.replace('.txt', ' (2).txt') : to),
    });
  }
  it.each([
    // [choice, calls sent after the refusal, entries listed afterwards]
    ['replace', ['replace'], ['/d/b.txt', '/d/a.txt']],
    ['keepBoth', ['keepBoth'], ['/d/b.txt', '/d/a.txt', '/d/a (2).txt']],
    ['cancel', [], ['/d/b.txt', '/d/a.txt']],
  ])('paste asks, then does what the user chose: %s', async (choice, sent, listed) => {
    backend('CopyFileWith', 'File copied successfully');
    useFileStore.setState({
      currentPath: '/d',
      listKind: 'folder',
      files: [entry('/d/b.txt'), entry('/d/a.txt', { sizeStr: 'old' })],
      clipboard: { path: '/src/a.txt', operation: 'copy' },
    });
    const { asked } = answerDialogs([choice]);
    await pasteFile();
    expect(call.mock.calls.map((c) => c[3])).toEqual(['ask', ...sent]);
    expect(useFileStore.getState().files.map((f) => f.path)).toEqual(listed);
    // One question, no failure message.
    expect(asked.map((q) => q.title)).toEqual(['"a.txt" already exists']);
    // The replaced entry is the new file now, not the one that was there.
    if (choice === 'replace') expect(useFileStore.getState().files[1].sizeStr).toBe('0 B');
  });

  it.each([
    ['replace', '/d/b.txt', ['/d/b.txt']],
    ['keepBoth', '/d/b (2).txt', ['/d/b (2).txt', '/d/b.txt']],
    ['cancel', '/d/a.txt', ['/d/a.txt', '/d/b.txt']],
  ])('rename asks, then does what the user chose: %s', async (choice, renamedTo, listed) => {
    backend('RenameFileWith', 'File renamed successfully');
    const a = entry('/d/a.txt');
    useFileStore.setState({ files: [a, entry('/d/b.txt')] });
    useFileStore.getState().setCurrentFile(a);
    const { asked } = answerDialogs([['rename', 'b.txt'], choice]);
    await renameFile();
    expect(useFileStore.getState().currentFile?.path).toBe(renamedTo);
    expect(useFileStore.getState().files.map((f) => f.path)).toEqual(listed);
    expect(asked.map((q) => q.title)).toEqual(['Rename', '"b.txt" already exists']);
  });
});

describe('fetchPreview', () => {
  it('applies the code rule, and clears on a failure', async () => {
    useFileStore.setState({ currentFile: entry('/src/app.ts') });
    answer({ GetFilePreview: { type: 'text', content: 'let a = 1', error: '' } });
    await usePreviewStore.getState().fetchPreview();
    expect(usePreviewStore.getState()).toMatchObject({
      preview: { type: 'code', content: 'let a = 1', error: '' },
      previewLoading: false,
    });

    answer({ GetFilePreview: new Error('gone') });
    await usePreviewStore.getState().fetchPreview();
    expect(usePreviewStore.getState()).toMatchObject({ preview: null, previewLoading: false });
  });
});

describe('fetchPreview with answers out of order', () => {
  /** Holds GetFilePreview answers until the test releases them, by path. */
  function deferPreviews() {
    const pending = new Map<string, (v: unknown) => void>();
    call.mockImplementation(
      (_method: string, path: string) => new Promise((resolve) => pending.set(path, resolve)),
    );
    return (path: string, content: string) => pending.get(path)!({ type: 'image', content, error: '' });
  }

  it('shows only the latest selection, whatever order the answers come in', async () => {
    const release = deferPreviews();
    useFileStore.setState({ currentFile: entry('/p/logo.png') });
    const first = usePreviewStore.getState().fetchPreview();
    useFileStore.setState({ currentFile: entry('/p/other.png') });
    const second = usePreviewStore.getState().fetchPreview();

    release('/p/other.png', 'data:other');
    await second;
    expect(usePreviewStore.getState()).toMatchObject({ preview: { content: 'data:other' }, previewLoading: false });
    release('/p/logo.png', 'data:logo');
    await first;
    expect(usePreviewStore.getState().preview?.content).toBe('data:other');

    // The older answer arriving first does not end the newer one's loading.
    useFileStore.setState({ currentFile: entry('/p/logo.png') });
    const third = usePreviewStore.getState().fetchPreview();
    useFileStore.setState({ currentFile: entry('/p/other.png') });
    const fourth = usePreviewStore.getState().fetchPreview();
    release('/p/logo.png', 'data:logo');
    await third;
    expect(usePreviewStore.getState()).toMatchObject({ preview: null, previewLoading: true });
    release('/p/other.png', 'data:other2');
    await fourth;
    expect(usePreviewStore.getState().preview?.content).toBe('data:other2');
  });

  it('drops an answer that arrives after the preview was cleared', async () => {
    const release = deferPreviews();
    useFileStore.setState({ currentFile: entry('/p/logo.png') });
    const fetching = usePreviewStore.getState().fetchPreview();
    usePreviewStore.getState().clearPreview();
    release('/p/logo.png', 'data:logo');
    await fetching;
    expect(usePreviewStore.getState()).toMatchObject({ preview: null, previewLoading: false });
  });
});

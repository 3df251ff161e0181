import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FileInfo } from '../lib/types';
import { useDialogStore, useFileStore, usePreviewStore } from './index';
import { fileInitial } from './fileStore';
import { previewInitial } from './previewStore';

const call = vi.hoisted(() => vi.fn());
vi.mock('../bridge', () => ({ call, on: () => () => {}, fileUrl: (p: string) => p }));

import { deleteFile, openFile, pasteFile, renameFile } from './fileActions';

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
const methods = () => call.mock.calls.map((c) => c[0]);

let confirmSpy: ReturnType<typeof vi.spyOn>;
let alertSpy: ReturnType<typeof vi.spyOn>;
let promptSpy: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  call.mockReset();
  useFileStore.setState(fileInitial);
  usePreviewStore.setState(previewInitial);
  confirmSpy = vi.spyOn(window, 'confirm').mockReturnValue(true);
  alertSpy = vi.spyOn(window, 'alert').mockImplementation(() => {});
  promptSpy = vi.spyOn(window, 'prompt').mockReturnValue(null);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('openFile', () => {
  it('opens and records a file without asking anything', async () => {
    answer({});
    await openFile(entry('/a/b.txt'));
    expect(call.mock.calls).toEqual([
      ['OpenFileDefault', '/a/b.txt'],
      ['TrackFileOpened', '/a/b.txt'],
    ]);
    expect(confirmSpy).not.toHaveBeenCalled();
  });

  it('offers Open With when the default open fails, and records only a successful one', async () => {
    answer({ OpenFileDefault: new Error('no handler') });
    confirmSpy.mockReturnValue(false);
    await openFile(entry('/a/b.xyz'));
    expect(confirmSpy).toHaveBeenCalledWith(
      'No default application found. Do you want to choose an application to open this file?',
    );
    expect(methods()).toEqual(['OpenFileDefault']);

    call.mockClear();
    confirmSpy.mockReturnValue(true);
    await openFile(entry('/a/b.xyz'));
    expect(methods()).toEqual(['OpenFileDefault', 'OpenFileWithDialog', 'TrackFileOpened']);

    call.mockClear();
    answer({ OpenFileDefault: new Error('no handler'), OpenFileWithDialog: new Error('cancelled') });
    await openFile(entry('/a/b.xyz'));
    expect(methods()).toEqual(['OpenFileDefault', 'OpenFileWithDialog']);
    expect(alertSpy).toHaveBeenCalledWith('Failed to open file. Please try again.');
  });
});

describe('file actions', () => {
  it('pastes a copy twice and keeps the clipboard; the second paste lands where the backend put it', async () => {
    answer({
      CopyFileWith: (_from: string, to: string) =>
        call.mock.calls.length === 1 ? done('File copied successfully', to) : done('File copied successfully', '/dst/a (2).txt'),
    });
    useFileStore.setState({ currentPath: '/dst', clipboard: { path: '/src/a.txt', operation: 'copy' } });
    await pasteFile();
    await pasteFile();
    expect(call.mock.calls).toEqual([
      ['CopyFileWith', '/src/a.txt', '/dst/a.txt', 'ask'],
      ['CopyFileWith', '/src/a.txt', '/dst/a.txt', 'ask'],
    ]);
    const s = useFileStore.getState();
    expect(s.files.map((f) => [f.path, f.name, f.sizeStr, f.type, f.isDir])).toEqual([
      ['/dst/a.txt', 'a.txt', '0 B', 'file', false],
      ['/dst/a (2).txt', 'a (2).txt', '0 B', 'file', false],
    ]);
    expect(s.clipboard).not.toBeNull();
  });

  it('empties the clipboard after a move, and keeps it and the list after a refused paste', async () => {
    answer({ MoveFileWith: (_from: string, to: string) => done('File moved successfully', to) });
    useFileStore.setState({ currentPath: 'C:/dst', clipboard: { path: 'C:\\src\\a.txt', operation: 'move' } });
    await pasteFile();
    expect(call).toHaveBeenCalledWith('MoveFileWith', 'C:\\src\\a.txt', 'C:/dst\\a.txt', 'ask');
    expect(useFileStore.getState().clipboard).toBeNull();

    answer({ MoveFileWith: done('cannot delete system or read-only file') });
    useFileStore.setState({ files: [], clipboard: { path: '/src/b.txt', operation: 'move' } });
    await pasteFile();
    expect(alertSpy).toHaveBeenCalledWith('Failed to paste: cannot delete system or read-only file');
    expect(useFileStore.getState().files).toEqual([]);
    expect(useFileStore.getState().clipboard).toEqual({ path: '/src/b.txt', operation: 'move' });
  });

  it('does not paste without a current folder', async () => {
    useFileStore.setState({ currentPath: '', clipboard: { path: '/src/a.txt', operation: 'copy' } });
    await pasteFile();
    expect(call).not.toHaveBeenCalled();
  });

  it('renames keeping the selection, and skips cancelled or unchanged names', async () => {
    const file = entry('C:\\Users\\Ann\\a.txt');
    useFileStore.setState({ files: [file], currentFile: file });
    for (const reply of [null, '', 'a.txt']) {
      promptSpy.mockReturnValueOnce(reply);
      await renameFile();
    }
    expect(call).not.toHaveBeenCalled();
    expect(promptSpy).toHaveBeenCalledWith('Enter new name:', 'a.txt');

    answer({ RenameFileWith: (_from: string, to: string) => done('File renamed successfully', to) });
    promptSpy.mockReturnValueOnce('b.txt');
    await renameFile();
    expect(call).toHaveBeenCalledWith('RenameFileWith', 'C:\\Users\\Ann\\a.txt', 'C:\\Users\\Ann\\b.txt', 'ask');
    const s = useFileStore.getState();
    expect(s.currentFile).toMatchObject({ path: 'C:\\Users\\Ann\\b.txt', name: 'b.txt', sizeStr: '3 Bytes' });
    expect(s.files[0].name).toBe('b.txt');

    answer({ RenameFileWith: new Error('busy') });
    promptSpy.mockReturnValueOnce('c.txt');
    await renameFile();
    expect(alertSpy).toHaveBeenCalledWith('Failed to rename file.');
    expect(useFileStore.getState().currentFile?.name).toBe('b.txt');
  });

  it('deletes only after the confirmation and only on the success text', async () => {
    const file = entry('/a/x.txt');
    useFileStore.setState({ files: [file], currentFile: file });
    confirmSpy.mockReturnValueOnce(false);
    await deleteFile();
    expect(call).not.toHaveBeenCalled();
    expect(confirmSpy).toHaveBeenCalledWith('Delete x.txt?');

    answer({ DeleteFile: 'permission denied' });
    await deleteFile();
    expect(alertSpy).toHaveBeenCalledWith('Failed to delete file.');
    expect(useFileStore.getState().files).toHaveLength(1);

    answer({ DeleteFile: 'File deleted successfully' });
    await deleteFile();
    expect(useFileStore.getState().files).toEqual([]);
    expect(useFileStore.getState().currentFile).toBeNull();
  });
});

describe('a rename or paste onto a name that exists', () => {
  /** Answers the dialog with `choice` as soon as it is asked. */
  function choose(choice: string) {
    return useDialogStore.subscribe((s) => {
      const head = s.queue[0];
      if (head) queueMicrotask(() => useDialogStore.getState().answer(head.key, { choice, value: '' }));
    });
  }
  /** The backend: refuses an existing destination unless told what to do. */
  function backend(method: string, success: string) {
    answer({
      [method]: (_from: string, to: string, onConflict: string) =>
        onConflict === 'ask'
          ? done(`open ${to}: file exists`, '', true)
          : done(success, onConflict === 'keepBoth' ? to.replace('.txt', ' (2).txt') : to),
    });
  }
  afterEach(() => useDialogStore.setState({ queue: [] }));

  it.each([
    // [choice, calls sent after the refusal, entries listed afterwards]
    ['replace', ['replace'], ['/d/b.txt', '/d/a.txt']],
    ['keepBoth', ['keepBoth'], ['/d/b.txt', '/d/a.txt', '/d/a (2).txt']],
    ['cancel', [], ['/d/b.txt', '/d/a.txt']],
  ])('paste asks, then does what the user chose: %s', async (choice, sent, listed) => {
    backend('CopyFileWith', 'File copied successfully');
    useFileStore.setState({
      currentPath: '/d',
      files: [entry('/d/b.txt'), entry('/d/a.txt', { sizeStr: 'old' })],
      clipboard: { path: '/src/a.txt', operation: 'copy' },
    });
    const stop = choose(choice);
    await pasteFile();
    stop();
    expect(call.mock.calls.map((c) => c[3])).toEqual(['ask', ...sent]);
    expect(useFileStore.getState().files.map((f) => f.path)).toEqual(listed);
    expect(alertSpy).not.toHaveBeenCalled();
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
    useFileStore.setState({ files: [a, entry('/d/b.txt')], currentFile: a });
    promptSpy.mockReturnValueOnce('b.txt');
    const stop = choose(choice);
    await renameFile();
    stop();
    expect(useFileStore.getState().currentFile?.path).toBe(renamedTo);
    expect(useFileStore.getState().files.map((f) => f.path)).toEqual(listed);
    expect(alertSpy).not.toHaveBeenCalled();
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

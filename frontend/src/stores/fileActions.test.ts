import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FileInfo } from '../lib/types';
import { useFileStore, usePreviewStore } from './index';
import { fileInitial } from './fileStore';
import { previewInitial } from './previewStore';

const call = vi.hoisted(() => vi.fn());
vi.mock('../bridge', () => ({ call, on: () => () => {}, fileUrl: (p: string) => p }));

import { deleteFile, openFile, pasteFile, renameFile } from './fileActions';

function entry(path: string, over: Partial<FileInfo> = {}): FileInfo {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return { name, path, size: 3, sizeStr: '3 Bytes', modTimeStr: '2024-01-01 00:00', type: 'File', isDir: false, icon: '', snippet: '', ...over };
}

/** Answers calls by method; an Error answer rejects. */
function answer(table: Record<string, unknown>) {
  call.mockImplementation(async (method: string) => {
    const a = table[method];
    if (a instanceof Error) throw a;
    return a ?? null;
  });
}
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
  it('pastes a copy twice to the same destination and keeps the clipboard', async () => {
    answer({ CopyFile: 'File copied successfully' });
    useFileStore.setState({ currentPath: '/dst', clipboard: { path: '/src/a.txt', operation: 'copy' } });
    await pasteFile();
    await pasteFile();
    expect(call.mock.calls).toEqual([
      ['CopyFile', '/src/a.txt', '/dst/a.txt'],
      ['CopyFile', '/src/a.txt', '/dst/a.txt'],
    ]);
    const s = useFileStore.getState();
    expect(s.files.map((f) => [f.path, f.name, f.sizeStr, f.type, f.isDir])).toEqual([
      ['/dst/a.txt', 'a.txt', '0 B', 'file', false],
      ['/dst/a.txt', 'a.txt', '0 B', 'file', false],
    ]);
    expect(s.clipboard).not.toBeNull();
  });

  it('empties the clipboard after a move, and keeps it and the list after a refused paste', async () => {
    answer({ MoveFile: 'File moved successfully' });
    useFileStore.setState({ currentPath: 'C:/dst', clipboard: { path: 'C:\\src\\a.txt', operation: 'move' } });
    await pasteFile();
    expect(call).toHaveBeenCalledWith('MoveFile', 'C:\\src\\a.txt', 'C:/dst\\a.txt');
    expect(useFileStore.getState().clipboard).toBeNull();

    answer({ MoveFile: 'destination exists' });
    useFileStore.setState({ files: [], clipboard: { path: '/src/b.txt', operation: 'move' } });
    await pasteFile();
    expect(alertSpy).toHaveBeenCalledWith('Failed to paste: destination exists');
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

    answer({ RenameFile: 'File renamed successfully' });
    promptSpy.mockReturnValueOnce('b.txt');
    await renameFile();
    expect(call).toHaveBeenCalledWith('RenameFile', 'C:\\Users\\Ann\\a.txt', 'C:\\Users\\Ann\\b.txt');
    const s = useFileStore.getState();
    expect(s.currentFile).toMatchObject({ path: 'C:\\Users\\Ann\\b.txt', name: 'b.txt', sizeStr: '3 Bytes' });
    expect(s.files[0].name).toBe('b.txt');

    answer({ RenameFile: new Error('busy') });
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

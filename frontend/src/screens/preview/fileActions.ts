import { call } from '../../bridge';
import type { FileInfo } from '../../lib/types';
import { navigateTo, useFileStore } from '../../stores';
import { lastComponent, pasteDestination, renamedPath } from './rules';

// The open action and the toolbar's file actions. Messages to the user are
// the page's own alert, confirm and prompt dialogs.

const SUCCESS = {
  delete: 'File deleted successfully',
  rename: 'File renamed successfully',
  copy: 'File copied successfully',
  move: 'File moved successfully',
} as const;

/** Runs a file operation; answers "" on success, else the reason. */
async function operate(method: string, success: string, ...args: string[]): Promise<string> {
  try {
    const answer = await call<unknown>(method, ...args);
    return answer === success ? '' : String(answer ?? 'no answer');
  } catch (err) {
    return err instanceof Error ? err.message : String(err);
  }
}

/** Opens a file with its default program (a folder is entered instead),
 *  offering the system's Open With dialog when that fails. */
export async function openFile(entry: FileInfo): Promise<void> {
  if (entry.isDir) {
    void navigateTo(entry.path);
    return;
  }
  try {
    await call('OpenFileDefault', entry.path);
    await call('TrackFileOpened', entry.path);
    return;
  } catch (err) {
    console.error('Default open failed:', err);
  }
  if (!window.confirm('No default application found. Do you want to choose an application to open this file?')) return;
  try {
    await call('OpenFileWithDialog', entry.path);
    await call('TrackFileOpened', entry.path);
  } catch (err) {
    console.error('Open With dialog failed:', err);
    window.alert('Failed to open file. Please try again.');
  }
}

function hold(operation: 'copy' | 'move') {
  const file = useFileStore.getState().currentFile;
  if (file) useFileStore.getState().setClipboard({ path: file.path, operation });
}

export function cutFile() {
  hold('move');
}

export function copyFile() {
  hold('copy');
}

export async function pasteFile(): Promise<void> {
  const { clipboard, currentPath } = useFileStore.getState();
  if (!clipboard || currentPath === '') return;
  const destination = pasteDestination(currentPath, clipboard.path);
  const move = clipboard.operation === 'move';
  const failure = move
    ? await operate('MoveFile', SUCCESS.move, clipboard.path, destination)
    : await operate('CopyFile', SUCCESS.copy, clipboard.path, destination);
  if (failure) {
    console.error('Paste failed:', failure);
    window.alert('Failed to paste: ' + failure);
    return;
  }
  const store = useFileStore.getState();
  store.addFile({
    path: destination,
    name: lastComponent(destination),
    isDir: false,
    type: 'file',
    size: 0,
    sizeStr: '0 B',
    modTimeStr: new Date().toLocaleString(),
    icon: '',
    snippet: '',
  });
  if (move) store.clearClipboard();
}

export async function renameFile(): Promise<void> {
  const file = useFileStore.getState().currentFile;
  if (!file) return;
  const answer = window.prompt('Enter new name:', file.name);
  if (answer === null || answer === '' || answer === file.name) return;
  const newPath = renamedPath(file.path, answer);
  const failure =
    file.path === '' ? 'empty path' : await operate('RenameFile', SUCCESS.rename, file.path, newPath);
  if (failure) {
    console.error('Rename failed:', failure);
    window.alert('Failed to rename file.');
    return;
  }
  useFileStore.getState().updateFile(file.path, { path: newPath, name: answer });
}

export async function deleteFile(): Promise<void> {
  const file = useFileStore.getState().currentFile;
  if (!file) return;
  if (!window.confirm('Delete ' + file.name + '?')) return;
  const failure = file.path === '' ? 'empty path' : await operate('DeleteFile', SUCCESS.delete, file.path);
  if (failure) {
    console.error('Delete failed:', failure);
    window.alert('Failed to delete file.');
    return;
  }
  useFileStore.getState().removeFile(file.path);
}

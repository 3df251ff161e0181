import { api } from '../api';
import { lastComponent, pasteDestination, renamedPath } from '../lib/fileRules';
import type { FileInfo } from '../lib/types';
import { useFileStore } from './fileStore';
import { navigateTo } from './navigation';

// The open action, the reveal action and the toolbar's file actions on the
// selection and the clipboard. Messages to the user are the page's own alert,
// confirm and prompt dialogs.

const SUCCESS = {
  delete: 'File deleted successfully',
  rename: 'File renamed successfully',
  copy: 'File copied successfully',
  move: 'File moved successfully',
} as const;

/** Runs a file operation; answers "" on success, else the reason. */
async function operate(run: () => Promise<unknown>, success: string): Promise<string> {
  try {
    const answer = await run();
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
    await api.OpenFileDefault(entry.path);
    await api.TrackFileOpened(entry.path);
    return;
  } catch (err) {
    console.error('Default open failed:', err);
  }
  if (!window.confirm('No default application found. Do you want to choose an application to open this file?')) return;
  try {
    await api.OpenFileWithDialog(entry.path);
    await api.TrackFileOpened(entry.path);
  } catch (err) {
    console.error('Open With dialog failed:', err);
    window.alert('Failed to open file. Please try again.');
  }
}

/** Shows an entry in its folder (the preview pane's reveal button). */
export function revealInFolder(path: string): void {
  api.ShowFileInFolder(path).catch((err) => console.error('Failed to reveal file:', err));
}

/** Asks the system to open an entry and, for a file, records the open; the
 *  dashboard's open action until the file actions hand in theirs. */
export function openPath(entry: FileInfo): void {
  api
    .OpenPath(entry.path)
    .then(
      () => {
        if (!entry.isDir) return api.TrackFileOpened(entry.path);
      },
      (err) => console.error('Failed to open file:', err),
    )
    .catch((err) => console.error('Failed to track opened file:', err));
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
    ? await operate(() => api.MoveFile(clipboard.path, destination), SUCCESS.move)
    : await operate(() => api.CopyFile(clipboard.path, destination), SUCCESS.copy);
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
    file.path === '' ? 'empty path' : await operate(() => api.RenameFile(file.path, newPath), SUCCESS.rename);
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
  const failure = file.path === '' ? 'empty path' : await operate(() => api.DeleteFile(file.path), SUCCESS.delete);
  if (failure) {
    console.error('Delete failed:', failure);
    window.alert('Failed to delete file.');
    return;
  }
  useFileStore.getState().removeFile(file.path);
}

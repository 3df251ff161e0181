import { api } from '../api';
import { lastComponent, pasteDestination, renamedPath } from '../lib/fileRules';
import { localStamp, sizeText, typeText } from '../lib/format';
import { BOOKMARK_GROUP_ROOT } from '../lib/paths';
import type { FileInfo } from '../lib/types';
import { askUser } from './dialogStore';
import { selectedEntries, useFileStore } from './fileStore';
import { navigateTo } from './navigation';

// The open action, the reveal action and the file actions on the selection
// and the clipboard (toolbar, keys and context menu). Questions and failures
// are put to the user in the page's own dialog.

/** Tells the user something went wrong; resolves once they closed the message. */
async function tell(title: string, message?: string): Promise<void> {
  await askUser({ title, message, choices: [{ id: 'ok', label: 'OK', tone: 'primary' }], cancelChoice: 'ok' });
}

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
  const answer = await askUser({
    title: 'No default application found. Do you want to choose an application to open this file?',
    message: entry.name,
    choices: [
      { id: 'choose', label: 'Choose application', tone: 'primary' },
      { id: 'cancel', label: 'Cancel' },
    ],
    cancelChoice: 'cancel',
  });
  if (answer.choice !== 'choose') return;
  await openWith(entry);
}

/** Opens a file with a program the user picks in the system's Open With dialog. */
export async function openWith(entry: FileInfo): Promise<void> {
  try {
    await api.OpenFileWithDialog(entry.path);
    await api.TrackFileOpened(entry.path);
  } catch (err) {
    console.error('Open With dialog failed:', err);
    await tell('Failed to open file. Please try again.', err instanceof Error ? err.message : String(err));
  }
}

/** Puts a text on the system clipboard (the Copy path action). */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Pages outside a secure context have no clipboard API; the selection route still works.
    const area = document.createElement('textarea');
    area.value = text;
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    const done = document.execCommand('copy');
    area.remove();
    return done;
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
  const items = selectedEntries();
  if (items.length === 0) return;
  useFileStore.getState().setClipboard({ path: items[0].path, operation, items });
}

export function cutFile() {
  hold('move');
}

export function copyFile() {
  hold('copy');
}

/** Whether Paste has a real folder to paste into: not while search results
 *  or a bookmark group are shown (the path bar's folder is not on screen). */
export function canPaste(): boolean {
  const { clipboard, currentPath, listKind } = useFileStore.getState();
  return clipboard !== null && currentPath !== '' && currentPath !== BOOKMARK_GROUP_ROOT && listKind === 'folder';
}

/** The entry a successful paste adds to the list: the source as it was
 *  shown, at its new place. A copy is new (now); a move keeps its time. */
function pastedEntry(source: FileInfo | undefined, destination: string, move: boolean): FileInfo {
  const name = lastComponent(destination);
  const isDir = Boolean(source?.isDir);
  const size = Number(source?.size) || 0;
  return {
    path: destination,
    name,
    isDir,
    type: typeText(name, isDir),
    size,
    sizeStr: isDir ? '' : sizeText(size),
    modTimeStr: move && source?.modTimeStr ? source.modTimeStr : localStamp(new Date()),
    icon: '',
    snippet: '',
  };
}

export async function pasteFile(): Promise<void> {
  const { clipboard, currentPath } = useFileStore.getState();
  if (!clipboard || !canPaste()) return;
  const items = clipboard.items ?? [{ path: clipboard.path } as FileInfo];
  const move = clipboard.operation === 'move';
  const failures: string[] = [];
  for (const item of items) {
    const destination = pasteDestination(currentPath, item.path);
    const failure = move
      ? await operate(() => api.MoveFile(item.path, destination), SUCCESS.move)
      : await operate(() => api.CopyFile(item.path, destination), SUCCESS.copy);
    if (failure) {
      console.error('Paste failed:', failure);
      failures.push(items.length > 1 ? `${item.name ?? lastComponent(item.path)}: ${failure}` : failure);
      continue;
    }
    const store = useFileStore.getState();
    // Pasting over an entry already listed replaces it rather than listing it twice.
    if (store.files.some((f) => f.path === destination)) store.removeFile(destination);
    store.addFile(pastedEntry(item.name === undefined ? undefined : item, destination, move));
  }
  if (move && failures.length === 0) useFileStore.getState().clearClipboard();
  if (failures.length > 0) await tell('Failed to paste: ' + failures.join('\n'));
}

/** Renames an entry (the focused one when none is given) to a name the user types. */
export async function renameFile(target?: FileInfo): Promise<void> {
  const file = target ?? useFileStore.getState().currentFile;
  if (!file) return;
  const { choice, value } = await askUser({
    title: 'Rename',
    input: { label: 'Enter new name:', value: file.name },
    choices: [
      { id: 'rename', label: 'Rename', tone: 'primary' },
      { id: 'cancel', label: 'Cancel' },
    ],
    cancelChoice: 'cancel',
  });
  const answer = value.trim();
  if (choice !== 'rename' || answer === '' || answer === file.name) return;
  const newPath = renamedPath(file.path, answer);
  const failure =
    file.path === '' ? 'empty path' : await operate(() => api.RenameFile(file.path, newPath), SUCCESS.rename);
  if (failure) {
    console.error('Rename failed:', failure);
    await tell('Failed to rename file.', failure);
    return;
  }
  useFileStore.getState().updateFile(file.path, { path: newPath, name: answer, type: typeText(answer, file.isDir) });
}

/** Deletes the given entries (the selected ones when none are given) after the user agreed. */
export async function deleteFile(given?: readonly FileInfo[]): Promise<void> {
  const targets = given && given.length > 0 ? given : selectedEntries();
  if (targets.length === 0) return;
  const title = targets.length === 1 ? 'Delete ' + targets[0].name + '?' : `Delete ${targets.length} items?`;
  const { choice } = await askUser({
    title,
    message: targets.length === 1 ? targets[0].path : targets.map((t) => t.name).join('\n'),
    choices: [
      { id: 'delete', label: 'Delete', tone: 'danger' },
      { id: 'cancel', label: 'Cancel' },
    ],
    cancelChoice: 'cancel',
  });
  if (choice !== 'delete') return;
  const failures: string[] = [];
  for (const file of targets) {
    const failure = file.path === '' ? 'empty path' : await operate(() => api.DeleteFile(file.path), SUCCESS.delete);
    if (failure) {
      console.error('Delete failed:', failure);
      failures.push(targets.length > 1 ? `${file.name}: ${failure}` : failure);
      continue;
    }
    useFileStore.getState().removeFile(file.path);
  }
  if (failures.length > 0) await tell('Failed to delete file.', failures.join('\n'));
}

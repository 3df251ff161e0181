import { api } from '../api';
import { lastComponent, pasteDestination, renamedPath } from '../lib/fileRules';
import { samePath } from '../lib/paths';
import type { ConflictChoice, FileActionResult, FileInfo } from '../lib/types';
import { askUser } from './dialogStore';
import { useFileStore } from './fileStore';
import { navigateTo } from './navigation';

// The open action, the reveal action and the toolbar's file actions on the
// selection and the clipboard. A rename or paste onto a name that exists
// never replaces it silently: the backend refuses, and the page asks in its
// own dialog whether to replace it, keep both (the backend picks a free name)
// or cancel. Other messages to the user are the web view's alert, confirm
// and prompt dialogs.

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

type Outcome = { path: string; replaced: boolean } | { failure: string } | null;

/** Runs a file action that refuses an existing destination; when it does,
 *  asks the user and runs it again with the choice. Answers the path written
 *  (and whether it replaced something), the failure text, or null when the
 *  user cancelled. */
async function operateAsking(
  run: (choice: ConflictChoice) => Promise<FileActionResult | null>,
  success: string,
  name: string,
): Promise<Outcome> {
  const attempt = async (choice: ConflictChoice): Promise<FileActionResult> => {
    try {
      const r = await run(choice);
      return { message: String(r?.message ?? 'no answer'), path: String(r?.path ?? ''), conflict: Boolean(r?.conflict) };
    } catch (err) {
      return { message: err instanceof Error ? err.message : String(err), path: '', conflict: false };
    }
  };
  let choice: ConflictChoice = 'ask';
  let result = await attempt(choice);
  if (result.conflict) {
    const answer = await askUser({
      title: `"${name}" already exists`,
      message: `An item named "${name}" is already there. Replace it, keep both (the new one gets a free name), or cancel?`,
      choices: [
        { id: 'replace', label: 'Replace', tone: 'danger' },
        { id: 'keepBoth', label: 'Keep both', tone: 'primary' },
        { id: 'cancel', label: 'Cancel' },
      ],
      defaultChoice: 'keepBoth',
      cancelChoice: 'cancel',
    });
    if (answer.choice !== 'replace' && answer.choice !== 'keepBoth') return null;
    choice = answer.choice;
    result = await attempt(choice);
  }
  if (result.message !== success) return { failure: result.message };
  return { path: result.path, replaced: choice === 'replace' };
}

/** Drops the entries of a path that was just replaced, other than `keep`. */
function dropReplaced(path: string, keep?: string) {
  const store = useFileStore.getState();
  store.setFiles(store.files.filter((f) => f.path === keep || !samePath(f.path, path)));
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
  const outcome = await operateAsking(
    (choice) =>
      move ? api.MoveFileWith(clipboard.path, destination, choice) : api.CopyFileWith(clipboard.path, destination, choice),
    move ? SUCCESS.move : SUCCESS.copy,
    lastComponent(destination),
  );
  if (outcome === null) return;
  if ('failure' in outcome) {
    console.error('Paste failed:', outcome.failure);
    window.alert('Failed to paste: ' + outcome.failure);
    return;
  }
  if (outcome.replaced) dropReplaced(outcome.path);
  const store = useFileStore.getState();
  store.addFile({
    path: outcome.path,
    name: lastComponent(outcome.path),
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
  const outcome: Outcome =
    file.path === ''
      ? { failure: 'empty path' }
      : await operateAsking((choice) => api.RenameFileWith(file.path, newPath, choice), SUCCESS.rename, answer);
  if (outcome === null) return;
  if ('failure' in outcome) {
    console.error('Rename failed:', outcome.failure);
    window.alert('Failed to rename file.');
    return;
  }
  if (outcome.replaced) dropReplaced(outcome.path, file.path);
  useFileStore.getState().updateFile(file.path, { path: outcome.path, name: lastComponent(outcome.path) });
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

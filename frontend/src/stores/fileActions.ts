import { api } from '../api';
import { lastComponent, pasteDestination, renamedPath } from '../lib/fileRules';
import { localStamp, sizeText, typeText } from '../lib/format';
import { BOOKMARK_GROUP_ROOT, samePath } from '../lib/paths';
import type { ConflictChoice, FileActionResult, FileInfo } from '../lib/types';
import { askUser } from './dialogStore';
import { selectedEntries, useFileStore } from './fileStore';
import { navigateTo } from './navigation';

// The open action, the reveal action and the file actions on the selection
// and the clipboard (toolbar, keys and context menu). Questions and failures
// are put to the user in the page's own dialog. A rename or paste onto a name
// that exists never replaces it silently: the backend refuses, and the page
// asks whether to replace it, keep both (the backend picks a free name) or
// cancel.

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
  let cancelled = false;
  for (const item of items) {
    const destination = pasteDestination(currentPath, item.path);
    const outcome = await operateAsking(
      (choice) => (move ? api.MoveFileWith(item.path, destination, choice) : api.CopyFileWith(item.path, destination, choice)),
      move ? SUCCESS.move : SUCCESS.copy,
      lastComponent(destination),
    );
    if (outcome === null) {
      cancelled = true;
      continue;
    }
    if ('failure' in outcome) {
      console.error('Paste failed:', outcome.failure);
      failures.push(items.length > 1 ? `${item.name ?? lastComponent(item.path)}: ${outcome.failure}` : outcome.failure);
      continue;
    }
    if (outcome.replaced) dropReplaced(outcome.path);
    useFileStore.getState().addFile(pastedEntry(item.name === undefined ? undefined : item, outcome.path, move));
  }
  if (move && failures.length === 0 && !cancelled) useFileStore.getState().clearClipboard();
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
  const outcome: Outcome =
    file.path === ''
      ? { failure: 'empty path' }
      : await operateAsking((choice) => api.RenameFileWith(file.path, newPath, choice), SUCCESS.rename, answer);
  if (outcome === null) return;
  if ('failure' in outcome) {
    console.error('Rename failed:', outcome.failure);
    await tell('Failed to rename file.', outcome.failure);
    return;
  }
  if (outcome.replaced) dropReplaced(outcome.path, file.path);
  const name = lastComponent(outcome.path);
  useFileStore.getState().updateFile(file.path, { path: outcome.path, name, type: typeText(name, file.isDir) });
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

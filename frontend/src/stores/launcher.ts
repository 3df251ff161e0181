import { api, on } from '../api';
import type { FileInfo } from '../lib/types';

// The launcher form of the window: the calls behind the launcher screen, and
// the window-form events and requests that AppRoot follows. The launcher keeps
// its query, lists and selection in its own component state, so that each
// opening after a close starts empty.

const RECENT_COUNT = 10;

function asList(answer: unknown): FileInfo[] {
  return Array.isArray(answer) ? (answer as FileInfo[]) : [];
}

/** The recently opened files, or the recently changed ones when none was
 *  opened yet; null when neither answer is a list. Failures propagate. */
export async function launcherRecent(): Promise<FileInfo[] | null> {
  let list = await api.GetRecentlyOpenedFiles(RECENT_COUNT);
  if (!Array.isArray(list) || list.length === 0) list = await api.GetRecentFiles(RECENT_COUNT);
  return Array.isArray(list) ? list : null;
}

/** One launcher search; an absent answer is an empty list. Failures propagate. */
export async function launcherSearch(scope: string, query: string, content: boolean): Promise<FileInfo[]> {
  return asList(await api.SearchFiles(scope, query, '', content));
}

/** Opens an entry with its default program (folders too) and records the
 *  open of a file. Answers false, and records nothing, when the open failed. */
export async function openFromLauncher(entry: FileInfo): Promise<boolean> {
  try {
    await api.OpenFileDefault(entry.path);
  } catch (err) {
    // The launcher stays open; there is nothing to tell the user.
    console.error('Failed to open file from launcher:', err);
    return false;
  }
  if (!entry.isDir) {
    try {
      await api.TrackFileOpened(entry.path);
    } catch (err) {
      console.error('Failed to track opened file:', err);
    }
  }
  return true;
}

/** Shows an entry in its folder; a failure is only logged. */
export async function revealFromLauncher(entry: FileInfo): Promise<void> {
  try {
    await api.ShowFileInFolder(entry.path);
  } catch (err) {
    console.error('Failed to reveal file:', err);
  }
}

/** Runs `fn` each time the window turns into the launcher ("launcher:open"). */
export function onLauncherOpen(fn: () => void): () => void {
  return on('launcher:open', fn);
}

export interface WindowFormHandlers {
  /** "launcher:open": the window is now the launcher. */
  launcherOpened: () => void;
  /** "launcher:close": the launcher was closed or turned into the full window. */
  launcherClosed: () => void;
  /** "app:openFull": the full window was restored from the launcher. */
  fullAppOpened: () => void;
}

/** Follows the window-form events; answers the function that stops. */
export function followWindowForm(h: WindowFormHandlers): () => void {
  const offs = [on('launcher:open', h.launcherOpened), on('launcher:close', h.launcherClosed), on('app:openFull', h.fullAppOpened)];
  return () => offs.forEach((off) => off());
}

/** Hides the launcher window. */
export function closeLauncher(): void {
  api.CloseLauncher().catch((err) => console.error('Failed to close launcher:', err));
}

/** Turns the launcher back into the full window. */
export function openFullApp(): void {
  api.OpenFullApp().catch((err) => console.error('Failed to open full app:', err));
}

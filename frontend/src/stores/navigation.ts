import { api, on } from '../api';
import { dateText, sizeText, typeText } from '../lib/format';
import { BOOKMARK_GROUP_ROOT, joinPath, parentFolder, samePath } from '../lib/paths';
import type { DirEntry, FileInfo } from '../lib/types';
import { useBookmarkStore, type BookmarkEntry } from './bookmarkStore';
import { fileListRequests, useFileStore, type TreeNode } from './fileStore';
import { useFolderTreeStore } from './folderTreeStore';

// Folder navigation for the result box and the sidebar trees, and the trees'
// upkeep when files change on disk.

/** A listed directory entry as the result box shows it. */
export function entryFromListing(folder: string, e: DirEntry): FileInfo {
  const size = Number(e.size) || 0;
  return {
    name: e.name,
    path: joinPath(folder, e.name),
    isDir: Boolean(e.isDir),
    type: typeText(e.name, Boolean(e.isDir)),
    size,
    sizeStr: e.isDir ? '' : sizeText(size),
    modTimeStr: dateText(e.modTime),
    icon: '',
    snippet: '',
  };
}

/** A stored bookmark entry with the fields it may lack filled in. */
export function entryFromBookmark(e: BookmarkEntry): FileInfo {
  const name = typeof e.name === 'string' ? e.name : '';
  const isDir = Boolean(e.isDir);
  return {
    ...e,
    name,
    path: e.path,
    isDir,
    size: Number(e.size) || 0,
    sizeStr: typeof e.sizeStr === 'string' ? e.sizeStr : '',
    modTimeStr: typeof e.modTimeStr === 'string' ? e.modTimeStr : '',
    type: typeof e.type === 'string' ? e.type : typeText(name, isDir),
    icon: typeof e.icon === 'string' ? e.icon : '',
    snippet: typeof e.snippet === 'string' ? e.snippet : '',
  };
}

/** The folder's listing; an absent answer counts as empty. Failures propagate. */
export async function listFolder(folder: string): Promise<DirEntry[]> {
  const answer = await api.ListDirectory(folder);
  return Array.isArray(answer) ? answer : [];
}

/** Shows a folder, or the active bookmark group for the pseudo-path, in the result box. */
export async function navigateTo(path: string): Promise<void> {
  const files = useFileStore.getState();
  files.setCurrentPath(path);
  files.clearCurrentFile();
  if (path === BOOKMARK_GROUP_ROOT) {
    fileListRequests.cancel();
    const { groups, activeGroupId } = useBookmarkStore.getState();
    const group = groups.find((g) => g.id === activeGroupId);
    files.showList((group?.files ?? []).map(entryFromBookmark), 'bookmarks');
    return;
  }
  await listIntoFiles(path, 'Navigation error:');
}

/** Lists a folder into the result box (empty when the listing fails), unless
 *  a newer search or listing was sent meanwhile. */
async function listIntoFiles(path: string, failure: string): Promise<void> {
  const ticket = fileListRequests.next();
  let entries: FileInfo[] = [];
  let error = '';
  try {
    entries = (await listFolder(path)).map((e) => entryFromListing(path, e));
  } catch (err) {
    console.error(failure, err);
    error = err instanceof Error ? err.message : String(err);
  }
  if (fileListRequests.isLatest(ticket)) useFileStore.getState().showList(entries, 'folder', error || undefined);
}

/** Shows a folder's listing in the result box and keeps the selection (the
 *  folder tree's name buttons). */
export async function showFolder(path: string): Promise<void> {
  useFileStore.getState().setCurrentPath(path);
  await listIntoFiles(path, `Failed to list folder ${path}`);
}

/** The drive roots of the sidebar tree (every node but "Home"). */
export function driveRoots(tree: readonly TreeNode[] = useFileStore.getState().fileTree): string[] {
  return tree.filter((n) => n.name !== 'Home').map((n) => n.path);
}

/** Whether "Go Up" leads somewhere from `path`: not from a drive root (the
 *  indexed places end there), nor from a path that is its own parent, nor
 *  from the bookmark view. */
export function canGoUp(path: string, roots: readonly string[]): boolean {
  if (!path || path === BOOKMARK_GROUP_ROOT) return false;
  const bare = (p: string) => (p.length > 1 ? p.replace(/[\\/]+$/, '') || p : p);
  if (roots.some((r) => samePath(bare(r), bare(path)))) return false;
  return !samePath(parentFolder(path), path);
}

/** Shows the parent of the current folder; at a drive root it stays. */
export async function navigateUp(): Promise<void> {
  const current = useFileStore.getState().currentPath;
  if (!canGoUp(current, driveRoots())) {
    console.log('Already at root, cannot go up.');
    return;
  }
  await navigateTo(parentFolder(current));
}

/** The sidebar tree's roots: "Home" and one node per drive root. An absent
 *  answer counts as empty; failures propagate. */
export async function fetchFileTree(): Promise<TreeNode[]> {
  const tree = await api.GetFileTree();
  return Array.isArray(tree) ? tree : [];
}

/** Reloads the tree's listing of the folder holding a changed path, if the tree has one. */
export async function refreshForEvent(payload: unknown): Promise<void> {
  console.log('FS Event received:', payload);
  const path = (payload as { path?: unknown } | null)?.path;
  if (typeof path !== 'string' || path === '') return;
  const folder = parentFolder(path);
  const key = Array.from(useFolderTreeStore.getState().childrenMap.keys()).find((k) => samePath(k, folder));
  if (key === undefined) return;
  try {
    useFolderTreeStore.getState().setChildren(key, await listFolder(key));
  } catch (err) {
    console.error('Failed to refresh folder ' + key + ':', err);
  }
}

/** Keeps the trees' listings in step with "fsEvent"; answers the function that stops. */
export function followFileSystem(): () => void {
  return on('fsEvent', (payload: unknown) => void refreshForEvent(payload));
}

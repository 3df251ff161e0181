import { create } from 'zustand';
import { latestOnly } from '../lib/latest';
import type { FileInfo } from '../lib/types';

// The list the result box shows, the selection, the Cut/Copy clipboard, the
// folder on display and the sidebar tree's roots.

export interface ClipboardEntry {
  /** The first entry held (the only one unless several were selected). */
  path: string;
  operation: 'copy' | 'move';
  /** Every entry held, as it was shown when Copy or Cut was chosen. */
  items?: FileInfo[];
}

/** Where the list in the result box came from. */
export type ListKind = 'none' | 'search' | 'folder' | 'bookmarks';

export interface TreeNode {
  name: string;
  isDir: boolean;
  size: number;
  modTime: string;
  path: string;
}

export interface FileState {
  files: FileInfo[];
  currentFile: FileInfo | null;
  clipboard: ClipboardEntry | null;
  /** The folder shown, or "bookmark-group-root" while a bookmark group is shown. */
  currentPath: string;
  fileTree: TreeNode[];
  /** The selected entries' paths: `currentFile` alone, or more after Shift-
   *  or Ctrl-click, Shift+arrows or Ctrl+A. */
  selected: ReadonlySet<string>;
  /** Where a Shift-click range starts. */
  anchor: string | null;
  /** What the list holds; "none" until the first search or folder. */
  listKind: ListKind;
  /** Why the folder asked for could not be listed ("" when it was). */
  listError: string;

  /** Sets the list and says where it came from (and why a folder could not be listed). */
  showList: (files: FileInfo[], kind: ListKind, error?: string) => void;
  /** Selects `entries` (in list order) with `current` as the focused one. */
  selectMany: (entries: readonly FileInfo[], current: FileInfo | null, anchor?: string | null) => void;
  /** Adds an entry to the selection or takes it out (Ctrl-click). */
  toggleSelected: (entry: FileInfo) => void;
  setFiles: (files: FileInfo[]) => void;
  setCurrentPath: (path: string) => void;
  addFile: (file: FileInfo) => void;
  clearFiles: () => void;
  setFileTree: (tree: TreeNode[]) => void;
  setCurrentFile: (file: FileInfo | null) => void;
  clearCurrentFile: () => void;
  removeFile: (path: string) => void;
  updateFile: (path: string, changes: Partial<FileInfo>) => void;
  setClipboard: (entry: ClipboardEntry | null) => void;
  clearClipboard: () => void;
  isCutFile: (path: string) => boolean;
}

export const fileInitial = {
  files: [] as FileInfo[],
  currentFile: null,
  clipboard: null,
  currentPath: '',
  fileTree: [] as TreeNode[],
  selected: new Set<string>() as ReadonlySet<string>,
  anchor: null as string | null,
  listKind: 'none' as ListKind,
  listError: '',
} satisfies Partial<FileState>;

export const useFileStore = create<FileState>()((set, get) => ({
  ...fileInitial,
  setFiles: (files) => set({ files }),
  showList: (files, listKind, listError = '') => set({ files, listKind, listError }),
  selectMany: (entries, current, anchor) =>
    set((s) => ({
      selected: new Set(entries.map((e) => e.path)),
      currentFile: current,
      anchor: anchor === undefined ? s.anchor : anchor,
    })),
  toggleSelected: (entry) =>
    set((s) => {
      const selected = new Set(s.selected);
      if (selected.has(entry.path)) {
        selected.delete(entry.path);
        const current = s.currentFile?.path === entry.path ? (s.files.find((f) => selected.has(f.path)) ?? null) : s.currentFile;
        return { selected, currentFile: current, anchor: entry.path };
      }
      selected.add(entry.path);
      return { selected, currentFile: entry, anchor: entry.path };
    }),
  setCurrentPath: (currentPath) => set({ currentPath }),
  addFile: (file) => set((s) => ({ files: [...s.files, file] })),
  clearFiles: () => set({ files: [], currentFile: null, selected: new Set(), anchor: null }),
  setFileTree: (fileTree) => set({ fileTree }),
  setCurrentFile: (currentFile) =>
    set({ currentFile, selected: new Set(currentFile ? [currentFile.path] : []), anchor: currentFile?.path ?? null }),
  clearCurrentFile: () => set({ currentFile: null, selected: new Set(), anchor: null }),
  removeFile: (path) =>
    set((s) => {
      const selected = new Set(s.selected);
      selected.delete(path);
      return {
        files: s.files.filter((f) => f.path !== path),
        currentFile: s.currentFile?.path === path ? null : s.currentFile,
        selected,
      };
    }),
  updateFile: (path, changes) =>
    set((s) => {
      const selected = new Set(s.selected);
      if (changes.path !== undefined && selected.delete(path)) selected.add(changes.path);
      return {
        files: s.files.map((f) => (f.path === path ? { ...f, ...changes } : f)),
        currentFile: s.currentFile?.path === path ? { ...s.currentFile, ...changes } : s.currentFile,
        selected,
      };
    }),
  setClipboard: (clipboard) => set({ clipboard }),
  clearClipboard: () => set({ clipboard: null }),
  isCutFile: (path) => {
    const c = get().clipboard;
    return c !== null && c.operation === 'move' && (c.items ? c.items.some((i) => i.path === path) : c.path === path);
  },
}));

/** The selected entries in list order (the focused one alone when the
 *  selection names nothing in the list). */
export function selectedEntries(state: Pick<FileState, 'files' | 'selected' | 'currentFile'> = useFileStore.getState()): FileInfo[] {
  const picked = state.files.filter((f) => state.selected.has(f.path));
  if (picked.length > 0) return picked;
  return state.currentFile ? [state.currentFile] : [];
}

/** Searches and folder listings all fill `files`; each takes a ticket here
 *  when it is sent and sets the list only while its ticket is the latest, so
 *  a slow search cannot replace the folder the user went to meanwhile, nor an
 *  older search a newer one. */
export const fileListRequests = latestOnly();

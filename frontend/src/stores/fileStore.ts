import { create } from 'zustand';
import { latestOnly } from '../lib/latest';
import type { FileInfo } from '../lib/types';

// The list the result box shows, the selection, the Cut/Copy clipboard, the
// folder on display and the sidebar tree's roots.

export interface ClipboardEntry {
  path: string;
  operation: 'copy' | 'move';
}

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
} satisfies Partial<FileState>;

export const useFileStore = create<FileState>()((set, get) => ({
  ...fileInitial,
  setFiles: (files) => set({ files }),
  setCurrentPath: (currentPath) => set({ currentPath }),
  addFile: (file) => set((s) => ({ files: [...s.files, file] })),
  clearFiles: () => set({ files: [], currentFile: null }),
  setFileTree: (fileTree) => set({ fileTree }),
  setCurrentFile: (currentFile) => set({ currentFile }),
  clearCurrentFile: () => set({ currentFile: null }),
  removeFile: (path) =>
    set((s) => ({
      files: s.files.filter((f) => f.path !== path),
      currentFile: s.currentFile?.path === path ? null : s.currentFile,
    })),
  updateFile: (path, changes) =>
    set((s) => ({
      files: s.files.map((f) => (f.path === path ? { ...f, ...changes } : f)),
      currentFile: s.currentFile?.path === path ? { ...s.currentFile, ...changes } : s.currentFile,
    })),
  setClipboard: (clipboard) => set({ clipboard }),
  clearClipboard: () => set({ clipboard: null }),
  isCutFile: (path) => {
    const c = get().clipboard;
    return c !== null && c.path === path && c.operation === 'move';
  },
}));

/** Searches and folder listings all fill `files`; each takes a ticket here
 *  when it is sent and sets the list only while its ticket is the latest, so
 *  a slow search cannot replace the folder the user went to meanwhile, nor an
 *  older search a newer one. */
export const fileListRequests = latestOnly();

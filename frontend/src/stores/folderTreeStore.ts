import { create } from 'zustand';
import type { DirEntry } from '../lib/types';

// Which folders the sidebar trees show expanded, and the listings loaded for
// them; shared by the drives tree and the bookmark group tree.

export interface FolderTreeState {
  openFolders: Set<string>;
  childrenMap: Map<string, DirEntry[]>;
  toggleFolder: (path: string) => void;
  setChildren: (path: string, listing: DirEntry[]) => void;
}

export const folderTreeInitial = () => ({
  openFolders: new Set<string>(),
  childrenMap: new Map<string, DirEntry[]>(),
});

export const useFolderTreeStore = create<FolderTreeState>()((set) => ({
  ...folderTreeInitial(),
  toggleFolder: (path) =>
    set((s) => {
      const openFolders = new Set(s.openFolders);
      if (openFolders.has(path)) openFolders.delete(path);
      else openFolders.add(path);
      return { openFolders };
    }),
  setChildren: (path, listing) =>
    set((s) => {
      const childrenMap = new Map(s.childrenMap);
      childrenMap.set(path, listing);
      return { childrenMap };
    }),
}));

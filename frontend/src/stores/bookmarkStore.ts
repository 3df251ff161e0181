import { create } from 'zustand';
import { api } from '../api';
import type { FileInfo } from '../lib/types';

// Bookmark groups. The backend keeps them in its bookmark file as one JSON
// array, byte for byte as sent; every change sends the whole list again.

/** A bookmarked entry as it was shown when it was added; unknown keys ride along. */
export type BookmarkEntry = Partial<FileInfo> & { path: string; [key: string]: unknown };

export interface BookmarkGroup {
  id: string;
  name: string;
  files: BookmarkEntry[];
  createdAt: number;
}

export interface BookmarkState {
  groups: BookmarkGroup[];
  /** The group shown in the sidebar; never saved. */
  activeGroupId: string | null;

  initialize: () => Promise<void>;
  setActiveGroupId: (id: string | null) => void;
  addGroup: (name: string) => string;
  removeGroup: (id: string) => void;
  addFileToGroup: (id: string, entry: BookmarkEntry) => void;
  removeFileFromGroup: (id: string, path: string) => void;
  isFileInGroup: (id: string, path: string) => boolean;
  isFileBookmarked: (path: string) => boolean;
}

export const bookmarkInitial = {
  groups: [] as BookmarkGroup[],
  activeGroupId: null as string | null,
} satisfies Partial<BookmarkState>;

/** Creation time, then up to five base-36 digits of a random fraction. */
export function newGroupId(now: number, random: number = Math.random()): string {
  return `${now}-${random.toString(36).slice(2, 7)}`;
}

// Saves go out one after another: two requests in flight at once could reach
// the backend in either order, and it keeps whichever list arrives last.
let saving: Promise<void> = Promise.resolve();

function save(groups: BookmarkGroup[]) {
  saving = saving.then(() =>
    api.SaveBookmarks(groups).then(
      () => {},
      (err) => console.error('Failed to sync bookmarks with backend:', err),
    ),
  );
}

/** Resolves once every save asked for so far has been answered. */
export function bookmarksSaved(): Promise<void> {
  return saving;
}

export const useBookmarkStore = create<BookmarkState>()((set, get) => {
  /** Applies a change to the list and sends the result. */
  const change = (fn: (groups: BookmarkGroup[]) => BookmarkGroup[]) => {
    const groups = fn(get().groups);
    set({ groups });
    save(groups);
  };

  return {
    ...bookmarkInitial,
    initialize: async () => {
      try {
        const answer = await api.GetBookmarks();
        if (Array.isArray(answer)) set({ groups: answer as BookmarkGroup[] });
      } catch (err) {
        console.error('Failed to initialize bookmarks from backend:', err);
      }
    },
    setActiveGroupId: (activeGroupId) => set({ activeGroupId }),
    addGroup: (name) => {
      const now = Date.now();
      const existing = new Set(get().groups.map((g) => g.id));
      let id = newGroupId(now);
      while (existing.has(id)) id = newGroupId(now);
      change((groups) => [...groups, { id, name: name.trim(), files: [], createdAt: now }]);
      return id;
    },
    removeGroup: (id) => change((groups) => groups.filter((g) => g.id !== id)),
    addFileToGroup: (id, entry) =>
      change((groups) =>
        groups.map((g) =>
          g.id !== id || g.files.some((f) => f.path === entry.path) ? g : { ...g, files: [...g.files, entry] },
        ),
      ),
    removeFileFromGroup: (id, path) =>
      change((groups) =>
        groups.map((g) => (g.id === id ? { ...g, files: g.files.filter((f) => f.path !== path) } : g)),
      ),
    isFileInGroup: (id, path) => get().groups.some((g) => g.id === id && g.files.some((f) => f.path === path)),
    isFileBookmarked: (path) => get().groups.some((g) => g.files.some((f) => f.path === path)),
  };
});

import { create } from 'zustand';
import { api } from '../api';
import { latestOnly } from '../lib/latest';
import { fileListRequests, useFileStore } from './fileStore';

// The search bar's state and the one action that runs a search.

export interface SearchState {
  query: string;
  /** Sent with every search; no screen changes it. */
  keyword: string;
  /** "" for every drive, else one drive root. */
  root: string;
  drives: string[];
  /** A search is running. */
  loading: boolean;
  searchContent: boolean;
  /** The latest search that answered: its query as sent, how many entries it
   *  found and how long the answer took (ms); null before the first. */
  lastSearch: { query: string; count: number; elapsedMs: number } | null;

  setQuery: (query: string) => void;
  setRoot: (root: string) => void;
  setDrives: (drives: string[]) => void;
  setSearchContent: (on: boolean) => void;
  /** Runs SearchFiles for the current query, scope and content flag; the
   *  answer becomes the file list unless a newer search or listing was sent
   *  meanwhile. A failure keeps the previous list. `loading` stays true
   *  until the latest search has answered. */
  searchFile: () => Promise<void>;
}

export const searchInitial = {
  query: '',
  keyword: '',
  root: '',
  drives: [] as string[],
  loading: false,
  searchContent: false,
  lastSearch: null as SearchState['lastSearch'],
} satisfies Partial<SearchState>;

const searches = latestOnly();

export const useSearchStore = create<SearchState>()((set, get) => ({
  ...searchInitial,
  setQuery: (query) => set({ query }),
  setRoot: (root) => set({ root }),
  setDrives: (drives) => set({ drives }),
  setSearchContent: (searchContent) => set({ searchContent }),
  searchFile: async () => {
    const { query, keyword, root, searchContent } = get();
    const ticket = searches.next();
    const listTicket = fileListRequests.next();
    set({ loading: true });
    const started = performance.now();
    try {
      const answer = await api.SearchFiles(root, query ?? '', keyword, searchContent);
      if (fileListRequests.isLatest(listTicket)) {
        const files = Array.isArray(answer) ? answer : [];
        set({ lastSearch: { query: query ?? '', count: files.length, elapsedMs: Math.round(performance.now() - started) } });
        useFileStore.getState().showList(files, 'search');
      }
    } catch (err) {
      console.error('Search failed:', err);
    } finally {
      if (searches.isLatest(ticket)) set({ loading: false });
    }
  },
}));

/** The drive roots offered as search scopes, or null when the answer is not a
 *  list. Failures propagate. */
export async function fetchDrives(): Promise<string[] | null> {
  const list = await api.GetDrives();
  return Array.isArray(list) ? list.filter((d) => typeof d === 'string') : null;
}

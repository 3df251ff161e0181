import { create } from 'zustand';

// How the result box shows the list: layout, zoom, sort and filter, and the
// preview pane's visibility.

export type ViewMode = 'grid' | 'list';
export type SortKey = 'relevance' | 'name' | 'location' | 'size' | 'date' | 'type';
export type SortOrder = 'asc' | 'desc';
export type FilterKey = 'all' | 'images' | 'videos' | 'documents' | 'audio';

export const ZOOM_MIN = 0.2;
export const ZOOM_MAX = 2;

export interface ViewState {
  isPreviewVisible: boolean;
  expandMode: boolean;
  zoomLevel: number;
  view: ViewMode;
  sort: SortKey;
  sortOrder: SortOrder;
  filter: FilterKey;

  togglePreview: () => void;
  setPreviewVisible: (visible: boolean) => void;
  setExpandMode: (expand: boolean) => void;
  setZoomLevel: (zoom: number) => void;
  setView: (view: ViewMode) => void;
  setFilter: (filter: FilterKey) => void;
  /** The active key flips the order; another key sorts ascending by it. */
  setSort: (key: SortKey) => void;
  /** Back to the order the entries arrived in (the backend's ranking). */
  clearSort: () => void;
  /** The preview pane's width in pixels, kept for the session (0: the default). */
  previewWidth: number;
  setPreviewWidth: (px: number) => void;
}

export const viewInitial = {
  isPreviewVisible: false,
  expandMode: false,
  zoomLevel: 1,
  view: 'grid' as ViewMode,
  sort: 'relevance' as SortKey,
  sortOrder: 'asc' as SortOrder,
  filter: 'all' as FilterKey,
  previewWidth: 0,
} satisfies Partial<ViewState>;

export const useViewStore = create<ViewState>()((set) => ({
  ...viewInitial,
  togglePreview: () => set((s) => ({ isPreviewVisible: !s.isPreviewVisible })),
  setPreviewVisible: (isPreviewVisible) => set({ isPreviewVisible }),
  setExpandMode: (expandMode) => set({ expandMode }),
  setZoomLevel: (zoom) => set({ zoomLevel: Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom)) }),
  setView: (view) => set({ view }),
  setFilter: (filter) => set({ filter }),
  setSort: (key) =>
    set((s) =>
      s.sort === key
        ? { sortOrder: s.sortOrder === 'asc' ? 'desc' : 'asc' }
        : { sort: key, sortOrder: 'asc' },
    ),
  clearSort: () => set({ sort: 'relevance', sortOrder: 'asc' }),
  setPreviewWidth: (previewWidth) => set({ previewWidth }),
}));

import { create } from 'zustand';

// What the backend is doing on its own: building the index, offering or
// installing an update. Filled by AppRoot's event subscriptions; read by
// AppRoot, the loading screen and the update notice.

export type UpdateStatus = 'idle' | 'available' | 'downloading' | 'ready' | 'error';

export interface ScanProgress {
  filesFound: number;
  currentRoot: string;
}

export interface AppStatusState {
  isCacheLoading: boolean;
  cacheStatus: string;
  scanProgress: ScanProgress;
  /** One of UpdateStatus, or whatever unknown text the backend sent last. */
  updateStatus: UpdateStatus | (string & {});
  updateCurrentVersion: string;
  updateVersion: string;
  updateNotes: string;

  setCacheLoaded: () => void;
  setCacheLoading: (loading: boolean) => void;
  setCacheStatus: (status: string) => void;
  setScanProgress: (filesFound: number, currentRoot: string) => void;
  setUpdateAvailable: (currentVersion: string, version: string, notes: string) => void;
  setUpdateStatus: (status: string) => void;
}

export const appStatusInitial = {
  isCacheLoading: true,
  cacheStatus: '',
  scanProgress: { filesFound: 0, currentRoot: '' },
  updateStatus: 'idle',
  updateCurrentVersion: '',
  updateVersion: '',
  updateNotes: '',
} satisfies Partial<AppStatusState>;

export const useAppStatusStore = create<AppStatusState>()((set) => ({
  ...appStatusInitial,
  setCacheLoaded: () => set({ isCacheLoading: false }),
  setCacheLoading: (loading) => set({ isCacheLoading: loading }),
  setCacheStatus: (status) => set({ cacheStatus: status }),
  setScanProgress: (filesFound, currentRoot) => set({ scanProgress: { filesFound, currentRoot } }),
  setUpdateAvailable: (currentVersion, version, notes) =>
    set({
      updateStatus: 'available',
      updateCurrentVersion: currentVersion,
      updateVersion: version,
      updateNotes: notes,
    }),
  setUpdateStatus: (status) => set({ updateStatus: status }),
}));

import { create } from 'zustand';
import { api, eventsReady, on, onConnectionChange, onReconnect, retryConnection } from '../api';
import type { CacheStatusUpdate, ScanProgressUpdate, UpdateInfo } from '../lib/types';

// What the backend is doing on its own: building the index, offering or
// installing an update. Filled from the backend's events while AppRoot
// follows them (followBackendStatus); read by AppRoot, the loading screen and
// the update notice.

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
  /** The backend stopped answering or the event stream dropped; the page
   *  says so while the bridge retries. */
  backendLost: boolean;

  setCacheLoaded: () => void;
  setCacheLoading: (loading: boolean) => void;
  setCacheStatus: (status: string) => void;
  setScanProgress: (filesFound: number, currentRoot: string) => void;
  setUpdateAvailable: (currentVersion: string, version: string, notes: string) => void;
  setUpdateStatus: (status: string) => void;
  setBackendLost: (lost: boolean) => void;
}

export const appStatusInitial = {
  isCacheLoading: true,
  cacheStatus: '',
  scanProgress: { filesFound: 0, currentRoot: '' },
  updateStatus: 'idle',
  updateCurrentVersion: '',
  updateVersion: '',
  updateNotes: '',
  backendLost: false,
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
  setBackendLost: (backendLost) => set({ backendLost }),
}));

// ---- what the backend reports, and what the UI asks of it --------------------

/** How long start-up waits for the event stream before asking for the status
 *  anyway; the status call alone is enough to leave the loading screen. */
const EVENTS_WAIT_MS = 3000;

function applyCacheStatus(update: Partial<CacheStatusUpdate> | null | undefined) {
  const s = useAppStatusStore.getState();
  s.setCacheStatus(typeof update?.status === 'string' ? update.status : '');
  if (update?.caching) s.setCacheLoading(true);
  else s.setCacheLoaded();
}

/**
 * Follows the backend's index and update events into this store and asks for
 * the cache status once the events can arrive (and again whenever the event
 * stream comes back, since events sent meanwhile are lost). A failed status
 * call counts as a loaded index. Also follows whether the backend answers at
 * all (`backendLost`). Answers the function that stops following; a status
 * answer arriving after it is dropped.
 */
export function followBackendStatus(): () => void {
  const store = useAppStatusStore.getState;
  const offs = [
    on('cache:loaded', () => store().setCacheLoaded()),
    on('scanProgress', (p: Partial<ScanProgressUpdate> | null) => {
      store().setScanProgress(Number(p?.filesFound) || 0, typeof p?.currentRoot === 'string' ? p.currentRoot : '');
    }),
    on('cacheStatusUpdate', (u: Partial<CacheStatusUpdate> | null) => applyCacheStatus(u)),
    on('update:available', (info: Partial<UpdateInfo> | null) => {
      store().setUpdateAvailable(
        String(info?.currentVersion ?? ''),
        String(info?.latestVersion ?? ''),
        String(info?.notes ?? ''),
      );
    }),
    on('update:status', (status: unknown) => store().setUpdateStatus(String(status ?? ''))),
    onConnectionChange((state) => store().setBackendLost(state === 'lost')),
  ];

  let alive = true;
  const askStatus = () =>
    api.GetCacheStatus().then(
      (status) => {
        if (alive) applyCacheStatus(status);
      },
      (err) => {
        console.error('Failed to get cache status', err);
        // Never stay on the loading screen only because the status is unknown.
        if (alive) store().setCacheLoaded();
      },
    );

  // Ask once the subscriptions can really deliver, so nothing falls between
  // the answer and the first event.
  let timer = 0;
  Promise.race([
    eventsReady(),
    new Promise<void>((resolve) => {
      timer = window.setTimeout(resolve, EVENTS_WAIT_MS);
    }),
  ]).then(() => {
    window.clearTimeout(timer);
    if (alive) askStatus();
  });
  const offReconnect = onReconnect(() => {
    if (alive) askStatus();
  });

  return () => {
    alive = false;
    window.clearTimeout(timer);
    offs.forEach((off) => off());
    offReconnect();
  };
}

/** Checks at once whether the backend answers again (the banner's button). */
export function retryBackend(): void {
  retryConnection();
}

/** Empties the index and scans again (the loading screen's reset). Failures propagate. */
export function forceRescan(): Promise<void> {
  return api.ForceRescan();
}

/** Asks for a release check; an offer arrives as "update:available". */
export function checkForUpdates(): void {
  api.CheckForUpdates().catch((err) => console.error('Failed to check for updates:', err));
}

/** How long an offer may trail the check's answer (it travels as an event). */
const OFFER_GRACE_MS = 800;

/** Checks for a newer release now and answers what was found, in words. */
export async function checkForUpdatesNow(): Promise<{ found: boolean; text: string }> {
  let offered = '';
  const off = on('update:available', (info) => {
    offered = String(info?.latestVersion ?? '');
  });
  try {
    await api.CheckForUpdates();
    await new Promise((r) => window.setTimeout(r, OFFER_GRACE_MS));
  } catch (err) {
    // The answer's text tells the user; nothing else to report.
    return { found: false, text: `Could not check for updates: ${err instanceof Error ? err.message : String(err)}` };
  } finally {
    off();
  }
  if (offered) return { found: true, text: `Version ${offered} is available. The notice in the corner installs it.` };
  return { found: false, text: 'No newer version was found. Kestrova is up to date.' };
}

/** Empties the index and builds it again, showing the loading screen until
 *  the backend reports it done. Failures propagate (the screen goes away). */
export async function rebuildIndex(): Promise<void> {
  const store = useAppStatusStore.getState();
  store.setCacheStatus('');
  store.setScanProgress(0, '');
  store.setCacheLoading(true);
  try {
    await api.ForceRescan();
  } catch (err) {
    store.setCacheLoaded();
    throw err;
  }
  // The scan of a small tree may be over before the answer arrived.
  try {
    applyCacheStatus(await api.GetCacheStatus());
  } catch {
    /* the events keep the screen right */
  }
}

/** Installs the offered release; progress arrives as "update:status". */
export function installUpdate(): void {
  api.InstallUpdate().catch((err) => console.error('Failed to install update:', err));
}

/** Tells the backend not to offer this version again. */
export function skipVersion(version: string): void {
  api.SkipVersion(version).catch((err) => console.error('Failed to skip version:', err));
}

export function restartApp(): void {
  api.RestartApp().catch((err) => console.error('Failed to restart:', err));
}

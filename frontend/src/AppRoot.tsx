import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { call, eventsReady, on, onReconnect } from './bridge';
import { installZoomGuard } from './lib/zoomGuard';
import type { CacheStatusUpdate, ScanProgressUpdate, UpdateInfo } from './lib/types';
import { useAppStatusStore, useBookmarkStore } from './stores';
import { Dashboard } from './screens/dashboard';
import { ExplorerPage } from './screens/explorer';
import { Launcher } from './screens/launcher';
import { LoadingScreen } from './screens/loading';
import { usePanelActions } from './screens/sidebar';
import { openFile, previewActions } from './screens/preview';
import { UpdateToast } from './screens/update';

// The top component: picks the screen and turns backend events into state.
//
// Screen choice, first match wins: the loading screen while the index is
// being built (whatever else was asked for), the launcher while the window is
// in its launcher form, then the dashboard or the explorer page. The update
// notice floats over every screen but the launcher.

/** How long start-up waits for the event stream before asking for the status
 *  anyway; the status call alone is enough to leave the loading screen. */
const EVENTS_WAIT_MS = 3000;

function applyCacheStatus(update: Partial<CacheStatusUpdate> | null | undefined) {
  const s = useAppStatusStore.getState();
  s.setCacheStatus(typeof update?.status === 'string' ? update.status : '');
  if (update?.caching) s.setCacheLoading(true);
  else s.setCacheLoaded();
}

export function AppRoot() {
  const isCacheLoading = useAppStatusStore((s) => s.isCacheLoading);
  const [showDashboard, setShowDashboard] = useState(true);
  const [launcherMode, setLauncherMode] = useState(false);
  // A new launcher each time the launcher form opens, so it starts empty.
  const [launcherKey, setLauncherKey] = useState(0);
  const launcherShown = useRef(false);
  useEffect(() => {
    launcherShown.current = launcherMode;
  }, [launcherMode]);

  useEffect(() => {
    const offs = [
      on('launcher:open', () => {
        // Opened again without a close in between: the same launcher stays.
        if (!launcherShown.current) setLauncherKey((k) => k + 1);
        launcherShown.current = true;
        setLauncherMode(true);
      }),
      on('launcher:close', () => setLauncherMode(false)),
      on('app:openFull', () => {
        setLauncherMode(false);
        setShowDashboard(true);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  useEffect(() => {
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
    ];

    let alive = true;
    const askStatus = () =>
      call<CacheStatusUpdate>('GetCacheStatus').then(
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
    // Events sent while the stream was down are lost; the status catches up.
    const offReconnect = onReconnect(() => {
      if (alive) askStatus();
    });

    void useBookmarkStore.getState().initialize();

    const removeGuard = installZoomGuard(document);
    return () => {
      alive = false;
      window.clearTimeout(timer);
      offs.forEach((off) => off());
      offReconnect();
      removeGuard();
    };
  }, []);

  const closeLauncher = useCallback(() => {
    call('CloseLauncher').catch((err) => console.error('Failed to close launcher:', err));
    setLauncherMode(false);
  }, []);
  const openFullApp = useCallback(() => {
    call('OpenFullApp').catch((err) => console.error('Failed to open full app:', err));
    setLauncherMode(false);
    setShowDashboard(true);
  }, []);
  const showExplorer = useCallback(() => setShowDashboard(false), []);
  const backToDashboard = useCallback(() => setShowDashboard(true), []);
  const panelActions = usePanelActions(backToDashboard);
  const explorerActions = useMemo(() => ({ ...previewActions, ...panelActions }), [panelActions]);

  let screen;
  if (isCacheLoading) {
    screen = <LoadingScreen />;
  } else if (launcherMode) {
    return <Launcher key={launcherKey} onClose={closeLauncher} onOpenFull={openFullApp} />;
  } else if (showDashboard) {
    screen = <Dashboard onExplore={showExplorer} openFile={(entry) => void openFile(entry)} />;
  } else {
    screen = <ExplorerPage onShowDashboard={backToDashboard} actions={explorerActions} />;
  }

  return (
    <>
      {screen}
      <UpdateToast />
    </>
  );
}

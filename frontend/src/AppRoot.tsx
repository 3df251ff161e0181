import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { installZoomGuard } from './lib/zoomGuard';
import {
  closeLauncher as closeLauncherWindow,
  followBackendStatus,
  followWindowForm,
  openFile,
  openFullApp as openFullWindow,
  useAppStatusStore,
  useBookmarkStore,
} from './stores';
import { Dashboard } from './screens/dashboard';
import { ExplorerPage } from './screens/explorer';
import { Launcher } from './screens/launcher';
import { LoadingScreen } from './screens/loading';
import { usePanelActions } from './screens/sidebar';
import { previewActions } from './screens/preview';
import { ConnectionBanner, UpdateToast } from './screens/update';
import { DialogHost } from './screens/dialog';

// The top component: picks the screen and turns backend events into state.
//
// Screen choice, first match wins: the loading screen while the index is
// being built (whatever else was asked for), the launcher while the window is
// in its launcher form, then the dashboard or the explorer page. The update
// notice floats over every screen but the launcher; the banner that says the
// backend is not answering, and the in-page dialog, over every screen.

export function AppRoot() {
  const isCacheLoading = useAppStatusStore((s) => s.isCacheLoading);
  const [showDashboard, setShowDashboard] = useState(true);
  // Browser mode opens "#launcher" for Alt+U when no page is open yet.
  const [launcherMode, setLauncherMode] = useState(() => window.location.hash === '#launcher');
  // A new launcher each time the launcher form opens, so it starts empty.
  const [launcherKey, setLauncherKey] = useState(0);
  const launcherShown = useRef(false);
  useEffect(() => {
    launcherShown.current = launcherMode;
  }, [launcherMode]);

  useEffect(
    () =>
      followWindowForm({
        launcherOpened: () => {
          // Opened again without a close in between: the same launcher stays.
          if (!launcherShown.current) setLauncherKey((k) => k + 1);
          launcherShown.current = true;
          setLauncherMode(true);
        },
        launcherClosed: () => setLauncherMode(false),
        fullAppOpened: () => {
          setLauncherMode(false);
          setShowDashboard(true);
        },
      }),
    [],
  );

  useEffect(() => {
    const stopFollowing = followBackendStatus();
    void useBookmarkStore.getState().initialize();
    const removeGuard = installZoomGuard(document);
    return () => {
      stopFollowing();
      removeGuard();
    };
  }, []);

  const closeLauncher = useCallback(() => {
    closeLauncherWindow();
    setLauncherMode(false);
  }, []);
  const openFullApp = useCallback(() => {
    openFullWindow();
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
    return (
      <>
        <Launcher key={launcherKey} onClose={closeLauncher} onOpenFull={openFullApp} />
        <ConnectionBanner />
        <DialogHost />
      </>
    );
  } else if (showDashboard) {
    screen = <Dashboard onExplore={showExplorer} openFile={(entry) => void openFile(entry)} />;
  } else {
    screen = <ExplorerPage onShowDashboard={backToDashboard} actions={explorerActions} />;
  }

  return (
    <>
      {screen}
      <UpdateToast />
      <ConnectionBanner />
      <DialogHost />
    </>
  );
}

import { useMemo } from 'react';
import { navigateTo, navigateUp } from '../../stores/navigation';
import type { ExplorerActions } from '../explorer';
import { BookmarkButton } from './BookmarkButton';
import { Sidebar } from './Sidebar';

/** What the side panels hand to the explorer page: folder navigation, the bookmark control and the sidebar. */
export function usePanelActions(onShowDashboard: () => void): Partial<ExplorerActions> {
  return useMemo(
    () => ({
      navigateTo: (path: string) => void navigateTo(path),
      navigateUp: () => void navigateUp(),
      BookmarkButton,
      sidebar: <Sidebar onShowDashboard={onShowDashboard} />,
    }),
    [onShowDashboard],
  );
}

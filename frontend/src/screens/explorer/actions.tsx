import { createContext, useContext, type ComponentType, type ReactNode } from 'react';
import type { FileInfo } from '../../lib/types';

// What the explorer page's controls do beyond searching and viewing: folder
// navigation, opening, the file actions behind the toolbar, bookmarks and the
// preview pane. These belong to the preview and side-panel screens, which hand
// them in through ExplorerPage's `actions`; a control whose action has not been
// handed in is drawn in its place and does nothing.

export interface BookmarkButtonProps {
  entry: FileInfo;
  /** Every entry the button acts on (the selection), when more than `entry`. */
  entries?: readonly FileInfo[];
  /** Drawn invisible: kept out of the tab order and from screen readers. */
  hidden?: boolean;
  /** Glyph size in pixels. */
  size?: number;
  className?: string;
}

export interface ExplorerActions {
  /** Shows the folder at `path` in the result box. */
  navigateTo: (path: string) => void;
  /** Shows the folder above the current one. */
  navigateUp: () => void;
  /** Enters a folder or opens a file (double-click). */
  openFile: (entry: FileInfo) => void;
  newFolder?: () => void;
  cut?: () => void;
  copy?: () => void;
  paste?: () => void;
  rename?: () => void;
  remove?: () => void;
  /** The bookmark toggle drawn on entries and for the selection. */
  BookmarkButton?: ComponentType<BookmarkButtonProps>;
  /** The pane beside the result box while the preview is visible. */
  previewPane?: ReactNode;
  /** The overlay over the page while the expanded preview is open. */
  expandedPreview?: ReactNode;
  /** The left column of the page. */
  sidebar?: ReactNode;
}

const inert = () => {};

export const defaultExplorerActions: ExplorerActions = {
  navigateTo: inert,
  navigateUp: inert,
  openFile: inert,
};

export const ExplorerActionsContext = createContext<ExplorerActions>(defaultExplorerActions);

export function useExplorerActions(): ExplorerActions {
  return useContext(ExplorerActionsContext);
}

// The page-wide state containers and the actions that reach the backend. None
// is persisted: a reload starts from the initial values. Screens subscribe to
// the fields they read and call these actions; only the stores talk to the
// backend (through ../api). Actions may read and change other containers
// directly.
export {
  useAppStatusStore,
  type AppStatusState,
  type UpdateStatus,
  followBackendStatus,
  forceRescan,
  checkForUpdates,
  checkForUpdatesNow,
  rebuildIndex,
  installUpdate,
  skipVersion,
  restartApp,
  retryBackend,
} from './appStatusStore';
export { useSearchStore, type SearchState, fetchDrives } from './searchStore';
export { useFileStore, selectedEntries, type FileState, type ClipboardEntry, type TreeNode, type ListKind } from './fileStore';
export {
  useViewStore,
  type ViewState,
  type ViewMode,
  type SortKey,
  type SortOrder,
  type FilterKey,
  ZOOM_MIN,
  ZOOM_MAX,
} from './viewStore';
export {
  useBookmarkStore,
  type BookmarkState,
  type BookmarkGroup,
  type BookmarkEntry,
} from './bookmarkStore';
export { useFolderTreeStore, type FolderTreeState } from './folderTreeStore';
export {
  navigateTo,
  navigateUp,
  showFolder,
  entryFromListing,
  listFolder,
  fetchFileTree,
  refreshForEvent,
  followFileSystem,
  canGoUp,
  driveRoots,
} from './navigation';
export { usePreviewStore, type PreviewState, TOO_LARGE_TO_PREVIEW, pdfSource, videoSource } from './previewStore';
export {
  openFile,
  openWith,
  copyText,
  canPaste,
  openPath,
  revealInFolder,
  cutFile,
  copyFile,
  pasteFile,
  renameFile,
  deleteFile,
} from './fileActions';
export {
  launcherRecent,
  launcherSearch,
  openFromLauncher,
  revealFromLauncher,
  onLauncherOpen,
  followWindowForm,
  closeLauncher,
  openFullApp,
} from './launcher';
export { RECENT_LIMIT, loadRecent, onFileOpened } from './recent';
export { iconCache, extractFileIcon, thumbnailUrl } from './icons';
export {
  useDialogStore,
  askUser,
  type DialogState,
  type DialogQuestion,
  type DialogChoice,
  type DialogAnswer,
} from './dialogStore';

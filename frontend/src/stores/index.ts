// The page-wide state containers. None is persisted: a reload starts from the
// initial values. Screens subscribe to the fields they read; actions may read
// and change other containers directly.
export { useAppStatusStore, type AppStatusState, type UpdateStatus } from './appStatusStore';
export { useSearchStore, type SearchState } from './searchStore';
export { useFileStore, type FileState, type ClipboardEntry, type TreeNode } from './fileStore';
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
export { navigateTo, navigateUp, entryFromListing, listFolder } from './navigation';
export { usePreviewStore, type PreviewState } from './previewStore';

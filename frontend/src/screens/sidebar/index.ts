export { Sidebar } from './Sidebar';
export { FolderTree } from './FolderTree';
export { BookmarkGroupTree, revealBookmarkedFile } from './BookmarkGroupTree';
export { usePanelActions } from './panelActions';
export { BookmarkButton } from './BookmarkButton';

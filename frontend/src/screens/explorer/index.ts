export { ExplorerPage, type ExplorerPageProps } from './ExplorerPage';
export { SearchBar, type SearchBarProps } from './SearchBar';
export type { ExplorerActions, BookmarkButtonProps } from './actions';

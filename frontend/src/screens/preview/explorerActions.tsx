import type { ExplorerActions } from '../explorer/actions';
import { copyFile, cutFile, deleteFile, openFile, pasteFile, renameFile } from '../../stores';
import { ExpandedPreview, PreviewPane } from './PreviewPane';

/** What the preview and the file actions hand to the explorer page. */
export const previewActions: Partial<ExplorerActions> = {
  openFile: (entry) => void openFile(entry),
  cut: cutFile,
  copy: copyFile,
  paste: () => void pasteFile(),
  rename: () => void renameFile(),
  remove: () => void deleteFile(),
  previewPane: <PreviewPane />,
  expandedPreview: <ExpandedPreview />,
};

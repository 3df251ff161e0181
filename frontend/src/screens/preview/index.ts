export { PreviewPane, ExpandedPreview } from './PreviewPane';
export { PreviewContent } from './PreviewContent';
export { openFile } from './fileActions';
export { previewActions } from './explorerActions';

export { PreviewPane, ExpandedPreview } from './PreviewPane';
export { PreviewContent } from './PreviewContent';
export { previewActions } from './explorerActions';

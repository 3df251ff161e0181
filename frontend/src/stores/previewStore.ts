import { create } from 'zustand';
import { api, fileUrl, mediaUrl, transport } from '../api';
import { applyCodeRule } from '../lib/fileRules';
import { latestOnly } from '../lib/latest';
import type { FilePreview } from '../lib/types';
import { useFileStore } from './fileStore';

// The preview of the selected entry. Only the answer to the latest fetch is
// applied: selecting two entries quickly never leaves the first one's preview
// under the second one's name, and a clear drops any answer still on its way.

export interface PreviewState {
  preview: FilePreview | null;
  previewLoading: boolean;
  /** Fetches the preview of the selected entry (clears without one). */
  fetchPreview: () => Promise<void>;
  clearPreview: () => void;
}

/** The backend's reason for an image or PDF above its preview size cap; the
 *  pane offers to open such a file instead. */
export const TOO_LARGE_TO_PREVIEW = 'File is too large to preview.';

export const previewInitial = { preview: null, previewLoading: false } satisfies Partial<PreviewState>;

const fetches = latestOnly();

export const usePreviewStore = create<PreviewState>()((set) => ({
  ...previewInitial,
  clearPreview: () => {
    fetches.cancel();
    set({ preview: null, previewLoading: false });
  },
  fetchPreview: async () => {
    const file = useFileStore.getState().currentFile;
    if (!file || !file.path) {
      fetches.cancel();
      set({ preview: null, previewLoading: false });
      return;
    }
    const ticket = fetches.next();
    set({ previewLoading: true, preview: null });
    try {
      const answer: Partial<FilePreview> | null = await api.GetFilePreview(file.path);
      if (!fetches.isLatest(ticket)) return;
      const preview: FilePreview = {
        type: String(answer?.type ?? ''),
        content: String(answer?.content ?? ''),
        error: String(answer?.error ?? ''),
      };
      set({ preview: applyCodeRule(preview, file.path), previewLoading: false });
    } catch (err) {
      console.error('Failed to get file preview:', err);
      if (fetches.isLatest(ticket)) set({ preview: null, previewLoading: false });
    }
  },
}));

/** Where the page loads a PDF from: the file route in the browser (it serves
 *  the file itself), the preview's data URL in the desktop window. */
export function pdfSource(path: string, preview: FilePreview): string {
  return transport() === 'browser' ? fileUrl(path) : preview.content;
}

/** Where the page plays a video from: a route to the local file that the
 *  player can read (the window's media door, the file route in the browser). */
export function videoSource(preview: FilePreview): string {
  return mediaUrl(preview.content);
}

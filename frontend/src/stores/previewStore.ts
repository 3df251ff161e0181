import { create } from 'zustand';
import { api, fileUrl, transport } from '../api';
import { applyCodeRule } from '../lib/fileRules';
import type { FilePreview } from '../lib/types';
import { useFileStore } from './fileStore';

// The preview of the selected entry. Answers are applied in arrival order.

export interface PreviewState {
  preview: FilePreview | null;
  previewLoading: boolean;
  /** Fetches the preview of the selected entry (clears without one). */
  fetchPreview: () => Promise<void>;
  clearPreview: () => void;
}

export const previewInitial = { preview: null, previewLoading: false } satisfies Partial<PreviewState>;

export const usePreviewStore = create<PreviewState>()((set) => ({
  ...previewInitial,
  clearPreview: () => set({ preview: null, previewLoading: false }),
  fetchPreview: async () => {
    const file = useFileStore.getState().currentFile;
    if (!file || !file.path) {
      set({ preview: null, previewLoading: false });
      return;
    }
    set({ previewLoading: true, preview: null });
    try {
      const answer: Partial<FilePreview> | null = await api.GetFilePreview(file.path);
      const preview: FilePreview = {
        type: String(answer?.type ?? ''),
        content: String(answer?.content ?? ''),
        error: String(answer?.error ?? ''),
      };
      set({ preview: applyCodeRule(preview, file.path), previewLoading: false });
    } catch (err) {
      console.error('Failed to get file preview:', err);
      set({ preview: null, previewLoading: false });
    }
  },
}));

/** Where the page loads a PDF from: the file route in the browser (it serves
 *  the file itself), the preview's data URL in the desktop window. */
export function pdfSource(path: string, preview: FilePreview): string {
  return transport() === 'browser' ? fileUrl(path) : preview.content;
}

/** Where the page plays a video from: the shell's route to the local file. */
export function videoSource(preview: FilePreview): string {
  return fileUrl(preview.content);
}

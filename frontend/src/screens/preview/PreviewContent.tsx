import Skeleton from 'react-loading-skeleton';
import { ExternalLink } from 'lucide-react';
import { iconFor } from '../../icons/iconTable';
import type { FileInfo, FilePreview } from '../../lib/types';
import { TOO_LARGE_TO_PREVIEW, openFile, pdfSource, videoSource } from '../../stores';
import { CodeView } from './CodeView';

// One rendering of the selected entry's preview, shared by the pane and the
// expanded overlay.

export interface PreviewContentProps {
  entry: FileInfo;
  preview: FilePreview | null;
  loading: boolean;
}

export function PreviewContent({ entry, preview, loading }: PreviewContentProps) {
  if (loading) {
    return (
      <div className="w-full p-4" data-testid="preview-loading">
        <Skeleton height={200} baseColor="#202020" highlightColor="#444" />
      </div>
    );
  }
  if (preview?.type === 'unsupported' && preview.error === TOO_LARGE_TO_PREVIEW) {
    return (
      <div className="flex h-full w-full flex-col items-center justify-center gap-3 p-6 text-center" data-testid="preview-too-large">
        <img src={iconFor(entry)} alt="" className="h-16 w-16 object-contain" draggable={false} />
        <p className="text-sm text-zinc-300">This file is too large to preview.</p>
        <button
          type="button"
          onClick={() => void openFile(entry)}
          className="flex items-center gap-1.5 rounded-md border border-white/10 bg-white/5 px-3 py-1.5 text-xs text-zinc-200 hover:text-white"
        >
          <ExternalLink size={13} aria-hidden="true" />
          Open
        </button>
      </div>
    );
  }
  if (!preview || preview.type === 'unsupported') {
    return (
      <div className="flex h-full w-full flex-col items-center justify-center gap-3 p-8" data-testid="preview-icon">
        <img src={iconFor(entry)} alt="" className="min-h-0 w-full max-w-40 flex-1 object-contain" style={{ maxHeight: '10rem' }} draggable={false} />
        <p className="text-center text-xs text-zinc-400" data-testid="preview-reason">
          {noPreviewReason(entry, preview)}
        </p>
      </div>
    );
  }
  const cut = isCut(entry, preview);
  const note = cut ? (
    <p className="shrink-0 px-4 pt-2 text-[11px] text-amber-200/90" data-testid="preview-cut-note" role="note">
      Showing the first {TEXT_PREVIEW_BYTES / 1024} KB of this file. Open it to see the rest.
    </p>
  ) : null;
  if (note && (preview.type === 'code' || preview.type === 'text')) {
    return (
      <div className="flex h-full w-full flex-col">
        {note}
        <div className="min-h-0 flex-1">{render(entry, preview)}</div>
      </div>
    );
  }
  return render(entry, preview);
}

/** Bytes of text the backend sends for a preview; a longer file is cut there. */
export const TEXT_PREVIEW_BYTES = 10240;

/** Whether a text preview holds only the start of its file. */
function isCut(entry: FileInfo, preview: FilePreview): boolean {
  if (preview.type !== 'text' && preview.type !== 'code') return false;
  if (entry.size > 0) return entry.size > TEXT_PREVIEW_BYTES;
  // Without a known size: a preview as long as the cap was cut (the last
  // character may have been split, so a few bytes short still counts).
  return new TextEncoder().encode(preview.content).length >= TEXT_PREVIEW_BYTES - 3;
}

/** Why an entry shows no preview, in words. */
function noPreviewReason(entry: FileInfo, preview: FilePreview | null): string {
  if (entry.isDir) return 'Folders have no preview.';
  if (!preview) return 'The preview could not be loaded.';
  return preview.error || 'There is no preview for this kind of file.';
}

function render(entry: FileInfo, preview: FilePreview) {
  switch (preview.type) {
    case 'image':
      return (
        <div className="flex h-full w-full items-center justify-center">
          <img
            src={preview.content}
            alt={entry.name}
            className="max-h-[80%] max-w-[80%] rounded-lg border border-zinc-700 object-contain shadow-lg shadow-black/50"
            data-testid="preview-image"
          />
        </div>
      );
    case 'code':
      return <CodeView code={preview.content} path={entry.path} />;
    case 'text':
      return (
        <pre
          className="custom-scrollbar m-4 mb-20 h-[calc(100%-6rem)] overflow-auto whitespace-pre-wrap break-words rounded-md bg-black/70 p-3 text-xs text-white"
          data-testid="preview-text"
        >
          {preview.content}
        </pre>
      );
    case 'pdf':
      return (
        <iframe
          src={pdfSource(entry.path, preview)}
          title={entry.name}
          className="h-full w-full border-0"
          data-testid="preview-pdf"
          data-type="application/pdf"
        />
      );
    case 'video':
      return (
        <div className="flex h-full w-full items-center justify-center">
          <video
            src={videoSource(preview)}
            controls
            aria-label={entry.name}
            className="max-h-[90%] max-w-[90%]"
            data-testid="preview-video"
          />
        </div>
      );
    default:
      return (
        <div className="flex h-full w-full items-center justify-center p-6 text-center text-sm text-zinc-400">
          {preview.error || 'Preview could not be displayed.'}
        </div>
      );
  }
}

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
      <div className="flex h-full w-full items-center justify-center p-8" data-testid="preview-icon">
        <img src={iconFor(entry)} alt="" className="h-full max-h-40 w-full max-w-40 object-contain" draggable={false} />
      </div>
    );
  }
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

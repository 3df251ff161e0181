import { useEffect, useState } from 'react';
import Skeleton from 'react-loading-skeleton';
import { ChevronLeft, ChevronRight, FolderOpen, Maximize2, X } from 'lucide-react';
import { FileIcon } from '../../icons/FileIcon';
import { revealInFolder, useFileStore, usePreviewStore, useSearchStore, useViewStore } from '../../stores';
import { PreviewContent } from './PreviewContent';
import { badgeLabel } from '../../lib/fileRules';
import { entryDate, entrySize, entryType } from '../../lib/format';
import { stepSelection, useShownList } from '../explorer/shownList';

/** Previous and next through the shown list. */
function StepButtons() {
  const list = useShownList();
  const path = useFileStore((s) => s.currentFile?.path);
  const at = path === undefined ? -1 : list.findIndex((f) => f.path === path);
  const button = 'flex h-8 w-8 shrink-0 items-center justify-center rounded-md border border-white/10 bg-white/5 text-zinc-300 hover:text-white disabled:opacity-30';
  return (
    <>
      <button type="button" title="Previous file" aria-label="Previous file" disabled={at <= 0} onClick={() => stepSelection(list, -1)} className={button}>
        <ChevronLeft size={15} aria-hidden="true" />
      </button>
      <button
        type="button"
        title="Next file"
        aria-label="Next file"
        disabled={at < 0 || at >= list.length - 1}
        onClick={() => stepSelection(list, 1)}
        className={button}
      >
        <ChevronRight size={15} aria-hidden="true" />
      </button>
    </>
  );
}

// The pane beside the result box and the overlay that shows the same preview
// over the whole page. Only the pane fetches; the overlay shows what the
// store holds.

function Detail({ label, value, loading, stacked = false }: { label: string; value: string; loading: boolean; stacked?: boolean }) {
  return (
    <div className={stacked ? 'flex flex-col gap-1' : 'flex items-baseline justify-between gap-3'}>
      <span className="shrink-0 text-xs font-medium text-zinc-500">{label}</span>
      {loading ? (
        <span className="w-32">
          <Skeleton height={12} />
        </span>
      ) : (
        <span
          className={`min-w-0 text-xs text-zinc-200 ${stacked ? 'break-all font-mono' : 'truncate text-right'}`}
          data-testid={`detail-${label.toLowerCase()}`}
        >
          {value}
        </span>
      )}
    </div>
  );
}

export function PreviewPane() {
  const entry = useFileStore((s) => s.currentFile);
  const preview = usePreviewStore((s) => s.preview);
  const previewLoading = usePreviewStore((s) => s.previewLoading);
  const searching = useSearchStore((s) => s.loading);

  const path = entry?.path ?? '';
  const name = entry?.name ?? '';
  useEffect(() => {
    const store = usePreviewStore.getState();
    if (path) void store.fetchPreview();
    else store.clearPreview();
    // A renamed entry keeps its preview; only another path fetches again.
  }, [path]);

  if (!entry) {
    return (
      <div className="flex h-full items-center justify-center bg-black text-sm text-zinc-500" data-testid="preview-pane">
        No file selected !!
      </div>
    );
  }

  const canExpand = preview !== null && preview.type !== 'unsupported';
  return (
    <div className="flex h-full flex-col" data-testid="preview-pane">
      <div className="relative min-h-0 flex-[1] overflow-hidden bg-black/40">
        <PreviewContent entry={entry} preview={preview} loading={previewLoading} />
        {canExpand && (
          <button
            type="button"
            title="Expand Preview"
            aria-label="Expand Preview"
            onClick={() => useViewStore.getState().setExpandMode(true)}
            className="absolute right-2 top-2 flex h-8 w-8 items-center justify-center rounded-md border border-white/10 bg-zinc-900/80 text-zinc-300 hover:text-white"
          >
            <Maximize2 size={15} aria-hidden="true" />
          </button>
        )}
      </div>
      <div className="custom-scrollbar flex min-h-0 flex-[1.5] flex-col gap-4 overflow-y-auto border-t border-white/10 p-4">
        <div className="flex items-center gap-2">
          {searching ? (
            <span className="flex-1">
              <Skeleton height={18} />
            </span>
          ) : (
            <h3 className="min-w-0 flex-1 truncate text-base font-semibold text-zinc-50" title={name} data-testid="preview-name">
              {name}
            </h3>
          )}
          <StepButtons />
          <button
            type="button"
            title="Reveal in File Explorer"
            aria-label="Reveal in File Explorer"
            onClick={() => revealInFolder(path)}
            className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md border border-white/10 bg-white/5 text-zinc-300 hover:text-white"
          >
            <FolderOpen size={15} aria-hidden="true" />
          </button>
        </div>
        <div className="flex flex-col gap-3">
          <Detail label="Type" value={entryType(entry)} loading={searching} />
          <Detail label="Size" value={entrySize(entry) || '-'} loading={searching} />
          <Detail label="Location" value={entry.path} loading={searching} stacked />
          <Detail label="Date" value={entryDate(entry)} loading={searching} />
        </div>
      </div>
    </div>
  );
}

export function ExpandedPreview() {
  const entry = useFileStore((s) => s.currentFile);
  const list = useShownList();
  // Left and Right step through the list while the overlay is open.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      if ((e.target as HTMLElement | null)?.closest?.('input, textarea, video, [role="dialog"][aria-modal="true"]')) return;
      if (stepSelection(list, e.key === 'ArrowLeft' ? -1 : 1)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [list]);
  const preview = usePreviewStore((s) => s.preview);
  const previewLoading = usePreviewStore((s) => s.previewLoading);
  // Drawn transparent first, then faded in.
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setShown(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  if (!entry) return null;
  return (
    <div
      // Inline, so that the page's own rule for its children cannot take the
      // overlay out of its fixed place.
      style={{ position: 'fixed', inset: 0, zIndex: 50, opacity: shown ? 1 : 0 }}
      className="flex transition-opacity duration-300 flex-col overflow-hidden bg-black/70 p-5 backdrop-blur-md"
      role="dialog"
      aria-label="Expanded preview"
      data-testid="expanded-preview"
    >
      <div className="flex min-h-0 flex-1 flex-col overflow-hidden rounded-xl border border-white/10 bg-zinc-950/90 shadow-2xl shadow-black">
        <div className="flex shrink-0 items-center gap-3 bg-[#262626] px-4 py-2.5">
          <span className="min-w-0 flex-1 truncate text-sm font-medium text-zinc-100" title={entry.name}>
            {entry.name}
          </span>
          <span
            className="flex shrink-0 items-center gap-1.5 rounded-md border border-white/10 bg-black/30 px-2 py-1 text-xs text-zinc-300"
            data-testid="preview-badge"
          >
            {preview ? (
              <FileIcon entry={entry} className="h-4 w-4" />
            ) : (
              <img src="/icons/file.svg" alt="" className="h-4 w-4" />
            )}
            {badgeLabel(preview, entry.path)}
          </span>
          <StepButtons />
          <button
            type="button"
            title="Close"
            aria-label="Close preview"
            onClick={() => useViewStore.getState().setExpandMode(false)}
            className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-zinc-400 hover:bg-white/10 hover:text-white"
          >
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        <div className="flex min-h-0 flex-1 items-center justify-center overflow-hidden">
          <div className="h-full w-full">
            <PreviewContent entry={entry} preview={preview} loading={previewLoading} />
          </div>
        </div>
      </div>
    </div>
  );
}

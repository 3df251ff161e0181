import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ArrowUp } from 'lucide-react';
import { ALLOW_ZOOM_CLASS } from '../../lib/zoomGuard';
import { BOOKMARK_GROUP_ROOT } from '../../lib/paths';
import { useFileStore, useSearchStore, useViewStore, type ViewMode } from '../../stores';
import { useExplorerActions } from './actions';
import { DETAIL_COLUMNS, ROW_COLUMNS, ROW_LEFT, ROW_RIGHT, ROW_TAIL } from './entries';
import { viewForZoom, zoomAfterWheel, zoomPercent } from './layout';
import { PAGE_SIZE, filterFiles, isSummaryCard, nextVisibleCount, sortFiles } from './pipeline';
import { GridPlaceholders, ListPlaceholders, PlaceholderStatusBar } from './Placeholders';
import { SummaryCard } from './SummaryCards';
import { GridView, ListView } from './views';

// The box that shows the current list: the path bar, the grid or list (or a
// summary card, placeholders, or "No files found") and the status bar. It
// owns Ctrl+wheel zoom over itself.

/** Wheel notches arriving closer together than this make one zoom step. */
const ZOOM_SETTLE_MS = 16;
/** The mouse's back button. */
const BACK_BUTTON = 3;

function PathBar() {
  const currentPath = useFileStore((s) => s.currentPath);
  const { navigateTo, navigateUp } = useExplorerActions();
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const shown = currentPath === BOOKMARK_GROUP_ROOT ? 'Bookmarks' : currentPath;

  return (
    <div className="flex h-10 shrink-0 items-center gap-2 border-b border-white/5 px-4" data-testid="path-bar">
      <span className="shrink-0 text-xs font-medium text-zinc-500">Path:</span>
      {editing ? (
        <input
          autoFocus
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              setEditing(false);
              navigateTo(text);
            } else if (e.key === 'Escape') {
              e.preventDefault();
              setEditing(false);
            }
          }}
          onBlur={() => setEditing(false)}
          aria-label="Path"
          spellCheck={false}
          className="h-7 min-w-0 flex-1 rounded-md border border-cyan-400/30 bg-black/40 px-2 font-mono text-xs text-zinc-100 focus:outline-none"
        />
      ) : (
        <span
          role="button"
          tabIndex={0}
          title={shown}
          onClick={() => {
            setText(shown);
            setEditing(true);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              setText(shown);
              setEditing(true);
            }
          }}
          className="h-7 min-w-0 flex-1 cursor-text truncate rounded-md px-2 font-mono text-xs leading-7 text-zinc-300 hover:bg-white/5"
          data-testid="path-text"
        >
          {shown}
        </span>
      )}
      <button
        type="button"
        title="Go Up"
        aria-label="Go Up"
        onClick={navigateUp}
        className="flex h-7 shrink-0 items-center gap-1 rounded-md border border-white/10 bg-white/5 px-2 text-[11px] text-zinc-300"
      >
        <ArrowUp size={13} aria-hidden="true" />
        Go Up
      </button>
    </div>
  );
}

function ListHeader() {
  const [open, setOpen] = useState(true);
  return (
    <div className="shrink-0 px-2" data-testid="list-header">
      <div
        className="overflow-hidden transition-[max-height,opacity] duration-300 ease-in-out"
        style={{ maxHeight: open ? 40 : 0, opacity: open ? 1 : 0 }}
      >
        <div
          className="grid items-center px-3 py-2 text-[11px] font-semibold uppercase tracking-wider text-zinc-500"
          style={{ gridTemplateColumns: ROW_COLUMNS }}
        >
          <div className={ROW_LEFT}>
            <span>Name</span>
          </div>
          <div className={ROW_RIGHT}>
            {DETAIL_COLUMNS.map((c) => (
              <span key={c.key} className={c.className} style={{ width: c.width }}>
                {c.label}
              </span>
            ))}
            <span className="shrink-0" style={{ width: ROW_TAIL }} />
          </div>
        </div>
      </div>
      <button
        type="button"
        aria-label="Toggle view"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex h-3.5 w-full items-center justify-center rounded-sm border-b border-white/5"
      >
        <img
          src="/svgs/ArrowUp.svg"
          alt="Toggle view"
          width={10}
          height={10}
          className="transition-transform duration-300"
          style={{ transform: open ? 'none' : 'rotate(180deg)' }}
        />
      </button>
    </div>
  );
}

function StatusBar({ zoom, view, count }: { zoom: number; view: ViewMode; count: number }) {
  return (
    <div
      className="flex h-8 shrink-0 items-center justify-between border-t border-white/5 px-4 text-[11px] text-zinc-500"
      data-testid="status-bar"
    >
      <span className="tabular-nums" data-testid="zoom-level">
        {zoomPercent(zoom)}
      </span>
      <span data-testid="status-items">
        View: {view} | Items: <span className="tabular-nums text-zinc-300">{count}</span>
      </span>
    </div>
  );
}

/** The zoom that Ctrl+wheel over `el` drives, and the view that follows it. */
function useWheelZoom(el: HTMLElement | null) {
  const zoomLevel = useViewStore((s) => s.zoomLevel);

  useEffect(() => {
    if (!el) return;
    let timer = 0;
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      e.stopPropagation();
      // The step starts from the zoom at the time of the last notch.
      const from = useViewStore.getState().zoomLevel;
      const dy = e.deltaY;
      window.clearTimeout(timer);
      timer = window.setTimeout(() => useViewStore.getState().setZoomLevel(zoomAfterWheel(from, dy)), ZOOM_SETTLE_MS);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      window.clearTimeout(timer);
      el.removeEventListener('wheel', onWheel);
    };
  }, [el]);

  // Whenever the zoom changes, the view follows it.
  const previous = useRef(zoomLevel);
  useEffect(() => {
    if (previous.current === zoomLevel) return;
    previous.current = zoomLevel;
    useViewStore.getState().setView(viewForZoom(zoomLevel));
  }, [zoomLevel]);
}

export function ResultBox() {
  const files = useFileStore((s) => s.files);
  const loading = useSearchStore((s) => s.loading);
  const filter = useViewStore((s) => s.filter);
  const sort = useViewStore((s) => s.sort);
  const sortOrder = useViewStore((s) => s.sortOrder);
  const view = useViewStore((s) => s.view);
  const zoom = useViewStore((s) => s.zoomLevel);
  const { navigateUp } = useExplorerActions();
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  useWheelZoom(box);

  const filtered = useMemo(() => filterFiles(files, filter), [files, filter]);
  const sorted = useMemo(() => sortFiles(filtered, sort, sortOrder), [filtered, sort, sortOrder]);

  // The page size goes back to its first step whenever a new list arrives.
  const [paging, setPaging] = useState({ source: files, count: PAGE_SIZE });
  const visibleCount = paging.source === files ? paging.count : PAGE_SIZE;
  const page = useMemo(() => sorted.slice(0, Math.min(visibleCount, sorted.length)), [sorted, visibleCount]);
  const total = sorted.length;
  const grow = useCallback(
    () =>
      setPaging((p) => {
        const current = p.source === files ? p.count : PAGE_SIZE;
        const next = nextVisibleCount(current, total);
        return next === current && p.source === files ? p : { source: files, count: next };
      }),
    [files, total],
  );

  // The mouse's back button goes up a folder while the result box is shown.
  useEffect(() => {
    const onUp = (e: MouseEvent) => {
      if (e.button !== BACK_BUTTON) return;
      e.preventDefault();
      navigateUp();
    };
    window.addEventListener('mouseup', onUp);
    return () => window.removeEventListener('mouseup', onUp);
  }, [navigateUp]);

  let content;
  let statusBar = <StatusBar zoom={zoom} view={view} count={filtered.length} />;
  if (loading) {
    content = view === 'list' ? <ListPlaceholders /> : <GridPlaceholders />;
    statusBar = <PlaceholderStatusBar view={view} />;
  } else if (filtered.length === 0) {
    content = (
      <div className="flex min-h-0 flex-1 items-center justify-center text-sm text-zinc-500" data-testid="no-files">
        No files found
      </div>
    );
  } else if (isSummaryCard(filtered)) {
    content = <SummaryCard entry={filtered[0]} />;
  } else if (view === 'grid') {
    content = <GridView page={page} total={total} zoom={zoom} onNearEnd={grow} listIdentity={files} />;
  } else {
    content = <ListView page={page} total={total} zoom={zoom} onNearEnd={grow} listIdentity={files} />;
  }

  const showListHeader = view === 'list' && !loading && files.length > 0 && !isSummaryCard(filtered);

  return (
    <div
      ref={setBox}
      className={`${ALLOW_ZOOM_CLASS} flex h-full min-h-0 min-w-0 flex-1 flex-col overflow-hidden rounded-xl border border-white/5 bg-zinc-950 shadow-xl shadow-black/40`}
      data-testid="result-box"
      data-view={view}
    >
      <PathBar />
      {showListHeader && <ListHeader />}
      {content}
      {statusBar}
    </div>
  );
}

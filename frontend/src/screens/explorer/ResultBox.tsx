import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { ArrowDown, ArrowUp, X } from 'lucide-react';
import { ALLOW_ZOOM_CLASS } from '../../lib/zoomGuard';
import { BOOKMARK_GROUP_ROOT } from '../../lib/paths';
import type { FileInfo } from '../../lib/types';
import {
  canGoUp,
  driveRoots,
  selectedEntries,
  useFileStore,
  useSearchStore,
  useViewStore,
  type SortKey,
  type ViewMode,
} from '../../stores';
import { useExplorerActions } from './actions';
import { openEntryMenu } from './ContextMenu';
import { DETAIL_COLUMNS, ROW_COLUMNS, ROW_LEFT, ROW_MIDDLE, ROW_RIGHT, ROW_TAIL } from './entries';
import { isMoveKey, moveTarget } from './keys';
import { viewForZoom, zoomAfterWheel, zoomPercent } from './layout';
import { FILTER_LABELS, PAGE_SIZE, SORT_LABELS, filterFiles, isSummaryCard, nextVisibleCount, sortFiles } from './pipeline';
import { GridPlaceholders, ListPlaceholders, PlaceholderStatusBar } from './Placeholders';
import { SummaryCard } from './SummaryCards';
import { GridView, ListView, type ViewNav } from './views';

// The box that shows the current list: the path bar, the grid or list (or a
// summary card, placeholders, or "No files found") and the status bar. It
// owns Ctrl+wheel zoom over itself.

/** Wheel notches arriving closer together than this make one zoom step. */
const ZOOM_SETTLE_MS = 16;
/** The mouse's back button. */
const BACK_BUTTON = 3;

function PathBar() {
  const currentPath = useFileStore((s) => s.currentPath);
  const listKind = useFileStore((s) => s.listKind);
  const fileTree = useFileStore((s) => s.fileTree);
  const lastQuery = useSearchStore((s) => s.lastSearch?.query ?? '');
  const { navigateTo, navigateUp } = useExplorerActions();
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const folder = currentPath === BOOKMARK_GROUP_ROOT ? 'Bookmarks' : currentPath;
  // While search results are shown, the bar says so instead of naming a
  // folder that is not on screen.
  const searching = listKind === 'search';
  const shown = searching ? `Search results for "${lastQuery.trim()}"` : folder;
  const upAllowed = canGoUp(currentPath, driveRoots(fileTree));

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
          aria-label={`Path: ${shown}. Press Enter to edit`}
          onClick={() => {
            setText(folder);
            setEditing(true);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              setText(folder);
              setEditing(true);
            }
          }}
          className={`h-7 min-w-0 flex-1 cursor-text truncate rounded-md px-2 text-xs leading-7 hover:bg-white/5 ${searching ? 'text-cyan-200' : 'font-mono text-zinc-300'}`}
          data-testid="path-text"
        >
          {shown}
        </span>
      )}
      <button
        type="button"
        title={upAllowed ? 'Go Up' : 'Already at the top of this drive'}
        aria-label="Go Up"
        disabled={!upAllowed}
        onClick={navigateUp}
        className="flex h-7 shrink-0 items-center gap-1 rounded-md border border-white/10 bg-white/5 px-2 text-[11px] text-zinc-300 disabled:opacity-40"
      >
        <ArrowUp size={13} aria-hidden="true" />
        Go Up
      </button>
    </div>
  );
}

/** A column title that sorts by its column (again: the other way round). */
function SortTitle({ sortKey, label, className = '', style }: { sortKey: SortKey; label: string; className?: string; style?: React.CSSProperties }) {
  const sort = useViewStore((s) => s.sort);
  const order = useViewStore((s) => s.sortOrder);
  const active = sort === sortKey;
  return (
    <span className={className} style={style} data-testid="column-title">
      <button
        type="button"
        aria-pressed={active}
        title={`Sort by ${label}`}
        onClick={() => useViewStore.getState().setSort(sortKey)}
        className={`inline-flex max-w-full items-center gap-1 uppercase tracking-wider ${active ? 'text-cyan-200' : 'text-zinc-400'} hover:text-zinc-100`}
      >
        <span className="truncate">{label}</span>
        {active && (order === 'asc' ? <ArrowUp size={10} aria-hidden="true" /> : <ArrowDown size={10} aria-hidden="true" />)}
      </button>
    </span>
  );
}

function ListHeader() {
  const [open, setOpen] = useState(true);
  return (
    <div className="shrink-0 px-2" data-testid="list-header">
      <div
        className="overflow-hidden transition-[max-height,opacity] duration-300 ease-in-out"
        style={{ maxHeight: open ? 40 : 0, opacity: open ? 1 : 0 }}
        aria-hidden={!open || undefined}
        inert={!open || undefined}
      >
        <div
          className="grid items-center px-3 py-2 text-[11px] font-semibold"
          style={{ gridTemplateColumns: ROW_COLUMNS }}
        >
          <div className={ROW_LEFT}>
            <SortTitle sortKey="name" label="Name" />
          </div>
          <div className={ROW_MIDDLE}>
            <SortTitle sortKey="location" label="Location" />
          </div>
          <div className={ROW_RIGHT}>
            {DETAIL_COLUMNS.map((c) => (
              <SortTitle key={c.key} sortKey={c.key} label={c.label} className={`${c.className} block`} style={{ width: c.width }} />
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

/** The active filter and sort as chips; each chip's cross clears what it shows. */
function Chips() {
  const filter = useViewStore((s) => s.filter);
  const sort = useViewStore((s) => s.sort);
  const order = useViewStore((s) => s.sortOrder);
  if (filter === 'all' && sort === 'relevance') return null;
  const filterLabel = FILTER_LABELS.find(([k]) => k === filter)?.[1] ?? filter;
  const sortLabel = SORT_LABELS.find(([k]) => k === sort)?.[1] ?? sort;
  const chip = (id: string, text: string, clearLabel: string, clear: () => void) => (
    <span
      key={id}
      data-testid={`chip-${id}`}
      className="flex items-center gap-1 rounded-full border border-cyan-400/30 bg-cyan-400/10 py-0.5 pl-2.5 pr-1 text-[11px] text-cyan-100"
    >
      {text}
      <button type="button" aria-label={clearLabel} title={clearLabel} onClick={clear} className="rounded-full p-0.5 hover:bg-white/10">
        <X size={11} aria-hidden="true" />
      </button>
    </span>
  );
  return (
    <div className="flex shrink-0 flex-wrap items-center gap-2 border-b border-white/5 px-4 py-1.5" data-testid="chips">
      {filter !== 'all' &&
        chip('filter', `Filter: ${filterLabel}`, 'Clear filter', () => useViewStore.getState().setFilter('all'))}
      {sort !== 'relevance' &&
        chip('sort', `Sort: ${sortLabel} ${order === 'asc' ? '↑' : '↓'}`, 'Back to relevance order', () => useViewStore.getState().clearSort())}
    </div>
  );
}

/** What the box says when there is nothing to draw. */
function EmptyState({ hidden }: { hidden: number }) {
  const listKind = useFileStore((s) => s.listKind);
  const listError = useFileStore((s) => s.listError);
  const currentPath = useFileStore((s) => s.currentPath);
  const filter = useViewStore((s) => s.filter);
  const filterLabel = FILTER_LABELS.find(([k]) => k === filter)?.[1] ?? filter;
  let text: string;
  let hint = '';
  if (hidden > 0) {
    text = 'No files found';
  } else if (listKind === 'none') {
    text = 'Type a name and press Enter to search';
    hint = 'Press / to jump to the search bar';
  } else if (listKind === 'folder' && listError) {
    text = `Cannot open "${currentPath}"`;
    hint = listError;
  } else if (listKind === 'folder' && hidden === 0) {
    text = 'This folder is empty';
  } else if (listKind === 'bookmarks' && hidden === 0) {
    text = 'No items in this group';
  } else {
    text = 'No files found';
  }
  return (
    <div
      className="flex min-h-0 flex-1 flex-col items-center justify-center gap-2 text-sm text-zinc-400"
      data-testid={text === 'No files found' ? 'no-files' : 'empty-state'}
      role={listError ? 'alert' : 'status'}
    >
      <span>{text}</span>
      {hint && <span className="max-w-md text-center text-xs text-zinc-400">{hint}</span>}
      {hidden > 0 && (
        <span className="text-xs text-zinc-400" data-testid="filter-hint">
          {hidden === 1 ? '1 entry is' : `${hidden} entries are`} hidden by the filter "{filterLabel}".{' '}
          <button type="button" className="text-cyan-300 underline" onClick={() => useViewStore.getState().setFilter('all')}>
            Show all
          </button>
        </span>
      )}
    </div>
  );
}

function StatusBar({ zoom, view, count }: { zoom: number; view: ViewMode; count: number }) {
  const listKind = useFileStore((s) => s.listKind);
  const lastSearch = useSearchStore((s) => s.lastSearch);
  // Only what is in the list counts (a folder tree click keeps the selection of the folder before).
  const selectedCount = useFileStore((s) => (s.selected.size > 1 ? s.files.filter((f) => s.selected.has(f.path)).length : 0));
  return (
    <div
      className="flex h-8 shrink-0 items-center justify-between gap-4 border-t border-white/5 px-4 text-[11px] text-zinc-400"
      data-testid="status-bar"
    >
      <span className="flex items-center gap-4">
        <span className="tabular-nums" data-testid="zoom-level">
          {zoomPercent(zoom)}
        </span>
        {listKind === 'search' && lastSearch && (
          <span className="tabular-nums" data-testid="search-summary" role="status">
            {lastSearch.count === 1 ? '1 result' : `${lastSearch.count} results`} in {lastSearch.elapsedMs} ms
          </span>
        )}
        {selectedCount > 1 && <span data-testid="selection-count">{selectedCount} selected</span>}
      </span>
      <span data-testid="status-items">
        View: {view} | Items: <span className="tabular-nums text-zinc-200">{count}</span>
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

/** Whether a key press belongs to a text field or an open menu or dialog
 *  rather than to the result views. */
function keyIsElsewhere(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el?.closest?.('input, textarea, select, [role="menu"], [role="dialog"], [contenteditable="true"]');
}

export function ResultBox() {
  const files = useFileStore((s) => s.files);
  const listKind = useFileStore((s) => s.listKind);
  const loading = useSearchStore((s) => s.loading);
  const lastQuery = useSearchStore((s) => s.lastSearch?.query ?? '');
  const filter = useViewStore((s) => s.filter);
  const sort = useViewStore((s) => s.sort);
  const sortOrder = useViewStore((s) => s.sortOrder);
  const view = useViewStore((s) => s.view);
  const zoom = useViewStore((s) => s.zoomLevel);
  const actions = useExplorerActions();
  const { navigateUp } = actions;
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
    const onUp = (e: globalThis.MouseEvent) => {
      if (e.button !== BACK_BUTTON) return;
      e.preventDefault();
      navigateUp();
    };
    window.addEventListener('mouseup', onUp);
    return () => window.removeEventListener('mouseup', onUp);
  }, [navigateUp]);

  const navRef = useRef<ViewNav>({ columns: 1, pageRows: 10 });
  const [focusRequest, setFocusRequest] = useState<{ index: number } | null>(null);
  const query = listKind === 'search' ? lastQuery : '';

  // Clicks: alone selects one entry; Shift extends from the anchor; Ctrl or
  // Cmd adds or takes out one. A right-click keeps a selection it falls in.
  const pageRef = useRef(page);
  pageRef.current = page;
  const handlers = useMemo(
    () => ({
      onPick: (entry: FileInfo, index: number, e: MouseEvent) => {
        const store = useFileStore.getState();
        if (e.shiftKey) {
          const list = pageRef.current;
          const from = Math.max(0, list.findIndex((f) => f.path === store.anchor));
          store.selectMany(list.slice(Math.min(from, index), Math.max(from, index) + 1), entry);
        } else if (e.ctrlKey || e.metaKey) {
          store.toggleSelected(entry);
        } else {
          store.setCurrentFile(entry);
        }
      },
      onOpen: (entry: FileInfo) => actions.openFile(entry),
      onMenu: (entry: FileInfo, _index: number, e: MouseEvent) => {
        e.preventDefault();
        const store = useFileStore.getState();
        if (!store.selected.has(entry.path)) store.setCurrentFile(entry);
        openEntryMenu(e.clientX, e.clientY, entry, selectedEntries());
      },
    }),
    [actions],
  );

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (keyIsElsewhere(e.target) || sorted.length === 0 || isSummaryCard(sorted)) return;
    const store = useFileStore.getState();
    const current = store.currentFile;
    const at = current ? sorted.findIndex((f) => f.path === current.path) : -1;
    const ctrl = e.ctrlKey || e.metaKey;
    const key = e.key;

    if (isMoveKey(key) && !ctrl) {
      const nav = navRef.current;
      const to = moveTarget(key, at, sorted.length, view === 'grid' ? nav.columns : 1, nav.pageRows);
      if (to === null) return;
      e.preventDefault();
      const target = sorted[to];
      if (e.shiftKey) {
        const anchorAt = Math.max(0, sorted.findIndex((f) => f.path === store.anchor));
        store.selectMany(sorted.slice(Math.min(anchorAt, to), Math.max(anchorAt, to) + 1), target);
      } else {
        store.setCurrentFile(target);
      }
      // Entries past the page are handed to the view first.
      if (to >= visibleCount) setPaging({ source: files, count: Math.min(total, Math.ceil((to + 1) / PAGE_SIZE) * PAGE_SIZE) });
      setFocusRequest({ index: to });
      return;
    }
    const lower = key.toLowerCase();
    if (ctrl && lower === 'a') {
      e.preventDefault();
      store.selectMany(sorted, current ?? sorted[0], store.anchor ?? sorted[0].path);
      return;
    }
    if (ctrl && (lower === 'c' || lower === 'x' || lower === 'v')) {
      const run = lower === 'c' ? actions.copy : lower === 'x' ? actions.cut : actions.paste;
      if (!run) return;
      e.preventDefault();
      run();
      return;
    }
    if (ctrl || e.altKey) return;
    if (key === 'Enter' && current) {
      e.preventDefault();
      actions.openFile(current);
    } else if (key === 'F2' && current) {
      e.preventDefault();
      actions.rename?.();
    } else if (key === 'Delete' && current) {
      e.preventDefault();
      actions.remove?.();
    } else if ((key === 'ContextMenu' || (key === 'F10' && e.shiftKey)) && current) {
      e.preventDefault();
      const el = (e.target as HTMLElement).closest('[data-index]') ?? (e.target as HTMLElement);
      const r = el.getBoundingClientRect();
      openEntryMenu(r.left + Math.min(24, r.width / 2), r.top + r.height / 2, current, selectedEntries());
    }
  };

  let content;
  let statusBar = <StatusBar zoom={zoom} view={view} count={filtered.length} />;
  if (loading) {
    content = view === 'list' ? <ListPlaceholders /> : <GridPlaceholders />;
    statusBar = <PlaceholderStatusBar view={view} />;
  } else if (filtered.length === 0) {
    content = <EmptyState hidden={files.length} />;
  } else if (isSummaryCard(filtered)) {
    content = <SummaryCard entry={filtered[0]} />;
  } else {
    const props = {
      page,
      total,
      zoom,
      onNearEnd: grow,
      listIdentity: files,
      query,
      showFolder: listKind === 'search',
      handlers,
      focusRequest,
      navRef,
    };
    content = view === 'grid' ? <GridView {...props} /> : <ListView {...props} />;
  }

  const showListHeader = view === 'list' && !loading && filtered.length > 0 && !isSummaryCard(filtered);

  return (
    <div
      ref={setBox}
      className={`${ALLOW_ZOOM_CLASS} flex h-full min-h-0 min-w-0 flex-1 flex-col overflow-hidden rounded-xl border border-white/5 bg-zinc-950 shadow-xl shadow-black/40`}
      data-testid="result-box"
      data-view={view}
      onKeyDown={onKeyDown}
    >
      <PathBar />
      <Chips />
      {showListHeader && <ListHeader />}
      {content}
      {statusBar}
    </div>
  );
}

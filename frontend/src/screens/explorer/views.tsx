import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { createPortal } from 'react-dom';
import { useVirtualizer } from '@tanstack/react-virtual';
import { folderText } from '../../lib/format';
import type { FileInfo } from '../../lib/types';
import { useFileStore } from '../../stores';
import { useExplorerActions } from './actions';
import { FileCard, FileRow, type CardSize, type EntryHandlers, type RowSize } from './entries';
import { DEFAULT_AREA_WIDTH, GRID_GAP, GRID_OVERSCAN, OVERSCAN, chunkRows, gridMetrics, listMetrics } from './layout';
import { nearEnd } from './pipeline';

// The grid and list views. Both draw only the rows in view plus a few more on
// each side (OVERSCAN list rows, GRID_OVERSCAN card rows), and report when the
// scroll position nears the end so that the result box can hand them the next
// page.

/** What the result box's keys need from the view on screen. */
export interface ViewNav {
  /** Entries to a row (1 in the list). */
  columns: number;
  /** Rows that fit in view (Page Up/Down). */
  pageRows: number;
}

export interface ViewProps {
  /** The entries to draw (one page of the sorted list). */
  page: readonly FileInfo[];
  /** Entries in the whole sorted list; the views ask for more while page is shorter. */
  total: number;
  zoom: number;
  onNearEnd: () => void;
  /** Changes whenever a new list arrives; the view goes back to its top. */
  listIdentity: unknown;
  /** The words of the search that found the list, highlighted in names. */
  query: string;
  /** Grid cards show their folder on a second line. */
  showFolder: boolean;
  /** A click, double-click or right-click on an entry. */
  handlers: Pick<EntryHandlers, 'onPick' | 'onOpen' | 'onMenu'>;
  /** Scrolls to an entry and gives it the keyboard focus ({index} changes each time). */
  focusRequest: { index: number } | null;
  navRef: MutableRefObject<ViewNav>;
}

/** Selection, focus and cut state every entry needs. */
function useEntryState(page: readonly FileInfo[]) {
  const currentFile = useFileStore((s) => s.currentFile);
  const selected = useFileStore((s) => s.selected);
  const clipboard = useFileStore((s) => s.clipboard);
  const actions = useExplorerActions();
  const cut = useMemo(() => {
    if (clipboard?.operation !== 'move') return new Set<string>();
    return new Set(clipboard.items ? clipboard.items.map((i) => i.path) : [clipboard.path]);
  }, [clipboard]);
  const focusIndex = Math.max(0, currentFile ? page.findIndex((f) => f.path === currentFile.path) : 0);
  const isSelected = (entry: FileInfo) =>
    selected.has(entry.path) || (currentFile !== null && entry.path === currentFile.path && entry.name === currentFile.name);
  return { isSelected, focusIndex, cut, Bookmarker: actions.BookmarkButton };
}

/** Scroll handling shared by both views: paging near the end, and back to the
 *  top when a new list arrives. */
function useScrollPaging(
  scrollRef: React.RefObject<HTMLDivElement | null>,
  { page, total, onNearEnd, listIdentity }: Pick<ViewProps, 'page' | 'total' | 'onNearEnd' | 'listIdentity'>,
) {
  const check = useCallback(() => {
    const el = scrollRef.current;
    if (!el || page.length >= total) return;
    if (nearEnd(el.scrollTop, el.clientHeight, el.scrollHeight)) onNearEnd();
  }, [scrollRef, page.length, total, onNearEnd]);

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (el) el.scrollTop = 0;
  }, [scrollRef, listIdentity]);

  // A page that does not fill the box leaves nothing to scroll: ask at once.
  useEffect(() => {
    check();
  }, [check]);

  return check;
}

/** Scrolls a requested entry into view and focuses it once it is drawn. */
function useFocusRequest(
  scrollRef: React.RefObject<HTMLDivElement | null>,
  request: ViewProps['focusRequest'],
  scrollTo: (index: number) => void,
) {
  useEffect(() => {
    if (!request) return;
    scrollTo(request.index);
    let frame = 0;
    let tries = 0;
    const focus = () => {
      const el = scrollRef.current?.querySelector<HTMLElement>(`[data-index="${request.index}"]`);
      if (el) {
        el.focus({ preventScroll: true });
        return;
      }
      // The virtualiser draws the row a frame or two after the scroll.
      if (++tries < 10) frame = requestAnimationFrame(focus);
    };
    focus();
    return () => cancelAnimationFrame(frame);
    // The request object changes on every key press.
  }, [request]);
}

/** The measured width of an element (DEFAULT_AREA_WIDTH until measured). */
function useSize(ref: React.RefObject<HTMLElement | null>): { width: number; height: number } {
  const [size, setSize] = useState({ width: DEFAULT_AREA_WIDTH, height: 600 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      if (el.clientWidth > 0) setSize({ width: el.clientWidth, height: el.clientHeight || 600 });
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return size;
}

/** The full name and folder of the card under the pointer, in a small box above it. */
function NameTip({ tip }: { tip: { entry: FileInfo; rect: DOMRect } | null }) {
  if (!tip) return null;
  const folder = folderText(tip.entry.path);
  return createPortal(
    <div
      role="tooltip"
      data-testid="card-name-tip"
      className="pointer-events-none fixed z-50 max-w-[24rem] -translate-x-1/2 -translate-y-full rounded-md border border-white/10 bg-zinc-900/95 px-2 py-0.5 text-[11px] text-zinc-100 shadow-lg shadow-black/50"
      style={{ left: tip.rect.left + tip.rect.width / 2, top: tip.rect.top - 4 }}
    >
      <div className="truncate">{tip.entry.name}</div>
      {folder && <div className="truncate font-mono text-[10px] text-zinc-400">{folder}</div>}
    </div>,
    document.body,
  );
}

export function GridView({ page, total, zoom, onNearEnd, listIdentity, query, showFolder, handlers, focusRequest, navRef }: ViewProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const area = useSize(scrollRef);
  const metrics = gridMetrics(zoom, area.width, showFolder);
  const { isSelected, focusIndex, cut, Bookmarker } = useEntryState(page);
  const [tip, setTip] = useState<{ entry: FileInfo; rect: DOMRect } | null>(null);

  const size: CardSize = useMemo(() => {
    const m = gridMetrics(zoom, DEFAULT_AREA_WIDTH, showFolder);
    return { itemSize: m.itemSize, cardWidth: m.cardWidth, iconBox: m.iconBox, iconImage: m.iconImage, fontSize: m.fontSize };
  }, [zoom, showFolder]);
  const rows = useMemo(() => chunkRows(page, metrics.columns), [page, metrics.columns]);
  navRef.current = { columns: metrics.columns, pageRows: Math.max(1, Math.floor(area.height / metrics.rowHeight)) };

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => metrics.rowHeight,
    overscan: GRID_OVERSCAN,
    paddingStart: GRID_GAP,
    paddingEnd: GRID_GAP,
  });
  useEffect(() => {
    virtualizer.measure();
  }, [virtualizer, metrics.rowHeight]);

  const check = useScrollPaging(scrollRef, { page, total, onNearEnd, listIdentity });
  useFocusRequest(scrollRef, focusRequest, (i) => virtualizer.scrollToIndex(Math.floor(i / metrics.columns), { align: 'auto' }));
  const onHover = useCallback<NonNullable<EntryHandlers['onHover']>>((entry, el) => {
    setTip(entry && el ? { entry, rect: el.getBoundingClientRect() } : null);
  }, []);

  return (
    <div
      ref={scrollRef}
      className="custom-scrollbar min-h-0 flex-1 overflow-y-auto overflow-x-hidden bg-zinc-950"
      data-testid="grid-view"
      data-page-count={page.length}
      role="grid"
      aria-label="Results"
      aria-multiselectable="true"
      aria-rowcount={Math.ceil(total / metrics.columns)}
      onScroll={() => {
        setTip(null);
        check();
      }}
    >
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((v) => {
          const row = rows[v.index];
          if (!row) return null;
          const first = v.index * metrics.columns;
          return (
            <div
              key={v.key}
              role="row"
              aria-rowindex={v.index + 1}
              className="absolute left-0 top-0 flex"
              style={{ transform: `translateY(${v.start}px)`, gap: GRID_GAP, paddingLeft: GRID_GAP, height: metrics.itemSize }}
            >
              {row.map((entry, j) => (
                <FileCard
                  // Keyed by place, so a renamed entry keeps its element (and the keyboard focus).
                  key={first + j}
                  entry={entry}
                  index={first + j}
                  selected={isSelected(entry)}
                  focusable={first + j === focusIndex}
                  cut={cut.has(entry.path)}
                  query={query}
                  size={size}
                  showFolder={showFolder}
                  onPick={handlers.onPick}
                  onOpen={handlers.onOpen}
                  onMenu={handlers.onMenu}
                  onHover={onHover}
                  Bookmarker={Bookmarker}
                />
              ))}
            </div>
          );
        })}
      </div>
      <NameTip tip={tip} />
    </div>
  );
}

export function ListView({ page, total, zoom, onNearEnd, listIdentity, query, handlers, focusRequest, navRef }: ViewProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const area = useSize(scrollRef);
  const { isSelected, focusIndex, cut, Bookmarker } = useEntryState(page);
  const size: RowSize = useMemo(() => listMetrics(zoom), [zoom]);
  navRef.current = { columns: 1, pageRows: Math.max(1, Math.floor(area.height / size.rowHeight) - 1) };

  const virtualizer = useVirtualizer({
    count: page.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => size.rowHeight,
    overscan: OVERSCAN,
    paddingStart: 4,
    paddingEnd: 8,
  });
  useEffect(() => {
    virtualizer.measure();
  }, [virtualizer, size.rowHeight]);

  const check = useScrollPaging(scrollRef, { page, total, onNearEnd, listIdentity });
  useFocusRequest(scrollRef, focusRequest, (i) => virtualizer.scrollToIndex(i, { align: 'auto' }));

  return (
    <div
      ref={scrollRef}
      className="custom-scrollbar min-h-0 flex-1 overflow-y-auto overflow-x-hidden bg-zinc-950 px-2"
      data-testid="list-view"
      data-page-count={page.length}
      role="grid"
      aria-label="Results"
      aria-multiselectable="true"
      aria-rowcount={total}
      onScroll={check}
    >
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((v) => {
          const entry = page[v.index];
          if (!entry) return null;
          return (
            <div
              key={v.key}
              role="presentation"
              className="absolute left-0 top-0 w-full"
              style={{ transform: `translateY(${v.start}px)`, height: size.rowHeight }}
            >
              <FileRow
                entry={entry}
                index={v.index}
                selected={isSelected(entry)}
                focusable={v.index === focusIndex}
                cut={cut.has(entry.path)}
                query={query}
                size={size}
                onPick={handlers.onPick}
                onOpen={handlers.onOpen}
                onMenu={handlers.onMenu}
                Bookmarker={Bookmarker}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}


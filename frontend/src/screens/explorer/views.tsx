import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useVirtualizer } from '@tanstack/react-virtual';
import type { FileInfo } from '../../lib/types';
import { useFileStore } from '../../stores';
import { useExplorerActions } from './actions';
import { FileCard, FileRow, type CardSize, type EntryHandlers, type RowSize } from './entries';
import { DEFAULT_AREA_WIDTH, GRID_GAP, OVERSCAN, chunkRows, gridMetrics, listMetrics } from './layout';
import { nearEnd } from './pipeline';

// The grid and list views. Both draw only the rows in view plus OVERSCAN on
// each side, and report when the scroll position nears the end so that the
// result box can hand them the next page.

export interface ViewProps {
  /** The entries to draw (one page of the sorted list). */
  page: readonly FileInfo[];
  /** Entries in the whole sorted list; the views ask for more while page is shorter. */
  total: number;
  zoom: number;
  onNearEnd: () => void;
  /** Changes whenever a new list arrives; the view goes back to its top. */
  listIdentity: unknown;
}

function isSame(a: FileInfo, b: FileInfo | null): boolean {
  return b !== null && a.path === b.path && a.name === b.name;
}

/** Selection, cut state and the click handlers every entry needs. */
function useEntryState() {
  const currentFile = useFileStore((s) => s.currentFile);
  const clipboard = useFileStore((s) => s.clipboard);
  const actions = useExplorerActions();
  const onSelect = useCallback((entry: FileInfo) => useFileStore.getState().setCurrentFile(entry), []);
  const openFile = actions.openFile;
  const onOpen = useCallback((entry: FileInfo) => openFile(entry), [openFile]);
  const cutPath = clipboard?.operation === 'move' ? clipboard.path : null;
  return { currentFile, cutPath, onSelect, onOpen, Bookmarker: actions.BookmarkButton };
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

/** The measured width of an element (DEFAULT_AREA_WIDTH until measured). */
function useWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(DEFAULT_AREA_WIDTH);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      if (el.clientWidth > 0) setWidth(el.clientWidth);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return width;
}

/** The full name of the card under the pointer, in a small box above it. */
function NameTip({ tip }: { tip: { name: string; rect: DOMRect } | null }) {
  if (!tip) return null;
  return createPortal(
    <div
      role="tooltip"
      data-testid="card-name-tip"
      className="pointer-events-none fixed z-50 max-w-[20rem] -translate-x-1/2 -translate-y-full truncate rounded-md border border-white/10 bg-zinc-900/95 px-2 py-0.5 text-[11px] text-zinc-100 shadow-lg shadow-black/50"
      style={{ left: tip.rect.left + tip.rect.width / 2, top: tip.rect.top - 4 }}
    >
      {tip.name}
    </div>,
    document.body,
  );
}

export function GridView({ page, total, zoom, onNearEnd, listIdentity }: ViewProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const width = useWidth(scrollRef);
  const metrics = gridMetrics(zoom, width);
  const { currentFile, cutPath, onSelect, onOpen, Bookmarker } = useEntryState();
  const [tip, setTip] = useState<{ name: string; rect: DOMRect } | null>(null);

  const size: CardSize = useMemo(() => {
    const m = gridMetrics(zoom, DEFAULT_AREA_WIDTH);
    return { itemSize: m.itemSize, cardWidth: m.cardWidth, iconBox: m.iconBox, iconImage: m.iconImage, fontSize: m.fontSize };
  }, [zoom]);
  const rows = useMemo(() => chunkRows(page, metrics.columns), [page, metrics.columns]);

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => metrics.rowHeight,
    overscan: OVERSCAN,
    paddingStart: GRID_GAP,
    paddingEnd: GRID_GAP,
  });
  useEffect(() => {
    virtualizer.measure();
  }, [virtualizer, metrics.rowHeight]);

  const check = useScrollPaging(scrollRef, { page, total, onNearEnd, listIdentity });
  const onHover = useCallback<NonNullable<EntryHandlers['onHover']>>((entry, el) => {
    setTip(entry && el ? { name: entry.name, rect: el.getBoundingClientRect() } : null);
  }, []);

  return (
    <div
      ref={scrollRef}
      className="custom-scrollbar min-h-0 flex-1 overflow-y-auto overflow-x-hidden bg-zinc-950"
      data-testid="grid-view"
      data-page-count={page.length}
      role="grid"
      aria-rowcount={rows.length}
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
              className="absolute left-0 top-0 flex"
              style={{ transform: `translateY(${v.start}px)`, gap: GRID_GAP, paddingLeft: GRID_GAP, height: metrics.itemSize }}
            >
              {row.map((entry, j) => (
                <FileCard
                  key={entry.path + '\u0000' + (first + j)}
                  entry={entry}
                  index={first + j}
                  selected={isSame(entry, currentFile)}
                  cut={cutPath !== null && cutPath === entry.path}
                  size={size}
                  onSelect={onSelect}
                  onOpen={onOpen}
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

export function ListView({ page, total, zoom, onNearEnd, listIdentity }: ViewProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const { currentFile, cutPath, onSelect, onOpen, Bookmarker } = useEntryState();
  const size: RowSize = useMemo(() => listMetrics(zoom), [zoom]);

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

  return (
    <div
      ref={scrollRef}
      className="custom-scrollbar min-h-0 flex-1 overflow-y-auto overflow-x-hidden bg-zinc-950 px-2"
      data-testid="list-view"
      data-page-count={page.length}
      role="table"
      aria-rowcount={page.length}
      onScroll={check}
    >
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((v) => {
          const entry = page[v.index];
          if (!entry) return null;
          return (
            <div
              key={v.key}
              className="absolute left-0 top-0 w-full"
              style={{ transform: `translateY(${v.start}px)`, height: size.rowHeight }}
            >
              <FileRow
                entry={entry}
                index={v.index}
                selected={isSame(entry, currentFile)}
                cut={cutPath !== null && cutPath === entry.path}
                size={size}
                onSelect={onSelect}
                onOpen={onOpen}
                Bookmarker={Bookmarker}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}

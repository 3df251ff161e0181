import { useEffect, useMemo, useRef, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import * as Tooltip from '@radix-ui/react-tooltip';
import { LayoutDashboard, Search } from 'lucide-react';
import { useFileStore, useViewStore } from '../../stores';
import { ExplorerActionsContext, defaultExplorerActions, type ExplorerActions } from './actions';
import { ContextMenu, useContextMenu } from './ContextMenu';
import { ResultBox } from './ResultBox';
import { SearchHeader } from './SearchHeader';
import { Toolbar } from './Toolbar';

// The full window's working screen: the sidebar on the left, and on the right
// the search header, the toolbar and the result box (with the preview pane
// beside it while the preview is visible).

export interface ExplorerPageProps {
  /** Switches the window back to the dashboard (the sidebar's "Dashboard"). */
  onShowDashboard: () => void;
  /** Navigation, file actions, bookmarks, preview and sidebar, from the
   *  screens that own them. */
  actions?: Partial<ExplorerActions>;
}

/** The left column until the side panels hand in their own. */
function BasicSidebar({ onShowDashboard }: { onShowDashboard: () => void }) {
  return (
    <div className="flex h-full flex-col gap-4 rounded-xl border border-white/5 bg-zinc-950/70 p-4">
      <div className="flex items-center gap-2 px-1">
        <img src="/images/logo.svg" alt="" width={24} height={24} />
        <span className="text-base font-semibold tracking-tight text-zinc-50">Kestrova</span>
      </div>
      <nav className="flex flex-col gap-1">
        <button
          type="button"
          onClick={onShowDashboard}
          className="flex items-center gap-2 rounded-lg border border-transparent px-3 py-2 text-left text-sm text-zinc-300"
        >
          <LayoutDashboard size={16} aria-hidden="true" />
          Dashboard
        </button>
        <div className="flex items-center gap-2 rounded-lg border border-white/5 bg-white/5 px-3 py-2 text-sm text-zinc-100">
          <Search size={16} className="text-cyan-300" aria-hidden="true" />
          Search
        </div>
      </nav>
    </div>
  );
}

/** The narrowest the preview pane gets, and the share of the row it may take at most. */
const PANE_MIN_PX = 256;
const PANE_MAX_SHARE = 0.7;
const PANE_KEY_STEP = 32;

function clampPane(px: number, rowWidth: number): number {
  return Math.round(Math.max(PANE_MIN_PX, Math.min(px, Math.max(PANE_MIN_PX, rowWidth * PANE_MAX_SHARE))));
}

/** The bar between the result box and the preview pane: dragging it (or the
 *  Left and Right keys on it) sets the pane's width for the session. */
function PaneHandle({ row }: { row: React.RefObject<HTMLDivElement | null> }) {
  const width = useViewStore((s) => s.previewWidth);
  const current = () => {
    const pane = row.current?.querySelector<HTMLElement>('[data-testid="preview-column"]');
    return width || pane?.getBoundingClientRect().width || PANE_MIN_PX;
  };
  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    const el = e.currentTarget;
    el.setPointerCapture(e.pointerId);
    const move = (ev: PointerEvent) => {
      const r = row.current?.getBoundingClientRect();
      if (r) useViewStore.getState().setPreviewWidth(clampPane(r.right - ev.clientX, r.width));
    };
    const up = () => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', up);
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
  };
  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    e.stopPropagation();
    const rowWidth = row.current?.getBoundingClientRect().width ?? 1200;
    const step = e.key === 'ArrowLeft' ? PANE_KEY_STEP : -PANE_KEY_STEP;
    useViewStore.getState().setPreviewWidth(clampPane(current() + step, rowWidth));
  };
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize preview"
      aria-valuenow={Math.round(width || 0)}
      tabIndex={0}
      data-testid="preview-resizer"
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
      className="group flex w-2 shrink-0 cursor-col-resize items-stretch justify-center focus:outline-none"
    >
      <div className="w-px bg-white/10 group-hover:w-0.5 group-hover:bg-cyan-400/60 group-focus-visible:w-0.5 group-focus-visible:bg-cyan-400" />
    </div>
  );
}

/** Page-wide keys of the explorer: "/" or Ctrl+F to the search bar, Escape
 *  out of the expanded preview. Dialogs and menus keep their own keys. */
function useExplorerKeys() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const el = e.target as HTMLElement | null;
      const typing = !!el?.closest?.('input, textarea, select, [contenteditable="true"]');
      // Down from the search bar goes to the results.
      if (e.key === 'ArrowDown' && el?.matches?.('[data-search-input]')) {
        const first = document.querySelector<HTMLElement>('[data-testid="result-box"] [data-index][tabindex="0"]');
        if (first) {
          e.preventDefault();
          first.focus();
          if (!useFileStore.getState().currentFile) first.click();
        }
        return;
      }
      if (el?.closest?.('[role="dialog"][aria-modal="true"], [role="menu"]')) return;
      if ((e.key === '/' && !typing && !e.ctrlKey && !e.metaKey && !e.altKey) || ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'f')) {
        const input = document.querySelector<HTMLInputElement>('[data-search-input]');
        if (!input) return;
        e.preventDefault();
        input.focus();
        input.select();
      } else if (e.key === 'Escape') {
        if (useContextMenu.getState().menu) {
          useContextMenu.getState().close();
        } else if (useViewStore.getState().expandMode) {
          e.preventDefault();
          useViewStore.getState().setExpandMode(false);
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

export function ExplorerPage({ onShowDashboard, actions }: ExplorerPageProps) {
  const isPreviewVisible = useViewStore((s) => s.isPreviewVisible);
  const expandMode = useViewStore((s) => s.expandMode);
  const previewWidth = useViewStore((s) => s.previewWidth);
  const hasSelection = useFileStore((s) => s.currentFile !== null);
  const merged: ExplorerActions = useMemo(() => ({ ...defaultExplorerActions, ...actions }), [actions]);
  const showPane = isPreviewVisible && merged.previewPane !== undefined;
  const row = useRef<HTMLDivElement>(null);
  useExplorerKeys();

  return (
    <ExplorerActionsContext.Provider value={merged}>
      <Tooltip.Provider delayDuration={300}>
        <div className="explorer-backdrop flex h-full w-full gap-4 p-4" data-screen="explorer">
          <aside className="w-64 shrink-0" data-testid="sidebar">
            {merged.sidebar ?? <BasicSidebar onShowDashboard={onShowDashboard} />}
          </aside>
          <main className="flex min-w-0 flex-1 flex-col gap-3">
            <SearchHeader />
            <Toolbar />
            <div ref={row} className="flex min-h-0 flex-1">
              {showPane ? (
                <>
                  <div className="flex min-w-0 flex-[4]">
                    <ResultBox />
                  </div>
                  <PaneHandle row={row} />
                  <div
                    className={`min-w-64 ${previewWidth ? 'shrink-0' : 'flex-1'}`}
                    style={previewWidth ? { width: previewWidth } : undefined}
                    data-testid="preview-column"
                  >
                    {merged.previewPane}
                  </div>
                </>
              ) : (
                <ResultBox />
              )}
            </div>
          </main>
          {hasSelection && expandMode && merged.expandedPreview}
          <ContextMenu />
        </div>
      </Tooltip.Provider>
    </ExplorerActionsContext.Provider>
  );
}

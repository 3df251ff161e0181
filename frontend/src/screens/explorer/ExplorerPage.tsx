import { useMemo } from 'react';
import * as Tooltip from '@radix-ui/react-tooltip';
import { LayoutDashboard, Search } from 'lucide-react';
import { useFileStore, useViewStore } from '../../stores';
import { ExplorerActionsContext, defaultExplorerActions, type ExplorerActions } from './actions';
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

export function ExplorerPage({ onShowDashboard, actions }: ExplorerPageProps) {
  const isPreviewVisible = useViewStore((s) => s.isPreviewVisible);
  const expandMode = useViewStore((s) => s.expandMode);
  const hasSelection = useFileStore((s) => s.currentFile !== null);
  const merged: ExplorerActions = useMemo(() => ({ ...defaultExplorerActions, ...actions }), [actions]);
  const showPane = isPreviewVisible && merged.previewPane !== undefined;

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
            <div className="flex min-h-0 flex-1">
              {showPane ? (
                <>
                  <div className="flex min-w-0 flex-[4]">
                    <ResultBox />
                  </div>
                  <div className="min-w-64 flex-1 border-l border-white/10">{merged.previewPane}</div>
                </>
              ) : (
                <ResultBox />
              )}
            </div>
          </main>
          {hasSelection && expandMode && merged.expandedPreview}
        </div>
      </Tooltip.Provider>
    </ExplorerActionsContext.Provider>
  );
}

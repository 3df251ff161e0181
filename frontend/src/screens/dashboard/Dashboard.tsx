import { Compass, RefreshCw } from 'lucide-react';
import type { FileInfo } from '../../lib/types';
import { openPath } from '../../stores';
import { SearchBar } from '../explorer';
import { MoreMenu, reportUpdateCheck } from '../explorer/MoreMenu';
import { BookmarksStrip } from './BookmarksStrip';
import { QuickTiles } from './QuickTiles';
import { RecentList } from './RecentList';

// The start screen: greeting and search, the recently opened files, quick
// tiles and the bookmark groups.

export interface DashboardProps {
  /** Shows the explorer page ("Explore", a search from the dashboard, a group opened). */
  onExplore: () => void;
  /** Opens an entry (double-click on a recent file, "Open" in a group). */
  openFile?: (entry: FileInfo) => void;
}

export function Dashboard({ onExplore, openFile = openPath }: DashboardProps) {
  return (
    <div className="explorer-backdrop h-full w-full overflow-auto custom-scrollbar" data-screen="dashboard">
      <div className="mx-auto flex w-full max-w-[1440px] flex-col gap-4 p-4">
        <header className="flex flex-wrap items-center justify-between gap-4 rounded-xl border border-white/5 bg-zinc-950/70 px-6 py-5">
          <div className="flex shrink-0 flex-col gap-1">
            <h1 className="text-2xl font-semibold tracking-tight text-zinc-50">Welcome back, User!</h1>
            <p className="text-sm text-zinc-400">
              Access your files, manage your storage, and stay organized with ease.
            </p>
          </div>
          <div className="flex flex-1 items-center justify-end gap-3">
            <SearchBar onSearchDone={onExplore} className="w-full max-w-[28rem]" />
            <button
              type="button"
              title="Check for updates"
              aria-label="Check for updates"
              onClick={() => void reportUpdateCheck()}
              className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full border border-white/10 bg-zinc-900 text-zinc-300 hover:text-zinc-50"
            >
              <RefreshCw size={16} aria-hidden="true" />
            </button>
            <button
              type="button"
              onClick={onExplore}
              className="flex h-9 shrink-0 items-center gap-2 rounded-lg border border-white/10 bg-zinc-900 px-4 text-sm font-medium text-zinc-100 hover:bg-zinc-800"
            >
              <Compass size={16} aria-hidden="true" />
              Explore
            </button>
            <MoreMenu className="shrink-0" />
          </div>
        </header>
        <div className="grid grid-cols-1 gap-4 lg:grid-cols-3">
          <div className="min-w-0 lg:col-span-1">
            <RecentList onOpen={openFile} />
          </div>
          <div className="flex min-w-0 flex-col gap-4 lg:col-span-2">
            <QuickTiles />
            <BookmarksStrip onExplore={onExplore} onOpen={openFile} />
          </div>
        </div>
      </div>
    </div>
  );
}

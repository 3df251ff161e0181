import { Compass, RefreshCw } from 'lucide-react';
import { call } from '../../bridge';
import { SearchBar } from '../explorer';

// The start screen. Its header is here; the recent list, quick tiles and
// bookmark groups join it with the side panels.

export interface DashboardProps {
  /** Shows the explorer page ("Explore", a search from the dashboard). */
  onExplore: () => void;
}

export function Dashboard({ onExplore }: DashboardProps) {
  const checkForUpdates = () => {
    call('CheckForUpdates').catch((err) => console.error('Failed to check for updates:', err));
  };

  return (
    <div className="explorer-backdrop h-full w-full overflow-auto custom-scrollbar" data-screen="dashboard">
      <div className="mx-auto flex w-full max-w-[1440px] flex-col gap-6 p-4">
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
              onClick={checkForUpdates}
              className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full border border-white/10 bg-zinc-900 text-zinc-300"
            >
              <RefreshCw size={16} aria-hidden="true" />
            </button>
            <button
              type="button"
              onClick={onExplore}
              className="flex h-9 shrink-0 items-center gap-2 rounded-lg border border-white/10 bg-zinc-900 px-4 text-sm font-medium text-zinc-100"
            >
              <Compass size={16} aria-hidden="true" />
              Explore
            </button>
          </div>
        </header>
      </div>
    </div>
  );
}

import { useEffect } from 'react';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { Check, ChevronDown, HardDrive } from 'lucide-react';
import { fetchDrives, useSearchStore } from '../../stores';

// The search bar of the explorer page and the dashboard: drive scope, query,
// content toggle and search button. Nothing is searched while typing; a search
// starts on Enter or on the button.

/** Runs the current query unless it is blank; answers once the search ended. */
export async function runSearch(): Promise<boolean> {
  const { query, searchFile } = useSearchStore.getState();
  if (!query || query.trim() === '') return false;
  await searchFile();
  return true;
}

/** Sets the query and searches it (example buttons, statistics rows, "View Matching Files"). */
export function searchFor(query: string): Promise<void> {
  const s = useSearchStore.getState();
  s.setQuery(query);
  return s.searchFile();
}

export function DriveScopeSelect() {
  const root = useSearchStore((s) => s.root);
  const drives = useSearchStore((s) => s.drives);
  const setRoot = useSearchStore((s) => s.setRoot);

  // Asked each time a search bar is created.
  useEffect(() => {
    let alive = true;
    fetchDrives().then(
      (list) => {
        if (!alive) return;
        useSearchStore.getState().setDrives(list ?? []);
      },
      (err) => console.error('Failed to fetch Drives:', err),
    );
    return () => {
      alive = false;
    };
  }, []);

  const label = root === '' ? 'All' : root;
  const item =
    'flex cursor-pointer select-none items-center gap-2 rounded-md px-2 py-1.5 text-xs text-zinc-200 outline-none data-[highlighted]:bg-white/10';

  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger asChild>
        <button
          type="button"
          title="Select Drive Scope"
          aria-label={`${label}: Select Drive Scope`}
          data-testid="drive-scope"
          className="flex h-8 w-[60px] shrink-0 items-center justify-center gap-0.5 rounded-lg border border-white/10 bg-white/5 px-1.5 text-xs font-medium text-zinc-200"
        >
          <span className="min-w-0 truncate">{label}</span>
          <ChevronDown size={12} className="shrink-0 text-zinc-500" aria-hidden="true" />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align="start"
          sideOffset={6}
          className="z-50 max-h-72 min-w-[10rem] max-w-[22rem] overflow-y-auto rounded-lg border border-white/10 bg-zinc-900/95 p-1 shadow-xl shadow-black/50 backdrop-blur custom-scrollbar"
        >
          <DropdownMenu.Item className={item} onSelect={() => setRoot('')}>
            <span className="flex w-3.5 justify-center">{root === '' && <Check size={12} aria-hidden="true" />}</span>
            All
          </DropdownMenu.Item>
          {drives.map((d) => (
            <DropdownMenu.Item key={d} className={item} onSelect={() => setRoot(d)} title={d}>
              <span className="flex w-3.5 justify-center">{root === d && <Check size={12} aria-hidden="true" />}</span>
              <HardDrive size={12} className="shrink-0 text-zinc-500" aria-hidden="true" />
              <span className="min-w-0 truncate font-mono">{d}</span>
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

export interface SearchBarProps {
  /** Called after a search that this bar started has finished. */
  onSearchDone?: () => void;
  className?: string;
}

export function SearchBar({ onSearchDone, className = '' }: SearchBarProps) {
  const query = useSearchStore((s) => s.query);
  const setQuery = useSearchStore((s) => s.setQuery);
  const searchContent = useSearchStore((s) => s.searchContent);
  const setSearchContent = useSearchStore((s) => s.setSearchContent);
  const start = async () => {
    if (await runSearch()) onSearchDone?.();
  };

  return (
    <div
      className={`flex h-11 w-full items-center gap-2 rounded-xl border border-white/10 bg-zinc-950/80 pl-1.5 pr-1.5 shadow-lg shadow-black/30 focus-within:border-cyan-400/30 ${className}`}
      data-testid="search-bar"
    >
      <DriveScopeSelect />
      <input
        type="text"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            void start();
          }
        }}
        placeholder="Enter the file name"
        data-search-input
        aria-label="Enter the file name"
        spellCheck={false}
        autoComplete="off"
        className="h-full min-w-0 flex-1 bg-transparent text-sm text-zinc-100 placeholder:text-zinc-500 focus:outline-none"
      />
      <button
        type="button"
        title="Search inside file contents (full-text index)"
        aria-pressed={searchContent}
        onClick={() => setSearchContent(!searchContent)}
        className={`flex h-7 shrink-0 items-center gap-1.5 rounded-md border px-2 text-[11px] font-medium ${
          searchContent
            ? 'border-cyan-400/40 bg-cyan-400/10 text-cyan-300'
            : 'border-white/10 bg-white/5 text-zinc-400'
        }`}
      >
        <span
          className={`h-1.5 w-1.5 rounded-full ${searchContent ? 'animate-pulse bg-cyan-300 shadow-[0_0_6px_rgba(34,211,238,0.9)]' : 'bg-zinc-600'}`}
          aria-hidden="true"
        />
        Content
      </button>
      <button
        type="button"
        aria-label="Search"
        title="Search"
        onClick={() => void start()}
        style={{ opacity: query.length > 0 ? 1 : 0.25 }}
        className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg border border-transparent"
      >
        <img src="/svgs/searchBar.svg" alt="" width={18} height={18} draggable={false} />
      </button>
    </div>
  );
}

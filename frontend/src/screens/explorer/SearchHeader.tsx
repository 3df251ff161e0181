import * as Tooltip from '@radix-ui/react-tooltip';
import { Info } from 'lucide-react';
import { SearchBar, searchFor } from './SearchBar';

// The top row of the explorer page: the search bar and, on wide windows, the
// example queries with the search guide.

export const EXAMPLE_QUERIES: ReadonlyArray<{ label: string; query: string; tip: string }> = [
  { label: 'stats', query: 'stats', tip: 'View system breakdown statistics' },
  { label: 'go files > 1mb', query: 'go files larger than 1mb', tip: 'Find Go source files larger than 1MB' },
  { label: 'images modified today', query: 'images modified today', tip: 'Find images changed in last 24h' },
];

const GUIDE: ReadonlyArray<readonly [string, string]> = [
  ['Count queries:', 'Prefix with "how many" or "count of"'],
  ['File Sizes:', 'E.g. "larger than 10mb" or "< 50kb"'],
  ['Dates:', 'E.g. "modified today", "this week"'],
  ['Categories:', 'E.g. "code", "images", "documents"'],
];

const tipBox =
  'z-50 rounded-md border border-white/10 bg-zinc-900/95 px-2.5 py-1.5 text-xs text-zinc-200 shadow-lg shadow-black/50 backdrop-blur';

export function SearchGuide() {
  return (
    <Tooltip.Root delayDuration={100}>
      <Tooltip.Trigger asChild>
        <button
          type="button"
          aria-label="Search Guide"
          data-testid="search-guide-trigger"
          className="flex h-7 w-7 cursor-help items-center justify-center rounded-full text-zinc-400 hover:text-cyan-300"
        >
          <Info size={16} aria-hidden="true" />
        </button>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content
          side="bottom"
          align="end"
          sideOffset={8}
          className="z-50 w-80 rounded-xl border border-white/10 bg-zinc-900/95 p-4 text-xs text-zinc-300 shadow-2xl shadow-black/60 backdrop-blur"
          data-testid="search-guide"
        >
          <div className="mb-1 text-sm font-semibold text-zinc-50">Search Guide</div>
          <p className="mb-3 leading-relaxed text-zinc-400">
            Kestrova uses a dynamic natural language parser to extract search parameters:
          </p>
          <ul className="flex flex-col gap-2">
            {GUIDE.map(([title, text]) => (
              <li key={title} className="flex gap-2 leading-snug">
                <span className="mt-1.5 h-1 w-1 shrink-0 rounded-full bg-cyan-400" aria-hidden="true" />
                <span>
                  <span className="font-medium text-cyan-300">{title}</span> <span className="text-zinc-400">{text}</span>
                </span>
              </li>
            ))}
          </ul>
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

export function SearchHeader() {
  return (
    <div className="flex items-center justify-between gap-4" data-testid="search-header">
      <div className="w-full max-w-[28rem]">
        <SearchBar />
      </div>
      <div
        className="hidden items-center gap-2 rounded-xl border border-white/5 bg-zinc-950/60 px-3 py-1.5 lg:flex"
        data-testid="example-queries"
      >
        <span className="text-xs font-medium text-zinc-500">Try:</span>
        {EXAMPLE_QUERIES.map((ex) => (
          <Tooltip.Root key={ex.label} delayDuration={300}>
            <Tooltip.Trigger asChild>
              <button
                type="button"
                onClick={() => void searchFor(ex.query)}
                className="rounded-md border border-cyan-400/20 bg-cyan-400/5 px-2.5 py-1 font-mono text-[11px] text-cyan-300"
              >
                {ex.label}
              </button>
            </Tooltip.Trigger>
            <Tooltip.Portal>
              <Tooltip.Content side="bottom" sideOffset={6} className={tipBox}>
                {ex.tip}
              </Tooltip.Content>
            </Tooltip.Portal>
          </Tooltip.Root>
        ))}
        <SearchGuide />
      </div>
    </div>
  );
}

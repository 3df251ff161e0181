import { useEffect, useState } from 'react';
import { BarChart3, Calculator, Clock, Code, FileText, Folder, Image, Music, Search, Video, type LucideIcon } from 'lucide-react';
import { groupDigits } from '../../lib/format';
import type { FileInfo } from '../../lib/types';
import { searchFor } from './SearchBar';
import { STATS_ROWS, barPercent, countCardQuery, parseStats, statsRootLabel, type StatsField } from './cards';

// The cards that answer statistics and counting queries in place of a list.

const ROW_ICONS: Record<StatsField, LucideIcon> = {
  code: Code,
  image: Image,
  document: FileText,
  audio: Music,
  video: Video,
  folder: Folder,
};

const cardShell =
  'w-full max-w-2xl rounded-2xl border border-white/10 bg-gradient-to-b from-zinc-900/90 to-zinc-950/90 p-6 shadow-2xl shadow-black/60';

/** Starts false and turns true after the first paint, so bars can grow into place. */
function useArrived(): boolean {
  const [arrived, setArrived] = useState(false);
  useEffect(() => {
    const id = requestAnimationFrame(() => setArrived(true));
    return () => cancelAnimationFrame(id);
  }, []);
  return arrived;
}

export function StatsCard({ entry }: { entry: FileInfo }) {
  const stats = parseStats(entry.sizeStr);
  const arrived = useArrived();
  useEffect(() => {
    if (!stats) console.error('Failed to parse statistics payload', entry.sizeStr);
  }, [stats, entry.sizeStr]);
  if (!stats) return <CountCard entry={entry} />;

  return (
    <div className={cardShell} data-testid="stats-card">
      <div className="mb-6 flex items-start justify-between gap-6">
        <div className="flex items-center gap-3">
          <div className="flex h-10 w-10 items-center justify-center rounded-xl border border-cyan-400/20 bg-cyan-400/10 text-cyan-300">
            <BarChart3 size={20} aria-hidden="true" />
          </div>
          <div>
            <div className="text-[10px] font-semibold uppercase tracking-[0.18em] text-zinc-500">System Analytics</div>
            <h2 className="text-xl font-semibold tracking-tight text-zinc-50">Index Breakdown</h2>
          </div>
        </div>
        <div className="text-right">
          <div className="text-[10px] font-semibold uppercase tracking-[0.18em] text-zinc-500">Total Files</div>
          <div className="text-2xl font-semibold tabular-nums text-zinc-50" data-testid="stats-total">
            {groupDigits(stats.total)}
          </div>
        </div>
      </div>
      <div className="flex flex-col gap-1">
        {STATS_ROWS.map((row) => {
          const Icon = ROW_ICONS[row.field];
          const value = stats[row.field];
          return (
            <button
              key={row.field}
              type="button"
              title={`Click to view all ${row.label.toLowerCase()}`}
              onClick={() => void searchFor(row.query)}
              data-testid={`stats-row-${row.field}`}
              className="grid w-full grid-cols-[1.5rem_7rem_1fr_5rem] items-center gap-3 rounded-lg border border-transparent px-2 py-2 text-left"
            >
              <Icon size={16} className={row.tint} aria-hidden="true" />
              <span className="text-sm text-zinc-200">{row.label}</span>
              <span className="h-2 overflow-hidden rounded-full bg-white/5">
                <span
                  className={`block h-full rounded-full ${row.bar} transition-[width] duration-1000 ease-out`}
                  style={{ width: arrived ? barPercent(value, stats) : '0%' }}
                  data-testid="stats-bar"
                />
              </span>
              <span className="text-right text-sm font-medium tabular-nums text-zinc-300">{groupDigits(value)}</span>
            </button>
          );
        })}
      </div>
      <div className="mt-6 flex items-center justify-between border-t border-white/5 pt-4 text-xs text-zinc-500">
        <span className="min-w-0 truncate" data-testid="stats-root">
          Root: <span className="font-mono text-zinc-300">{statsRootLabel(entry)}</span>
        </span>
        <span className="flex shrink-0 items-center gap-1.5">
          <Clock size={12} aria-hidden="true" />
          Scanned: <span className="font-mono text-zinc-300">{entry.modTimeStr}</span>
        </span>
      </div>
    </div>
  );
}

export function CountCard({ entry }: { entry: FileInfo }) {
  return (
    <div className={cardShell} data-testid="count-card">
      <div className="flex items-start gap-4">
        <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-xl border border-cyan-400/20 bg-cyan-400/10 text-cyan-300">
          <Calculator size={22} aria-hidden="true" />
        </div>
        <div className="min-w-0">
          <div className="text-[10px] font-semibold uppercase tracking-[0.18em] text-zinc-500">Metrics Summary</div>
          <h2 className="text-xl font-semibold tracking-tight text-zinc-50">{entry.name}</h2>
          {entry.icon !== '' && <p className="mt-1 text-sm text-zinc-400">{entry.icon}</p>}
        </div>
      </div>
      <div className="mt-6 grid grid-cols-2 gap-4">
        <div className="rounded-xl border border-white/5 bg-black/30 p-4">
          <div className="text-[10px] font-semibold uppercase tracking-[0.18em] text-zinc-500">Total Count</div>
          <div className="mt-1 text-2xl font-semibold tabular-nums text-zinc-50" data-testid="count-total">
            {entry.sizeStr}
          </div>
        </div>
        <div className="rounded-xl border border-white/5 bg-black/30 p-4">
          <div className="text-[10px] font-semibold uppercase tracking-[0.18em] text-zinc-500">Query Time</div>
          <div className="mt-1 text-2xl font-semibold tabular-nums text-zinc-50">{entry.modTimeStr}</div>
        </div>
      </div>
      <button
        type="button"
        onClick={() => void searchFor(countCardQuery(entry.path))}
        className="mt-6 flex w-full items-center justify-center gap-2 rounded-xl border border-cyan-400/30 bg-cyan-400/10 py-2.5 text-sm font-medium text-cyan-200"
      >
        <Search size={15} aria-hidden="true" />
        View Matching Files
      </button>
    </div>
  );
}

export function SummaryCard({ entry }: { entry: FileInfo }) {
  return (
    <div className="custom-scrollbar flex min-h-0 flex-1 items-start justify-center overflow-y-auto p-6 sm:items-center">
      {entry.type === 'Aggregate Card:Stats' ? <StatsCard entry={entry} /> : <CountCard entry={entry} />}
    </div>
  );
}

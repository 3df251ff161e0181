import { useMemo } from 'react';
import Skeleton from 'react-loading-skeleton';
import type { ViewMode } from '../../stores';

// What the result box shows while a search runs: shimmering stand-ins shaped
// like the view that will follow.

const COUNT = 50;

export function PlaceholderStatusBar({ view }: { view: ViewMode }) {
  return (
    <div
      className="flex h-8 shrink-0 items-center justify-between border-t border-white/5 px-4 text-[11px] text-zinc-500"
      data-testid="placeholder-status"
    >
      <span className="flex items-center gap-1">
        <Skeleton width={28} height={10} />%
      </span>
      <span className="flex items-center gap-1">
        View: {view} | Items:
        <Skeleton width={36} height={10} />
      </span>
    </div>
  );
}

export function GridPlaceholders() {
  return (
    <div className="custom-scrollbar min-h-0 flex-1 overflow-hidden p-4" data-testid="grid-placeholders" aria-busy="true">
      <div className="flex flex-wrap gap-4">
        {Array.from({ length: COUNT }, (_, i) => (
          <div key={i} className="flex w-[150px] flex-col items-center gap-2">
            <Skeleton width={150} height={100} borderRadius={7} duration={2} />
            <Skeleton width={115} height={10} duration={2} />
          </div>
        ))}
      </div>
    </div>
  );
}

export function ListPlaceholders() {
  // One random width per row, chosen when the placeholders appear.
  const widths = useMemo(() => Array.from({ length: COUNT }, () => 200 + Math.floor(Math.random() * 301)), []);
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-hidden px-2" data-testid="list-placeholders" aria-busy="true">
      <div className="flex items-center justify-between px-3 py-2">
        <Skeleton width={90} height={10} />
        <div className="flex gap-3">
          <Skeleton width={60} height={10} />
          <Skeleton width={60} height={10} />
          <Skeleton width={60} height={10} />
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-hidden">
        {widths.map((w, i) => (
          <div key={i} className="flex h-14 items-center justify-between border-b border-white/5 px-3">
            <div className="flex items-center gap-3">
              <Skeleton circle width={35} height={35} />
              <Skeleton width={w} height={12} />
            </div>
            <div className="flex gap-3">
              <Skeleton width={75} height={10} />
              <Skeleton width={75} height={10} />
              <Skeleton width={75} height={10} />
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}

import { Bookmark } from 'lucide-react';
import type { BookmarkGroup } from '../../stores';
import { entryFromBookmark } from '../../stores/navigation';
import { EntryIcon } from './EntryIcon';
import { itemCount } from './GroupDialog';

// Back to front: the tiles fanned behind one another.
const FAN = [
  { rotate: -12, opacity: 0.3, shift: -14 },
  { rotate: 6, opacity: 0.6, shift: 12 },
  { rotate: 2, opacity: 1, shift: 0 },
];

export function GroupCard({ group, onClick }: { group: BookmarkGroup; onClick: () => void }) {
  const shown = group.files.slice(0, 3).map(entryFromBookmark);
  // The first entry lies on the front tile; one entry alone stands upright.
  const layers = shown.map((entry, i) => ({ entry, ...FAN[FAN.length - 1 - i] }));
  return (
    <button
      type="button"
      onClick={onClick}
      data-testid="group-card"
      className="relative flex h-44 w-40 shrink-0 flex-col overflow-hidden rounded-xl border border-white/10 bg-zinc-900/80 text-left hover:border-white/25"
    >
      <div className="relative flex flex-1 items-center justify-center">
        {shown.length === 0 ? (
          <Bookmark size={40} className="text-zinc-700" aria-hidden="true" />
        ) : (
          layers
            .slice()
            .reverse()
            .map(({ entry, rotate, opacity, shift }) => (
              <div
                key={entry.path}
                className="absolute flex h-16 w-16 items-center justify-center rounded-lg border border-white/15 bg-zinc-700 shadow-lg shadow-black/50"
                style={{ transform: shown.length === 1 ? 'none' : `translateX(${shift}px) rotate(${rotate}deg)`, opacity }}
              >
                <EntryIcon entry={entry} size={36} />
              </div>
            ))
        )}
      </div>
      <div className="border-t border-white/10 bg-zinc-950/80 px-3 py-2">
        <div className="truncate text-xs font-semibold uppercase tracking-wide text-zinc-100">{group.name}</div>
        <div className="text-xs text-zinc-500">{itemCount(group.files.length)}</div>
      </div>
    </button>
  );
}

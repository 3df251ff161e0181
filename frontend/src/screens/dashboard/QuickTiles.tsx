import { Clock, Folder, HardDrive, Plus, Settings, Shield, Star, Users, type LucideIcon } from 'lucide-react';

const TILES: [string, LucideIcon, string][] = [
  ['New Folder', Plus, 'text-cyan-300 bg-cyan-400/10'],
  ['Work Files', Folder, 'text-amber-300 bg-amber-400/10'],
  ['Personal', HardDrive, 'text-violet-300 bg-violet-400/10'],
  ['Favorites', Star, 'text-yellow-300 bg-yellow-400/10'],
  ['Recent', Clock, 'text-sky-300 bg-sky-400/10'],
  ['Private', Shield, 'text-emerald-300 bg-emerald-400/10'],
  ['Shared', Users, 'text-pink-300 bg-pink-400/10'],
  ['Config', Settings, 'text-zinc-300 bg-zinc-400/10'],
];

export function QuickTiles() {
  return (
    <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-4">
      {TILES.map(([label, Icon, tone]) => (
        <div key={label} className="flex items-center gap-3 rounded-xl border border-white/5 bg-zinc-950/70 px-4 py-3">
          <span className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-full ${tone}`}>
            <Icon size={16} aria-hidden="true" />
          </span>
          <span className="truncate text-sm text-zinc-200">{label}</span>
        </div>
      ))}
    </div>
  );
}

import { useEffect, useRef, useState } from 'react';
import { Bookmark, Plus } from 'lucide-react';
import type { FileInfo } from '../../lib/types';
import { useBookmarkStore } from '../../stores';
import { GroupCard } from './GroupCard';
import { GroupDialog } from './GroupDialog';
import { NewGroupDialog } from './NewGroupDialog';

/** How long a click on a group card waits for a second one before opening its dialog. */
export const CARD_CLICK_DELAY_MS = 200;

export interface BookmarksStripProps {
  /** Shows the explorer page once a group was made active. */
  onExplore: () => void;
  onOpen: (entry: FileInfo) => void;
}

export function BookmarksStrip({ onExplore, onOpen }: BookmarksStripProps) {
  const groups = useBookmarkStore((s) => s.groups);
  const setActiveGroupId = useBookmarkStore((s) => s.setActiveGroupId);
  const [creating, setCreating] = useState(false);
  const [openId, setOpenId] = useState<string | null>(null);
  const pending = useRef<number | null>(null);
  useEffect(() => () => {
    if (pending.current !== null) window.clearTimeout(pending.current);
  }, []);

  const explore = (id: string) => {
    setOpenId(null);
    setActiveGroupId(id);
    onExplore();
  };
  const clickCard = (id: string) => {
    if (pending.current !== null) {
      window.clearTimeout(pending.current);
      pending.current = null;
      explore(id);
      return;
    }
    pending.current = window.setTimeout(() => {
      pending.current = null;
      setOpenId(id);
    }, CARD_CLICK_DELAY_MS);
  };
  const openGroup = groups.find((g) => g.id === openId);

  return (
    <section className="flex flex-col gap-3 rounded-xl border border-white/5 bg-zinc-950/70 p-4" data-testid="bookmarks">
      <h2 className="flex items-center gap-2 text-sm font-semibold text-zinc-100">
        <Bookmark size={16} className="text-yellow-400" aria-hidden="true" />
        Bookmarks
      </h2>
      <div className="flex gap-3 overflow-x-auto pb-2 custom-scrollbar">
        {groups.map((g) => (
          <GroupCard key={g.id} group={g} onClick={() => clickCard(g.id)} />
        ))}
        <button
          type="button"
          onClick={() => setCreating(true)}
          className="flex h-44 w-40 shrink-0 flex-col items-center justify-center gap-2 rounded-xl border border-dashed border-white/20 text-sm text-zinc-400 hover:border-white/40 hover:text-zinc-200"
        >
          <Plus size={24} aria-hidden="true" />
          New Group
        </button>
      </div>
      {groups.length === 0 && <p className="text-sm text-zinc-500">Create groups to organize your bookmarked files &amp; folders</p>}
      {creating && <NewGroupDialog onClose={() => setCreating(false)} />}
      {openGroup && <GroupDialog group={openGroup} onClose={() => setOpenId(null)} onExplore={explore} onOpen={onOpen} />}
    </section>
  );
}

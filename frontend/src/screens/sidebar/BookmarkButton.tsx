import { useState, type SyntheticEvent } from 'react';
import * as Popover from '@radix-ui/react-popover';
import { Bookmark, Plus } from 'lucide-react';
import { useBookmarkStore, type BookmarkEntry } from '../../stores';
import type { BookmarkButtonProps } from '../explorer';

// The bookmark control on entries: adds the entry to a group, takes it out of
// one, or makes a new group holding it. Lists draw one on every entry, so the
// popover machinery is only set up once the button is first pressed; until
// then it is a plain button.

const stop = (e: SyntheticEvent) => e.stopPropagation();

export function BookmarkButton({ entry, entries, hidden = false, size = 14, className = '' }: BookmarkButtonProps) {
  const groups = useBookmarkStore((s) => s.groups);
  const [open, setOpen] = useState(false);
  const [armed, setArmed] = useState(false);
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState('');
  const path = entry?.path;
  const bookmarked = path !== undefined && groups.some((g) => g.files.some((f) => f.path === path));
  // The button acts on the whole selection when it is given one.
  const targets = entries && entries.length > 0 ? entries : entry ? [entry] : [];
  const allIn = (id: string) => {
    const store = useBookmarkStore.getState();
    return targets.length > 0 && targets.every((t) => store.isFileInGroup(id, t.path));
  };

  const setOpenState = (next: boolean) => {
    setOpen(next);
    if (!next) {
      setNaming(false);
      setName('');
    }
  };
  const toggleIn = (id: string) => {
    if (targets.length === 0) return;
    const store = useBookmarkStore.getState();
    if (allIn(id)) targets.forEach((t) => store.removeFileFromGroup(id, t.path));
    else targets.forEach((t) => store.addFileToGroup(id, { ...t } as BookmarkEntry));
    setOpenState(false);
  };
  const create = () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    const store = useBookmarkStore.getState();
    const id = store.addGroup(trimmed);
    targets.forEach((t) => store.addFileToGroup(id, { ...t } as BookmarkEntry));
    setOpenState(false);
  };

  const label = bookmarked ? 'Bookmarked' : 'Add to bookmark group';
  const button = (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-haspopup="dialog"
      aria-expanded={open}
      disabled={!entry}
      tabIndex={hidden ? -1 : undefined}
      aria-hidden={hidden || undefined}
      onClick={
        armed
          ? stop
          : (e) => {
              stop(e);
              setArmed(true);
              setOpen(true);
            }
      }
      onDoubleClick={stop}
      onMouseDown={stop}
      className={`flex items-center justify-center rounded p-1 hover:bg-white/10 disabled:opacity-30 ${className}`}
      data-testid="bookmark-button"
    >
      <Bookmark size={size} aria-hidden="true" className={bookmarked ? 'fill-yellow-400 text-yellow-400' : 'text-zinc-400'} />
    </button>
  );
  if (!armed) return button;
  return (
    <Popover.Root open={open} onOpenChange={setOpenState}>
      <Popover.Trigger asChild>{button}</Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          align="end"
          sideOffset={4}
          onClick={stop}
          onDoubleClick={stop}
          onMouseDown={stop}
          onEscapeKeyDown={(e) => {
            // Escape in the name input goes back to "New group" and keeps the popover.
            if (!naming) return;
            e.preventDefault();
            setNaming(false);
            setName('');
          }}
          className="z-50 w-48 rounded-lg border border-white/10 bg-zinc-900 p-1 text-sm text-zinc-200 shadow-xl"
        >
          {entry && groups.length > 0 && (
            <>
              <div className="px-2 py-1 text-xs text-zinc-500">Add to group</div>
              {groups.map((g) => {
                const inGroup = allIn(g.id);
                return (
                  <button
                    key={g.id}
                    type="button"
                    onClick={() => toggleIn(g.id)}
                    className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left hover:bg-white/10"
                  >
                    <Bookmark size={13} aria-hidden="true" className={inGroup ? 'fill-yellow-400 text-yellow-400' : 'text-zinc-500'} />
                    <span className="min-w-0 flex-1 truncate">{g.name}</span>
                    {inGroup && <span className="text-yellow-400">✓</span>}
                  </button>
                );
              })}
              <div className="my-1 h-px bg-white/10" />
            </>
          )}
          {naming ? (
            <input
              autoFocus
              value={name}
              placeholder="Group name..."
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === 'Enter') create();
              }}
              className="h-8 w-full rounded border border-white/10 bg-zinc-950 px-2 text-sm text-zinc-100 outline-none placeholder:text-zinc-500"
            />
          ) : (
            <button type="button" onClick={() => setNaming(true)} className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left hover:bg-white/10">
              <Plus size={13} aria-hidden="true" />
              New group
            </button>
          )}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

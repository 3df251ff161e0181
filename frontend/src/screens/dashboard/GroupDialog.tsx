import { FolderOpen, Trash2, X } from 'lucide-react';
import type { FileInfo } from '../../lib/types';
import { askUser, useBookmarkStore, type BookmarkGroup } from '../../stores';
import { entryFromBookmark } from '../../stores/navigation';
import { EntryIcon } from './EntryIcon';
import { Modal } from './Modal';

export function itemCount(n: number): string {
  return `${n} ${n === 1 ? 'item' : 'items'}`;
}

export interface GroupDialogProps {
  group: BookmarkGroup;
  onClose: () => void;
  /** Makes the group active and shows the explorer page. */
  onExplore: (id: string) => void;
  onOpen: (entry: FileInfo) => void;
}

export function GroupDialog({ group, onClose, onExplore, onOpen }: GroupDialogProps) {
  const removeGroup = useBookmarkStore((s) => s.removeGroup);
  const removeFileFromGroup = useBookmarkStore((s) => s.removeFileFromGroup);
  const remove = async () => {
    const { choice } = await askUser({
      title: `Are you sure you want to delete the bookmark group "${group.name}"?`,
      choices: [
        { id: 'delete', label: 'Delete', tone: 'danger' },
        { id: 'cancel', label: 'Cancel' },
      ],
      cancelChoice: 'cancel',
    });
    if (choice !== 'delete') return;
    removeGroup(group.id);
    onClose();
  };
  const iconButton = 'rounded-lg p-2 text-zinc-400 hover:bg-white/10 hover:text-zinc-100';

  return (
    <Modal onClose={onClose} label={group.name} className="max-h-[70vh] w-[520px] max-w-full">
      <div className="flex items-start justify-between gap-3 border-b border-white/10 px-5 py-4">
        <div className="min-w-0">
          <h2 className="truncate text-base font-semibold uppercase tracking-wide">{group.name}</h2>
          <p className="text-xs text-zinc-400">{itemCount(group.files.length)}</p>
        </div>
        <div className="flex shrink-0 items-center gap-1">
          <button type="button" title="Open in Explorer" onClick={() => onExplore(group.id)} className={`${iconButton} flex items-center gap-1.5 text-sm`}>
            <FolderOpen size={16} aria-hidden="true" />
            Explore
          </button>
          <button type="button" title="Delete group" aria-label="Delete group" onClick={remove} className={`${iconButton} hover:text-red-400`}>
            <Trash2 size={16} aria-hidden="true" />
          </button>
          <button type="button" title="Close" aria-label="Close" onClick={onClose} className={iconButton}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-3 custom-scrollbar">
        {group.files.length === 0 ? (
          <div className="flex flex-col items-center gap-1 py-8 text-center">
            <p className="text-sm text-zinc-300">No files in this group</p>
            <p className="text-xs text-zinc-500">Use the bookmark button on files in the explorer to add them here</p>
          </div>
        ) : (
          <ul className="flex flex-col gap-1">
            {group.files.map((f) => {
              const entry = entryFromBookmark(f);
              return (
                <li key={f.path} className="group flex items-center gap-3 rounded-lg px-2 py-2 hover:bg-white/5" data-testid="group-entry">
                  <EntryIcon entry={entry} size={32} />
                  <div className="min-w-0 flex-1">
                    <div className="truncate text-sm text-zinc-100">{entry.name}</div>
                    <div className="truncate text-xs text-zinc-500">{entry.path}</div>
                  </div>
                  <div className="hidden shrink-0 items-center gap-1 group-hover:flex">
                    <button type="button" onClick={() => onOpen(entry)} className="flex items-center gap-1 rounded px-2 py-1 text-xs text-zinc-300 hover:bg-white/10">
                      <FolderOpen size={14} aria-hidden="true" />
                      Open
                    </button>
                    <button
                      type="button"
                      title="Remove from group"
                      aria-label="Remove from group"
                      onClick={() => removeFileFromGroup(group.id, f.path)}
                      className="rounded p-1 text-zinc-400 hover:bg-white/10 hover:text-red-400"
                    >
                      <X size={14} aria-hidden="true" />
                    </button>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </Modal>
  );
}

import { useState } from 'react';
import { X } from 'lucide-react';
import { useBookmarkStore } from '../../stores';
import { Modal } from './Modal';

export function NewGroupDialog({ onClose }: { onClose: () => void }) {
  const addGroup = useBookmarkStore((s) => s.addGroup);
  const [name, setName] = useState('');
  const trimmed = name.trim();
  const create = () => {
    if (!trimmed) return;
    addGroup(trimmed);
    onClose();
  };

  return (
    <Modal onClose={onClose} label="New Bookmark Group" className="w-[24rem] max-w-full">
      <div className="flex items-center justify-between border-b border-white/10 px-5 py-4">
        <h2 className="text-base font-semibold">New Bookmark Group</h2>
        <button type="button" title="Close" aria-label="Close" onClick={onClose} className="rounded p-1 text-zinc-400 hover:bg-white/10 hover:text-zinc-100">
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <div className="flex flex-col gap-4 px-5 py-4">
        <input
          autoFocus
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') create();
          }}
          placeholder="Group name..."
          className="h-10 rounded-lg border border-white/10 bg-zinc-950 px-3 text-sm text-zinc-100 outline-none placeholder:text-zinc-500 focus:border-cyan-400/60"
        />
        <div className="flex justify-end gap-2">
          <button type="button" onClick={onClose} className="h-9 rounded-lg border border-white/10 px-4 text-sm text-zinc-300 hover:bg-white/5">
            Cancel
          </button>
          <button
            type="button"
            onClick={create}
            disabled={!trimmed}
            className="h-9 rounded-lg bg-cyan-500 px-4 text-sm font-medium text-zinc-950 hover:bg-cyan-400 disabled:cursor-not-allowed disabled:opacity-40"
          >
            Create
          </button>
        </div>
      </div>
    </Modal>
  );
}

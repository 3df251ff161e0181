import { ChevronRight, Folder } from 'lucide-react';
import { TREE_ANIMATION_S } from './Collapse';

/** Pixels of indentation per tree level. */
export const INDENT_PX = 12;

export interface FolderRowProps {
  name: string;
  path: string;
  depth: number;
  open: boolean;
  onToggle: () => void;
  onSelect: () => void;
  current?: boolean;
  /** A right-click on the name (the entry menu). */
  onMenu?: (x: number, y: number) => void;
}

/** A folder row: a chevron that turns while open, and the folder's name. */
export function FolderRow({ name, path, depth, open, onToggle, onSelect, current, onMenu }: FolderRowProps) {
  return (
    <div className="flex items-center gap-0.5 rounded-md pr-1" style={{ paddingLeft: depth * INDENT_PX }} data-tree-path={path} data-testid="tree-folder">
      <button
        type="button"
        aria-label={open ? `Collapse ${name}` : `Expand ${name}`}
        aria-expanded={open}
        onClick={onToggle}
        className="flex h-6 w-6 shrink-0 items-center justify-center rounded text-zinc-500 hover:bg-white/10 hover:text-zinc-200"
      >
        <ChevronRight
          size={14}
          aria-hidden="true"
          style={{ transform: open ? 'rotate(90deg)' : 'none', transition: `transform ${TREE_ANIMATION_S}s ease` }}
        />
      </button>
      <button
        type="button"
        title={path}
        aria-current={current ? 'location' : undefined}
        onClick={onSelect}
        onContextMenu={
          onMenu
            ? (e) => {
                e.preventDefault();
                onMenu(e.clientX, e.clientY);
              }
            : undefined
        }
        onKeyDown={
          onMenu
            ? (e) => {
                if (e.key !== 'ContextMenu' && !(e.key === 'F10' && e.shiftKey)) return;
                e.preventDefault();
                const r = e.currentTarget.getBoundingClientRect();
                onMenu(r.left + 24, r.top + r.height / 2);
              }
            : undefined
        }
        className={`flex min-w-0 flex-1 items-center gap-2 rounded px-1.5 py-1 text-left text-sm hover:bg-white/5 hover:text-white ${current ? 'bg-cyan-400/10 text-white ring-1 ring-inset ring-cyan-400/40' : 'text-zinc-400'}`}
      >
        <Folder size={15} className="shrink-0 fill-yellow-400/80 text-yellow-400" aria-hidden="true" />
        <span className="truncate">{name}</span>
      </button>
    </div>
  );
}

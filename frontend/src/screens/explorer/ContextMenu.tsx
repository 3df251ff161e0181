import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { create } from 'zustand';
import { Bookmark, ClipboardCopy, ExternalLink, FolderOpen, PenLine, Plus, SquareArrowOutUpRight, Trash2, type LucideIcon } from 'lucide-react';
import type { FileInfo } from '../../lib/types';
import {
  askUser,
  copyText,
  deleteFile,
  openFile,
  openWith,
  renameFile,
  revealInFolder,
  useBookmarkStore,
  type BookmarkEntry,
} from '../../stores';

// The menu a right-click (or the Menu key, or Shift+F10) opens on a result or
// a folder of the tree: Open, Open with, Show in folder, Copy path, Rename,
// Delete and Bookmark. Open, Open with, Show in folder and Rename act on the
// entry clicked; Copy path, Delete and Bookmark on every entry given (the
// selection, when the clicked entry is part of it).

interface MenuRequest {
  x: number;
  y: number;
  /** The entry the menu was opened on. */
  entry: FileInfo;
  /** Every entry the menu acts on (entry first when it stands alone). */
  entries: FileInfo[];
}

interface ContextMenuState {
  menu: MenuRequest | null;
  open: (menu: MenuRequest) => void;
  close: () => void;
}

export const useContextMenu = create<ContextMenuState>()((set) => ({
  menu: null,
  open: (menu) => set({ menu }),
  close: () => set({ menu: null }),
}));

interface Item {
  id: string;
  label: string;
  icon: LucideIcon;
  run: () => void;
  danger?: boolean;
}

function itemsFor({ entry, entries }: MenuRequest, groups: { id: string; name: string }[]): (Item | 'separator' | string)[] {
  const many = entries.length > 1;
  const bookmarkIn = (id: string) => {
    const store = useBookmarkStore.getState();
    entries.forEach((e) => store.addFileToGroup(id, { ...e } as BookmarkEntry));
  };
  const items: (Item | 'separator' | string)[] = [
    { id: 'open', label: 'Open', icon: SquareArrowOutUpRight, run: () => void openFile(entry) },
  ];
  if (!entry.isDir) items.push({ id: 'open-with', label: 'Open with…', icon: ExternalLink, run: () => void openWith(entry) });
  items.push(
    { id: 'reveal', label: 'Show in folder', icon: FolderOpen, run: () => revealInFolder(entry.path) },
    { id: 'copy-path', label: many ? 'Copy paths' : 'Copy path', icon: ClipboardCopy, run: () => void copyText(entries.map((e) => e.path).join('\n')) },
    'separator',
    { id: 'rename', label: 'Rename…', icon: PenLine, run: () => void renameFile(entry) },
    { id: 'delete', label: many ? `Delete ${entries.length} items…` : 'Delete…', icon: Trash2, run: () => void deleteFile(entries), danger: true },
    'separator',
    'Bookmark',
  );
  for (const g of groups) items.push({ id: `bookmark:${g.id}`, label: g.name, icon: Bookmark, run: () => bookmarkIn(g.id) });
  items.push({
    id: 'bookmark-new',
    label: 'New group…',
    icon: Plus,
    run: async () => {
      const { choice, value } = await askUser({
        title: 'New Bookmark Group',
        input: { label: 'Group name...', value: '' },
        choices: [
          { id: 'create', label: 'Create', tone: 'primary' },
          { id: 'cancel', label: 'Cancel' },
        ],
        cancelChoice: 'cancel',
      });
      if (choice !== 'create' || !value.trim()) return;
      bookmarkIn(useBookmarkStore.getState().addGroup(value.trim()));
    },
  });
  return items;
}

export function ContextMenu() {
  const menu = useContextMenu((s) => s.menu);
  const close = useContextMenu((s) => s.close);
  const groups = useBookmarkStore((s) => s.groups);
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);

  // Kept inside the window.
  useLayoutEffect(() => {
    if (!menu || !box.current) return setPos(null);
    const r = box.current.getBoundingClientRect();
    setPos({
      left: Math.max(4, Math.min(menu.x, window.innerWidth - r.width - 4)),
      top: Math.max(4, Math.min(menu.y, window.innerHeight - r.height - 4)),
    });
  }, [menu]);

  useEffect(() => {
    if (!menu) return;
    const before = document.activeElement as HTMLElement | null;
    box.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    const away = (e: Event) => {
      if (!box.current?.contains(e.target as Node)) close();
    };
    window.addEventListener('mousedown', away, true);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    return () => {
      window.removeEventListener('mousedown', away, true);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
      if (box.current === null || document.activeElement === document.body) before?.focus?.({ preventScroll: true });
    };
  }, [menu, close]);

  if (!menu) return null;
  const items = itemsFor(menu, groups);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    e.stopPropagation();
    const all = Array.from(box.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);
    const at = all.indexOf(document.activeElement as HTMLElement);
    const go = (i: number) => all[(i + all.length) % all.length]?.focus();
    if (e.key === 'ArrowDown') go(at + 1);
    else if (e.key === 'ArrowUp') go(at - 1);
    else if (e.key === 'Home') go(0);
    else if (e.key === 'End') go(all.length - 1);
    else if (e.key === 'Escape' || e.key === 'Tab') close();
    else return;
    e.preventDefault();
  };

  // On the body, so that no layout rule of the screen can take it out of its fixed place.
  return createPortal(
    <div
      ref={box}
      role="menu"
      aria-label={menu.entries.length > 1 ? `${menu.entries.length} items` : menu.entry.name}
      data-testid="context-menu"
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
      className="fixed z-[55] min-w-[12rem] max-w-[18rem] rounded-lg border border-white/10 bg-zinc-900 p-1 text-xs text-zinc-200 shadow-xl shadow-black/60"
      style={{ left: pos?.left ?? menu.x, top: pos?.top ?? menu.y, visibility: pos ? 'visible' : 'hidden' }}
    >
      {items.map((item, i) =>
        item === 'separator' ? (
          <div key={`sep${i}`} role="separator" className="my-1 h-px bg-white/10" />
        ) : typeof item === 'string' ? (
          <div key={item} className="px-2 pb-0.5 pt-1 text-[10px] font-semibold uppercase tracking-wider text-zinc-400">
            {item}
          </div>
        ) : (
          <button
            key={item.id}
            type="button"
            role="menuitem"
            tabIndex={-1}
            data-item={item.id}
            onClick={() => {
              close();
              item.run();
            }}
            className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left outline-none hover:bg-white/10 focus:bg-white/10 ${item.danger ? 'text-red-300' : ''}`}
          >
            <item.icon size={13} aria-hidden="true" className={item.id.startsWith('bookmark:') ? 'text-yellow-400' : 'text-zinc-400'} />
            <span className="min-w-0 flex-1 truncate">{item.label}</span>
          </button>
        ),
      )}
    </div>,
    document.body,
  );
}

/** Opens the menu for an entry at a point; a right-click on an entry outside
 *  the selection selects it alone first (the caller does that). */
export function openEntryMenu(x: number, y: number, entry: FileInfo, entries: FileInfo[]) {
  useContextMenu.getState().open({ x, y, entry, entries: entries.length > 0 ? entries : [entry] });
}

import { useEffect } from 'react';
import { Bookmark, HardDrive, LayoutDashboard, X } from 'lucide-react';
import { fetchFileTree, followFileSystem, navigateTo, useBookmarkStore, useFileStore } from '../../stores';
import { BookmarkGroupTree } from './BookmarkGroupTree';
import { FolderTree } from './FolderTree';

const heading = 'flex items-center gap-2 px-1 text-xs font-bold uppercase tracking-widest text-zinc-400';

export function Sidebar({ onShowDashboard }: { onShowDashboard: () => void }) {
  const fileTree = useFileStore((s) => s.fileTree);
  const group = useBookmarkStore((s) => s.groups.find((g) => g.id === s.activeGroupId));

  useEffect(() => {
    let alive = true;
    fetchFileTree().then(
      (tree) => {
        if (alive) useFileStore.getState().setFileTree(tree);
      },
      (err) => console.error('Failed to load file tree:', err),
    );
    const off = followFileSystem();
    return () => {
      alive = false;
      off();
    };
  }, []);

  const closeGroup = () => {
    useBookmarkStore.getState().setActiveGroupId(null);
    const home = useFileStore.getState().fileTree.find((n) => n.name === 'Home');
    if (home) void navigateTo(home.path);
  };

  return (
    <div className="flex h-full flex-col rounded-xl border border-white/5 bg-zinc-950/70" data-testid="side-panel">
      <div className="flex items-center gap-2 px-5 pb-2 pt-4">
        <img src="/images/logo.svg" alt="" width={24} height={24} />
        <span className="text-base font-semibold tracking-tight text-zinc-50">Kestrova</span>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-3 py-2 custom-scrollbar">
        {group ? (
          <div className="flex flex-col gap-2">
            <div className="flex items-center justify-between gap-2">
              <span className={`${heading} min-w-0 text-zinc-200`}>
                <Bookmark size={14} className="shrink-0 text-yellow-400" aria-hidden="true" />
                <span className="truncate">{group.name}</span>
              </span>
              <button
                type="button"
                title="Close group"
                aria-label="Close group"
                onClick={closeGroup}
                className="shrink-0 rounded p-1 text-zinc-500 hover:bg-white/10 hover:text-zinc-100"
              >
                <X size={14} aria-hidden="true" />
              </button>
            </div>
            <BookmarkGroupTree group={group} />
          </div>
        ) : (
          <div className="flex flex-col gap-2">
            <span className={heading}>
              <HardDrive size={14} aria-hidden="true" />
              Drives
            </span>
            <FolderTree roots={fileTree.filter((n) => n.name !== 'Home')} />
          </div>
        )}
      </div>
      <div className="border-t border-white/10 p-3">
        <button
          type="button"
          onClick={onShowDashboard}
          className="flex w-full items-center gap-2 rounded-lg px-3 py-2 text-left text-sm text-zinc-300 hover:bg-white/5 hover:text-white"
        >
          <LayoutDashboard size={16} aria-hidden="true" />
          Dashboard
        </button>
      </div>
    </div>
  );
}

import { useEffect } from 'react';
import { Bookmark, File } from 'lucide-react';
import { iconFor } from '../../icons/iconTable';
import { BOOKMARK_GROUP_ROOT, baseName, joinPath, parentFolder, samePath } from '../../lib/paths';
import { navigateTo } from '../../stores/navigation';
import { useFileStore, useFolderTreeStore, type BookmarkEntry, type BookmarkGroup } from '../../stores';
import { Collapse } from './Collapse';
import { FolderRow, INDENT_PX } from './TreeRow';
import { toggleAndLoad } from './treeLoad';

/** How long after a folder's listing is in place a bookmarked file in it gets selected. */
export const SELECT_DELAY_MS = 100;

/** A click on a file row: selects it in the group view, or shows its folder and selects it there. */
export async function revealBookmarkedFile(path: string): Promise<void> {
  const select = () => {
    const files = useFileStore.getState();
    const hit = files.files.find((f) => samePath(f.path, path));
    if (hit) files.setCurrentFile(hit);
  };
  if (useFileStore.getState().currentPath === BOOKMARK_GROUP_ROOT) {
    select();
    return;
  }
  await navigateTo(parentFolder(path));
  window.setTimeout(select, SELECT_DELAY_MS);
}

interface NodeProps {
  group: BookmarkGroup;
  path: string;
  name: string;
  isDir: boolean;
  depth: number;
}

function stored(group: BookmarkGroup, path: string): BookmarkEntry | undefined {
  return group.files.find((f) => f.path === path);
}

function Node({ group, path, name, isDir, depth }: NodeProps) {
  const open = useFolderTreeStore((s) => s.openFolders.has(path));
  const listing = useFolderTreeStore((s) => s.childrenMap.get(path));
  const entry = stored(group, path);

  if (!isDir) {
    return (
      <button
        type="button"
        title={path}
        onClick={() => void revealBookmarkedFile(path)}
        data-testid="tree-file"
        className="flex w-full items-center gap-2 rounded py-1 pr-2 text-left text-sm hover:bg-white/5"
        style={{ paddingLeft: depth * INDENT_PX + 28 }}
      >
        {entry ? (
          <img src={iconFor({ name, isDir: false, icon: typeof entry.icon === 'string' ? entry.icon : '' })} alt="" width={15} height={15} className="shrink-0" />
        ) : (
          <File size={14} className="shrink-0 text-sky-400" aria-hidden="true" />
        )}
        <span className={`min-w-0 flex-1 truncate ${entry ? 'text-white' : 'text-zinc-400'}`}>{name}</span>
        {entry && <Bookmark size={12} className="shrink-0 fill-yellow-400 text-yellow-400" aria-label="Bookmarked" />}
      </button>
    );
  }

  return (
    <div>
      <FolderRow name={name} path={path} depth={depth} open={open} onToggle={() => toggleAndLoad(path)} onSelect={() => void navigateTo(path)} />
      <Collapse open={open && (listing?.length ?? 0) > 0}>
        {(listing ?? []).map((e) => (
          <Node key={e.name} group={group} path={joinPath(path, e.name)} name={e.name} isDir={e.isDir} depth={depth + 1} />
        ))}
      </Collapse>
    </div>
  );
}

/** The active group as a tree: the group itself, its entries, and what is inside its folders. */
export function BookmarkGroupTree({ group }: { group: BookmarkGroup }) {
  const open = useFolderTreeStore((s) => s.openFolders.has(BOOKMARK_GROUP_ROOT));

  useEffect(() => {
    const tree = useFolderTreeStore.getState();
    if (!tree.openFolders.has(BOOKMARK_GROUP_ROOT)) tree.toggleFolder(BOOKMARK_GROUP_ROOT);
    void navigateTo(BOOKMARK_GROUP_ROOT);
  }, [group.name]);

  if (group.files.length === 0) {
    return <p className="px-2 py-1 text-xs italic text-zinc-500">No items in this group</p>;
  }
  return (
    <div className="flex flex-col" data-testid="group-tree">
      <FolderRow
        name={group.name}
        path={BOOKMARK_GROUP_ROOT}
        depth={0}
        open={open}
        onToggle={() => useFolderTreeStore.getState().toggleFolder(BOOKMARK_GROUP_ROOT)}
        onSelect={() => void navigateTo(BOOKMARK_GROUP_ROOT)}
      />
      <Collapse open={open}>
        {group.files.map((f) => (
          <Node
            key={f.path}
            group={group}
            path={f.path}
            name={typeof f.name === 'string' && f.name ? f.name : baseName(f.path)}
            isDir={Boolean(f.isDir)}
            depth={1}
          />
        ))}
      </Collapse>
    </div>
  );
}

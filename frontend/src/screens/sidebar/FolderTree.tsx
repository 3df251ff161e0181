import { useEffect, useRef } from 'react';
import { joinPath, samePath } from '../../lib/paths';
import { showFolder, useFileStore, useFolderTreeStore, type TreeNode } from '../../stores';
import { Collapse } from './Collapse';
import { FolderRow } from './TreeRow';
import { loadChildren, toggleAndLoad } from './treeLoad';

function Branch({ name, path, depth }: { name: string; path: string; depth: number }) {
  const open = useFolderTreeStore((s) => s.openFolders.has(path));
  const listing = useFolderTreeStore((s) => s.childrenMap.get(path));
  const current = useFileStore((s) => samePath(s.currentPath, path));
  const folders = (listing ?? []).filter((e) => e.isDir);
  return (
    <div>
      <FolderRow name={name} path={path} depth={depth} open={open} current={current} onToggle={() => toggleAndLoad(path)} onSelect={() => void showFolder(path)} />
      <Collapse open={open && folders.length > 0}>
        {folders.map((e) => (
          <Branch key={e.name} name={e.name} path={joinPath(path, e.name)} depth={depth + 1} />
        ))}
      </Collapse>
    </div>
  );
}

/** The drives' folder tree: folders only, each root opened once the roots are known. */
export function FolderTree({ roots }: { roots: TreeNode[] }) {
  const started = useRef(false);
  useEffect(() => {
    if (started.current || roots.length === 0) return;
    started.current = true;
    const tree = useFolderTreeStore.getState();
    for (const root of roots) {
      if (!tree.openFolders.has(root.path)) tree.toggleFolder(root.path);
      if (!tree.childrenMap.has(root.path)) void loadChildren(root.path);
    }
  }, [roots]);

  return (
    <div className="flex flex-col" data-testid="folder-tree">
      {roots.map((r) => (
        <Branch key={r.path} name={r.name || r.path} path={r.path} depth={0} />
      ))}
    </div>
  );
}

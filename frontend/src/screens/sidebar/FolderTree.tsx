import { useEffect, useRef } from 'react';
import { joinPath, parentFolder, samePath } from '../../lib/paths';
import type { FileInfo } from '../../lib/types';
import { showFolder, useFileStore, useFolderTreeStore, type TreeNode } from '../../stores';
import { openEntryMenu } from '../explorer/ContextMenu';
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
      <FolderRow
        name={name}
        path={path}
        depth={depth}
        open={open}
        current={current}
        onToggle={() => toggleAndLoad(path)}
        onSelect={() => void showFolder(path)}
        onMenu={(x, y) => {
          const entry = folderEntry(name, path);
          openEntryMenu(x, y, entry, [entry]);
        }}
      />
      <Collapse open={open && folders.length > 0}>
        {folders.map((e) => (
          <Branch key={e.name} name={e.name} path={joinPath(path, e.name)} depth={depth + 1} />
        ))}
      </Collapse>
    </div>
  );
}

/** A tree folder as an entry the menu's actions take. */
function folderEntry(name: string, path: string): FileInfo {
  return { name, path, isDir: true, size: 0, sizeStr: '', modTimeStr: '', type: 'Folder', icon: '', snippet: '' };
}

/** Whether `path` is `root` or lies inside it. */
export function isInside(path: string, root: string): boolean {
  const p = path.replace(/\\/g, '/');
  const r = root.replace(/\\/g, '/').replace(/\/+$/, '');
  return p === r || p.startsWith(r + '/') || (r === '' && p.startsWith('/'));
}

/** The folders from `root` down to the one holding `path`, root first. */
export function ancestorsWithin(path: string, root: string): string[] {
  const chain: string[] = [];
  for (let p = parentFolder(path); isInside(p, root) && chain.length < 256; p = parentFolder(p)) {
    chain.unshift(p);
    if (samePath(p, root) || samePath(parentFolder(p), p)) break;
  }
  return chain;
}

/** Opens the tree down to the folder on display and scrolls its row into view. */
function useFollowCurrentFolder(roots: TreeNode[]) {
  const currentPath = useFileStore((s) => s.currentPath);
  useEffect(() => {
    if (!currentPath) return;
    const root = roots.find((r) => isInside(currentPath, r.path));
    if (!root) return;
    let alive = true;
    void (async () => {
      for (const folder of ancestorsWithin(currentPath, root.path)) {
        if (!alive) return;
        const tree = useFolderTreeStore.getState();
        const key = samePath(folder, root.path) ? root.path : folder;
        if (!tree.openFolders.has(key)) tree.toggleFolder(key);
        if (!tree.childrenMap.has(key)) await loadChildren(key);
      }
      requestAnimationFrame(() => {
        if (!alive) return;
        const row = Array.from(document.querySelectorAll<HTMLElement>('[data-tree-path]')).find((el) =>
          samePath(el.dataset.treePath ?? '', currentPath),
        );
        row?.scrollIntoView({ block: 'nearest' });
      });
    })();
    return () => {
      alive = false;
    };
  }, [currentPath, roots]);
}

/** The drives' folder tree: folders only, each root opened once the roots are known. */
export function FolderTree({ roots }: { roots: TreeNode[] }) {
  useFollowCurrentFolder(roots);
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

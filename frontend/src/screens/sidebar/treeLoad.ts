import { listFolder } from '../../stores/navigation';
import { useFolderTreeStore } from '../../stores';

/** Loads a folder's listing into the tree; a failure stores an empty one. */
export async function loadChildren(path: string): Promise<void> {
  let listing: Awaited<ReturnType<typeof listFolder>> = [];
  try {
    listing = await listFolder(path);
  } catch (err) {
    console.error('Failed to list folder', path, err);
  }
  useFolderTreeStore.getState().setChildren(path, listing);
}

/** The chevron: toggles a folder, loading its listing when it opens without one. */
export function toggleAndLoad(path: string): void {
  const tree = useFolderTreeStore.getState();
  const opening = !tree.openFolders.has(path);
  tree.toggleFolder(path);
  if (opening && !tree.childrenMap.has(path)) void loadChildren(path);
}

import { useMemo } from 'react';
import type { FileInfo } from '../../lib/types';
import { useFileStore, useViewStore } from '../../stores';
import { filterFiles, sortFiles } from './pipeline';

/** The list as the result box orders it (filter, then sort). */
export function useShownList(): FileInfo[] {
  const files = useFileStore((s) => s.files);
  const filter = useViewStore((s) => s.filter);
  const sort = useViewStore((s) => s.sort);
  const order = useViewStore((s) => s.sortOrder);
  return useMemo(() => sortFiles(filterFiles(files, filter), sort, order), [files, filter, sort, order]);
}

/** Selects the entry `step` places from the focused one in the shown list;
 *  answers whether there was one. */
export function stepSelection(list: readonly FileInfo[], step: number): boolean {
  const store = useFileStore.getState();
  const at = store.currentFile ? list.findIndex((f) => f.path === store.currentFile?.path) : -1;
  const next = list[at + step];
  if (at < 0 || !next) return false;
  store.setCurrentFile(next);
  return true;
}

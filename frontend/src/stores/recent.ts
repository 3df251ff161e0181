import { api, on } from '../api';
import type { FileInfo } from '../lib/types';
import { extractFileIcon } from './icons';

// The dashboard's list of recently opened files.

/** How many recently opened files the dashboard lists. */
export const RECENT_LIMIT = 10;

/** The recently opened files, each with the icon the backend extracted for it. */
export async function loadRecent(): Promise<FileInfo[]> {
  const answer = await api.GetRecentlyOpenedFiles(RECENT_LIMIT);
  const list = Array.isArray(answer) ? answer.slice(0, RECENT_LIMIT) : [];
  const icons = await Promise.all(list.map((f) => extractFileIcon(f.path)));
  return list.map((f, i) => ({ ...f, icon: typeof icons[i] === 'string' ? icons[i] : '' }));
}

/** Runs `fn` after each open the backend recorded ("fileOpened"). */
export function onFileOpened(fn: () => void): () => void {
  return on('fileOpened', fn);
}

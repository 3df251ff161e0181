// Records that cross the bridge, with the keys the backend sends. Every key is
// always present in what the backend sends; entries the UI builds itself from
// directory listings carry the same fields.

export interface FileInfo {
  name: string;
  path: string;
  size: number;
  sizeStr: string;
  modTimeStr: string;
  type: string;
  isDir: boolean;
  /** "" for ordinary rows, a "data:image/..." URL once a shell icon is known,
   *  or the description line of a count card. */
  icon: string;
  snippet: string;
}

export interface DirEntry {
  name: string;
  isDir: boolean;
  size: number;
  modTime: string;
  path: string;
}

export interface FilePreview {
  type: string;
  content: string;
  error: string;
}

/** What a file action does when its destination already exists: "ask"
 *  refuses and reports the conflict, "replace" replaces the destination,
 *  "keepBoth" writes under a free name the backend picks ("name (2).ext"). */
export type ConflictChoice = 'ask' | 'replace' | 'keepBoth';

/** The answer of a file action that takes a conflict choice. */
export interface FileActionResult {
  /** The same text the plain action answers: its success text or the error's. */
  message: string;
  /** The path finally written ("" on failure). */
  path: string;
  /** True when the action was refused because the destination exists. */
  conflict: boolean;
}

export interface CacheStatusUpdate {
  status: string;
  caching: boolean;
}

export interface ScanProgressUpdate {
  filesFound: number;
  currentRoot: string;
}

export interface ContentProgressUpdate {
  progress: number;
  scanned: number;
  total: number;
}

export interface UpdateInfo {
  currentVersion: string;
  latestVersion: string;
  notes: string;
}

export interface FsEvent {
  path: string;
  op: string;
}

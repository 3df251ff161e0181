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

// Path helpers shared by the screens.
//
// Two path styles reach the UI. Windows paths (C:\Users\Ann, C:/Users/Ann)
// may use either separator: the UI joins with "/" and compares after turning
// backslashes into "/", and the backend accepts both. POSIX paths
// (/home/ann) only ever use "/": there a backslash is an ordinary character
// of a file name and is left alone. A path is read as Windows style when it
// starts with a drive letter and a colon, or with two backslashes (a network
// share).

/** The pseudo-path shown while a bookmark group is displayed as a folder. */
export const BOOKMARK_GROUP_ROOT = 'bookmark-group-root';

export function isWindowsStyle(path: string): boolean {
  return /^[A-Za-z]:/.test(path) || path.startsWith('\\\\');
}

function forward(path: string): string {
  return isWindowsStyle(path) ? path.replace(/\\/g, '/') : path;
}

/** Joins a folder and a name with "/" (C:\ and Users give C:/Users). */
export function joinPath(folder: string, name: string): string {
  const joined = folder + '/' + name;
  const windows = isWindowsStyle(folder) || (folder === '' && isWindowsStyle(name));
  const unified = windows ? joined.replace(/\\/g, '/') : joined;
  // A network share keeps its leading pair.
  if (windows && folder.startsWith('\\\\')) return '//' + unified.slice(2).replace(/\/{2,}/g, '/');
  return unified.replace(/\/{2,}/g, '/');
}

/** The separator a path uses: a backslash for a Windows path that has one. */
export function separatorOf(path: string): '/' | '\\' {
  return isWindowsStyle(path) && path.includes('\\') ? '\\' : '/';
}

/**
 * The folder above a path, with forward slashes.
 *
 * A drive root is its own parent (C:/), a first-level folder's parent is its
 * drive root (C:/Users -> C:/). On POSIX the parent of /home is / and / is its
 * own parent. A text without any "/" (such as the bookmark pseudo-path) is its
 * own parent.
 */
export function parentFolder(path: string): string {
  let p = forward(path);
  // A trailing separator names the same folder: C:/Users/ is C:/Users.
  while (p.length > 1 && p.endsWith('/') && !/^[A-Za-z]:\/$/.test(p)) p = p.slice(0, -1);
  const last = p.lastIndexOf('/');
  if (last < 0) return p;
  if (last === 0) return '/';
  if (/^[A-Za-z]:\/$/.test(p)) return p;
  if (last === 2 && /^[A-Za-z]:$/.test(p.slice(0, 2))) return p.slice(0, 3);
  return p.slice(0, last);
}

/** Two paths name the same entry when they are equal after unifying separators. */
export function samePath(a: string, b: string): boolean {
  return forward(a) === forward(b);
}

/** The last part of a path (the path itself for a root). */
export function baseName(path: string): string {
  const p = forward(path);
  const trimmed = p.length > 1 ? p.replace(/\/+$/, '') : p;
  const last = trimmed.lastIndexOf('/');
  if (last < 0 || trimmed === '/' || /^[A-Za-z]:\/?$/.test(trimmed)) return trimmed;
  return trimmed.slice(last + 1);
}

// Formatters for sizes, dates and kinds. Every list, card, preview and the
// dashboard show an entry through entrySize, entryDate and entryType, so one
// file reads the same wherever it appears, whichever backend list it came
// from (search results, folder listings and recent lists each bring their
// own texts).

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** A byte count for people: 1536 -> "1.5 KB", 1048576 -> "1 MB", 0 -> "0 B". */
export function sizeText(bytes: number): string {
  if (!(bytes > 0)) return '0 B';
  const i = Math.floor(Math.log(bytes) / Math.log(1024));
  if (i < 0) return '0 B';
  const unit = Math.min(i, UNITS.length - 1);
  const value = bytes / Math.pow(1024, unit);
  // toFixed rounds; parseFloat drops the trailing zeros.
  return `${parseFloat(value.toFixed(2))} ${UNITS[unit]}`;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** A local time as "YYYY-MM-DD HH:MM", the one date form the UI shows. */
export function localStamp(d: Date): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/**
 * The instant a time text names, in milliseconds, or NaN. Search results
 * carry "YYYY-MM-DD HH:MM" in local time; listings carry RFC 3339.
 */
export function timeOf(text: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?$/.exec(text.trim());
  if (m) {
    const [, y, mo, d, h = '0', mi = '0', s = '0'] = m;
    const t = new Date(+y, +mo - 1, +d, +h, +mi, +s).getTime();
    // Reject dates the calendar does not have (2024-02-31 would roll over).
    const back = new Date(t);
    return back.getMonth() === +mo - 1 && back.getDate() === +d ? t : NaN;
  }
  if (!text.trim()) return NaN;
  return Date.parse(text);
}

/** A date text (RFC 3339 from listings, or a result's local time) as
 *  "YYYY-MM-DD HH:MM" in local time; "-" when there is none; a text that is
 *  not a date stays as it is. */
export function dateText(text: string): string {
  if (!text || text === '-') return '-';
  const t = timeOf(text);
  return Number.isNaN(t) ? text : localStamp(new Date(t));
}

/** The kind shown for a listed entry: "Folder", "PDF File", "File". */
export function typeText(name: string, isDir: boolean): string {
  if (isDir) return 'Folder';
  const dot = name.lastIndexOf('.');
  if (dot < 0) return 'File';
  const ext = name.slice(dot + 1).toUpperCase();
  return `${ext || 'FILE'} File`;
}

/** A count with the locale's digit grouping (12000 -> "12,000" in English). */
export function groupDigits(n: number, locale?: string): string {
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(n);
}

/** The extension after the last dot, lower-cased; "" when the name has no dot. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** What every view needs of an entry to show it. */
export interface ShownEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  modTimeStr: string;
}

/** An entry's size as shown: "" for a folder, else sizeText of its bytes. */
export function entrySize(e: Pick<ShownEntry, 'isDir' | 'size'>): string {
  return e.isDir ? '' : sizeText(Number(e.size) || 0);
}

/** An entry's time as shown (see dateText). */
export function entryDate(e: Pick<ShownEntry, 'modTimeStr'>): string {
  return dateText(e.modTimeStr ?? '');
}

/** An entry's kind as shown: "Folder", "PDF File", "File". */
export function entryType(e: Pick<ShownEntry, 'name' | 'isDir'>): string {
  return typeText(e.name ?? '', Boolean(e.isDir));
}

/** The folder that holds a path, as the path writes it ("/" for a top-level
 *  entry, "C:\\" for one on a drive root); "" when the path has no folder. */
export function folderText(path: string): string {
  const windows = /^[A-Za-z]:/.test(path) || path.startsWith('\\\\');
  const cut = windows ? Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) : path.lastIndexOf('/');
  if (cut < 0) return '';
  if (cut === 0) return path.slice(0, 1);
  // A drive root keeps its separator: C:\ rather than C:.
  if (windows && cut === 2 && path[1] === ':') return path.slice(0, 3);
  return path.slice(0, cut);
}
